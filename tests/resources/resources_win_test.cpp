// The executable's own resources, read back through the Windows API the program uses: each named
// resource with its type and language, the waves and icons loaded (nothing is played), the version
// block through the version API, the manifest's effect, and the stand-in fonts registered.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <sstream>
#include <string>
#include <vector>

namespace {

const WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
const WORD kFrench = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);

// Resource types as wide identifiers (the build does not define UNICODE).
const LPCWSTR kGroupIcon = MAKEINTRESOURCEW(14);
const LPCWSTR kVersion = MAKEINTRESOURCEW(16);
const LPCWSTR kManifest = MAKEINTRESOURCEW(24);
const LPCWSTR kRcData = MAKEINTRESOURCEW(10);

HMODULE Self() { return GetModuleHandleW(nullptr); }

// Bytes of a resource found by type, name and exact language.
std::string ResourceBytes(LPCWSTR type, LPCWSTR name, WORD lang) {
  HRSRC found = FindResourceExW(Self(), type, name, lang);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(Self(), found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), SizeofResource(Self(), found));
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR out) {
  reinterpret_cast<std::vector<WORD>*>(out)->push_back(lang);
  return TRUE;
}

struct Named {
  LPCWSTR type;
  LPCWSTR name;
  WORD lang;
  const char* label;
};

TEST(Resources, EachIsFoundWithItsTypeAndLanguage) {
  const Named all[] = {
      {L"WAVE", L"CLICK", kNeutral, "CLICK"},
      {L"WAVE", L"OK", kNeutral, "OK"},
      {kGroupIcon, L"CURSOR", kNeutral, "CURSOR"},
      {kGroupIcon, L"MAINICON", kFrench, "MAINICON"},
      {kVersion, MAKEINTRESOURCEW(1), kFrench, "version 1"},
      {kManifest, MAKEINTRESOURCEW(1), kNeutral, "manifest 1"},
      {kRcData, L"FONTS", kNeutral, "FONTS"},
      {kRcData, L"FONT_BODY", kNeutral, "FONT_BODY"},
      {kRcData, L"FONT_TITLE", kNeutral, "FONT_TITLE"},
  };
  for (const auto& r : all) {
    SCOPED_TRACE(r.label);
    EXPECT_NE(FindResourceExW(Self(), r.type, r.name, r.lang), nullptr);
    // Exactly one language of each resource.
    std::vector<WORD> langs;
    EnumResourceLanguagesW(Self(), r.type, r.name, CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&langs));
    EXPECT_EQ(langs, std::vector<WORD>{r.lang});
  }
}

TEST(Resources, WavesLoadByTheLowerCaseNamesThePlayerUses) {
  const std::pair<const char*, uint32_t> waves[] = {{"click", 8820}, {"ok", 8819}};
  for (const auto& [name, frames] : waves) {
    SCOPED_TRACE(name);
    HRSRC found = FindResourceA(Self(), name, "WAVE");
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = LoadResource(Self(), found);
    ASSERT_NE(loaded, nullptr);
    const auto* b = static_cast<const unsigned char*>(LockResource(loaded));
    ASSERT_NE(b, nullptr);
    const DWORD size = SizeofResource(Self(), found);
    ASSERT_EQ(size, 44 + frames * 4);
    EXPECT_EQ(std::memcmp(b, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(b + 8, "WAVEfmt ", 8), 0);
    WAVEFORMATEX fmt{};
    std::memcpy(&fmt, b + 20, 16);
    EXPECT_EQ(fmt.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(fmt.nChannels, 2);
    EXPECT_EQ(fmt.nSamplesPerSec, 44100u);
    EXPECT_EQ(fmt.wBitsPerSample, 16);
    uint32_t data_bytes = 0;
    std::memcpy(&data_bytes, b + 40, 4);
    EXPECT_EQ(data_bytes, frames * 4);
  }
}

// Width, height and bits per pixel of an icon handle's colour bitmap.
void IconBitmap(HICON icon, int* w, int* h) {
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  ASSERT_NE(GetObjectW(info.hbmColor, sizeof bm, &bm), 0);
  *w = bm.bmWidth;
  *h = bm.bmHeight;
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

TEST(Resources, IconsLoadAtTheirOwnSizeAndAsTheStandardIcon) {
  const std::pair<const wchar_t*, int> icons[] = {{L"CURSOR", 100}, {L"MAINICON", 48}};
  for (const auto& [name, size] : icons) {
    SCOPED_TRACE(testing::Message() << size);
    // The group names one 32-bit image of the given size.
    const std::string group = ResourceBytes(kGroupIcon, name, name[0] == L'M' ? kFrench : kNeutral);
    ASSERT_EQ(group.size(), 6u + 14u);
    EXPECT_EQ(static_cast<unsigned char>(group[6]), size);
    EXPECT_EQ(static_cast<unsigned char>(group[7]), size);
    EXPECT_EQ(static_cast<unsigned char>(group[12]), 32);

    HICON own = static_cast<HICON>(LoadImageW(Self(), name, IMAGE_ICON, size, size, 0));
    ASSERT_NE(own, nullptr);
    int w = 0, h = 0;
    IconBitmap(own, &w, &h);
    EXPECT_EQ(w, size);
    EXPECT_EQ(h, size);
    DestroyIcon(own);

    // What the program does: the standard icon size, scaled by the system.
    HICON standard = LoadIconW(Self(), name);
    ASSERT_NE(standard, nullptr);
    IconBitmap(standard, &w, &h);
    EXPECT_EQ(w, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(h, GetSystemMetrics(SM_CYICON));
  }
}

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  auto* names = reinterpret_cast<std::vector<std::wstring>*>(out);
  names->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<UINT_PTR>(name))
                                        : std::wstring(name));
  return TRUE;
}

// The pictures an icon group names: each entry's fields and its image's bytes, without the
// numbers the images are stored under.
std::vector<std::string> GroupImages(const std::wstring& name) {
  std::vector<WORD> langs;
  EnumResourceLanguagesW(Self(), kGroupIcon, name.c_str(), CollectLanguage,
                         reinterpret_cast<LONG_PTR>(&langs));
  if (langs.size() != 1) return {};
  const std::string group = ResourceBytes(kGroupIcon, name.c_str(), langs[0]);
  std::vector<std::string> images;
  for (std::size_t at = 6; at + 14 <= group.size(); at += 14) {
    WORD id = 0;
    std::memcpy(&id, group.data() + at + 12, 2);
    std::string image = group.substr(at, 12);
    std::vector<WORD> image_langs;
    EnumResourceLanguagesW(Self(), MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(id), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&image_langs));
    for (WORD lang : image_langs)
      image += ResourceBytes(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(id), lang);
    images.push_back(image);
  }
  return images;
}

TEST(Resources, TheFirstIconGroupIsTheApplicationIcon) {
  // The shell shows a file's first icon group as its icon; the directory keeps names in order.
  std::vector<std::wstring> names;
  EnumResourceNamesW(Self(), kGroupIcon, CollectName, reinterpret_cast<LONG_PTR>(&names));
  ASSERT_FALSE(names.empty());
  const std::vector<std::string> main_icon = GroupImages(L"MAINICON");
  ASSERT_EQ(main_icon.size(), 1u);
  EXPECT_GT(main_icon[0].size(), 12u + 48u * 48u * 4u);
  EXPECT_EQ(GroupImages(names.front()), main_icon) << "the file would show another picture";
  EXPECT_NE(GroupImages(L"CURSOR"), main_icon);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"CURSOR"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"MAINICON"), 1);
}

std::wstring QueryString(const std::vector<char>& block, const std::wstring& key, bool* found) {
  void* value = nullptr;
  UINT len = 0;
  const std::wstring path = L"\\StringFileInfo\\040C04E4\\" + key;
  *found = VerQueryValueW(block.data(), path.c_str(), &value, &len) != 0;
  if (!*found || value == nullptr || len == 0) return {};
  std::wstring s(static_cast<const wchar_t*>(value), len);
  while (!s.empty() && s.back() == L'\0') s.pop_back();
  return s;
}

TEST(Resources, VersionBlockReadsBackThroughTheVersionApi) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &len));
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(translation[0], 0x040C);
  EXPECT_EQ(translation[1], 0x04E4);

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileDescription", L"Exercice de Reverse Engineering"},
      {L"FileVersion", L"1.0.0.0"},
      {L"ProductVersion", L"1.0.0.0"},
      {L"InternalName", L""},
      {L"LegalTrademarks", L""},
      {L"OriginalFilename", L""},
      {L"ProductName", L""},
      {L"Comments", L""},
  };
  for (const auto& [key, expected] : strings) {
    SCOPED_TRACE(testing::Message() << std::string(key, key + wcslen(key)));
    bool found = false;
    EXPECT_EQ(QueryString(block, key, &found), expected);
    EXPECT_TRUE(found);
  }
  for (const wchar_t* absent : {L"CompanyName", L"LegalCopyright"}) {
    bool found = true;
    QueryString(block, absent, &found);
    EXPECT_FALSE(found);
  }
}

TEST(Resources, ManifestNamesUsAndTurnsOnCommonControlsSix) {
  const std::string xml = ResourceBytes(kManifest, MAKEINTRESOURCEW(1), kNeutral);
  ASSERT_FALSE(xml.empty());
  for (const char* part : {"type=\"win32\" name=\"Tolvi.Vortel.Padlock\" version=\"1.0.0.0\" "
                           "processorArchitecture=\"*\"",
                           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
                           "processorArchitecture=\"*\" "
                           "publicKeyToken=\"6595b64144ccf1df\" language=\"*\""}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  }
  // The loader applied it: the process's activation context redirects the common controls to
  // the side-by-side version 6 assembly, and that is the copy that loads.
  ACTCTX_SECTION_KEYED_DATA redirect{};
  redirect.cbSize = sizeof redirect;
  EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                       L"comctl32.dll", &redirect));
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(comctl, path, MAX_PATH), 0u);
  std::wstring lower(path);
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
            std::wstring::npos);
  FreeLibrary(comctl);
}

TEST(Resources, StandInFontsRegisterUnderTheirListedFamilies) {
  const std::string list = ResourceBytes(kRcData, L"FONTS", kNeutral);
  ASSERT_FALSE(list.empty());
  std::istringstream lines(list);
  std::string line;
  int faces = 0;
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    const size_t eq = line.find('='), comma = line.find(',');
    ASSERT_NE(eq, std::string::npos);
    ASSERT_NE(comma, std::string::npos);
    ASSERT_LT(eq, comma);
    const std::string family = line.substr(eq + 1, comma - eq - 1);
    const std::wstring resource(line.begin() + comma + 1, line.end());
    const std::string font = ResourceBytes(kRcData, resource.c_str(), kNeutral);
    ASSERT_FALSE(font.empty());
    DWORD count = 0;
    HANDLE added = AddFontMemResourceEx(const_cast<char*>(font.data()),
                                        static_cast<DWORD>(font.size()), nullptr, &count);
    ASSERT_NE(added, nullptr);
    EXPECT_GE(count, 1u);
    HFONT f =
        CreateFontA(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, family.c_str());
    ASSERT_NE(f, nullptr);
    HGDIOBJ old = SelectObject(dc, f);
    char face[LF_FACESIZE] = {};
    GetTextFaceA(dc, LF_FACESIZE, face);
    EXPECT_EQ(std::string(face), family);
    SelectObject(dc, old);
    DeleteObject(f);
    EXPECT_TRUE(RemoveFontMemResourceEx(added));
    ++faces;
  }
  DeleteDC(dc);
  EXPECT_EQ(faces, 2);
}

}  // namespace
