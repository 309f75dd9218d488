// Drawing: the back buffer, blending of premultiplied pictures, text, colours and fonts with their
// carried stand-ins; the resource lookup and the text and key conversions the library shares.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <mutex>

#include "Internal.h"

namespace forms {

COLORREF ResolveColor(Color color) {
  if (color & kSystemColor) return GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color & 0xFFFFFF);
}

namespace detail {

// ---- back buffer and canvas ---------------------------------------------------------------------

BackBuffer::~BackBuffer() {
  if (old_bitmap_ != nullptr) SelectObject(dc_.Get(), old_bitmap_);
}

bool BackBuffer::Ensure(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (bits_ != nullptr && width == width_ && height == height_) return true;
  if (old_bitmap_ != nullptr) {
    SelectObject(dc_.Get(), old_bitmap_);
    old_bitmap_ = nullptr;
  }
  bitmap_.Reset();
  bits_ = nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc_.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return false;
  bitmap_ = GdiObject(bitmap);
  old_bitmap_ = SelectObject(dc_.Get(), bitmap);
  bits_ = static_cast<std::uint32_t*>(bits);
  width_ = width;
  height_ = height;
  return true;
}

void Canvas::DrawPicture(const Picture& picture, int x, int y, const RECT& clip) {
  if (picture.Empty() || buffer_.Bits() == nullptr) return;
  RECT area{x, y, x + picture.Width(), y + picture.Height()};
  RECT bounds{0, 0, buffer_.Width(), buffer_.Height()};
  RECT r;
  if (!IntersectRect(&r, &area, &clip) || !IntersectRect(&r, &r, &bounds)) return;
  GdiFlush();  // GDI may still be drawing into the bits
  const int stride = buffer_.Width();
  for (int row = r.top; row < r.bottom; ++row) {
    const std::uint32_t* src = picture.Pixels() + (row - y) * picture.Width() + (r.left - x);
    std::uint32_t* dst = buffer_.Bits() + row * stride + r.left;
    for (int col = r.left; col < r.right; ++col, ++src, ++dst) {
      const std::uint32_t s = *src;
      const std::uint32_t a = s >> 24;
      if (a == 255) {
        *dst = s;
      } else if (s != 0) {
        // Premultiplied "over": each channel is src + dst * (255 - alpha) / 255.
        const std::uint32_t d = *dst;
        const std::uint32_t k = 255 - a;
        std::uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          const std::uint32_t sc = (s >> shift) & 0xFF;
          const std::uint32_t dc = (d >> shift) & 0xFF;
          const std::uint32_t t = dc * k + 128;
          out |= std::min<std::uint32_t>(255, sc + ((t + (t >> 8)) >> 8)) << shift;
        }
        *dst = out;
      }
    }
  }
}

void Canvas::Fill(const RECT& rect, COLORREF color) {
  SetDCBrushColor(Dc(), color);
  FillRect(Dc(), &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Canvas::Text(const std::wstring& text, const RECT& rect, HFONT font, COLORREF color,
                  UINT alignment) {
  if (text.empty()) return;
  Selection select(Dc(), font);
  SetBkMode(Dc(), TRANSPARENT);
  SetTextColor(Dc(), color);
  RECT r = rect;
  DrawTextW(Dc(), text.c_str(), static_cast<int>(text.size()), &r,
            DT_TOP | DT_SINGLELINE | alignment);
}

// ---- fonts --------------------------------------------------------------------------------------

HFONT FontCache::Get(const FontSpec& spec) {
  const std::wstring face = ResolveFace(spec.name);
  std::wstring key = face + L"|" + std::to_wstring(spec.height) + L"|" +
                     std::to_wstring(spec.bold) + std::to_wstring(spec.italic) +
                     std::to_wstring(spec.underline) + std::to_wstring(spec.strike_out) + L"|" +
                     std::to_wstring(spec.charset);
  auto found = fonts_.find(key);
  if (found != fonts_.end()) return static_cast<HFONT>(found->second.Get());
  LOGFONTW lf{};
  lf.lfHeight = spec.height;
  lf.lfWeight = spec.bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = spec.italic;
  lf.lfUnderline = spec.underline;
  lf.lfStrikeOut = spec.strike_out;
  lf.lfCharSet = static_cast<BYTE>(spec.charset);
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH;
  lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  if (font == nullptr) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  return static_cast<HFONT>(fonts_.emplace(key, GdiObject(font)).first->second.Get());
}

namespace {

int CALLBACK FoundFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool SystemHasFace(const std::wstring& face) {
  const MemoryDc dc;  // any DC lists the fonts; the screen's first costs 0.35 ms under Wine
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
  bool found = false;
  EnumFontFamiliesExW(dc.Get(), &lf, FoundFace, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Stand-in typefaces registered privately from the executable, released at the end.
class StandIns {
 public:
  ~StandIns() {
    for (HANDLE h : registered_) RemoveFontMemResourceEx(h);
  }
  std::wstring Resolve(const std::wstring& face) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = resolved_.find(face);
    if (known != resolved_.end()) return known->second;
    std::wstring result = face;
    if (!face.empty() && !SystemHasFace(face)) {
      std::wstring family, resource;
      if (FindStandIn(face, family, resource) && Register(resource)) result = family;
    }
    resolved_[face] = result;
    return result;
  }

 private:
  // A line of the FONTS list: "Wanted Face=Stand-in Family,RESOURCE_NAME".
  static bool FindStandIn(const std::wstring& face, std::wstring& family, std::wstring& resource) {
    auto [data, size] = FindRcData(L"FONTS");
    if (data == nullptr) return false;
    const std::wstring text =
        Widen(std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(L'\n', start);
      if (end == std::wstring::npos) end = text.size();
      const std::wstring line = text.substr(start, end - start);
      start = end + 1;
      const std::size_t eq = line.find(L'=');
      const std::size_t comma = line.rfind(L',');
      if (eq == std::wstring::npos || comma == std::wstring::npos || comma < eq) continue;
      if (lstrcmpiW(Trim(line.substr(0, eq)).c_str(), face.c_str()) != 0) continue;
      family = Trim(line.substr(eq + 1, comma - eq - 1));
      resource = Trim(line.substr(comma + 1));
      return !family.empty() && !resource.empty();
    }
    return false;
  }
  bool Register(const std::wstring& resource) {
    if (registered_names_.count(resource) != 0) return true;
    auto [data, size] = FindRcData(resource.c_str());
    if (data == nullptr) return false;
    DWORD count = 0;
    HANDLE h = AddFontMemResourceEx(const_cast<void*>(data), size, nullptr, &count);
    if (h == nullptr || count == 0) return false;
    registered_.push_back(h);
    registered_names_.insert({resource, true});
    return true;
  }

  std::mutex mutex_;
  std::map<std::wstring, std::wstring> resolved_;
  std::map<std::wstring, bool> registered_names_;
  std::vector<HANDLE> registered_;
};

}  // namespace

std::wstring ResolveFace(const std::wstring& face) {
  static StandIns stand_ins;
  return stand_ins.Resolve(face);
}

// ---- resources ----------------------------------------------------------------------------------

namespace {

// Looks a named RCDATA resource up by walking the module's resource directory entry by entry.
// GNU ld, merging the resource sections of several objects, may leave names in an order of its
// own (FONT_BODY before FONTS) in which the loader's binary search misses some of them.
std::pair<const void*, DWORD> WalkRcData(HMODULE module, const wchar_t* name) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return {nullptr, 0};
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  if (entry.VirtualAddress == 0 || entry.Size == 0) return {nullptr, 0};
  const BYTE* root = base + entry.VirtualAddress;
  auto entries = [&](DWORD offset) {
    const auto* dir = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY*>(root + offset);
    const auto* first = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY_ENTRY*>(dir + 1);
    return std::make_pair(first, first + dir->NumberOfNamedEntries + dir->NumberOfIdEntries);
  };
  auto [types, types_end] = entries(0);
  for (auto* type = types; type != types_end; ++type) {
    if (type->NameIsString || type->Id != 10 || !type->DataIsDirectory) continue;  // RT_RCDATA
    auto [names, names_end] = entries(type->OffsetToDirectory);
    for (auto* n = names; n != names_end; ++n) {
      if (!n->NameIsString || !n->DataIsDirectory) continue;
      const auto* s = reinterpret_cast<const IMAGE_RESOURCE_DIR_STRING_U*>(root + n->NameOffset);
      if (CompareStringOrdinal(s->NameString, s->Length, name, -1, TRUE) != CSTR_EQUAL) continue;
      auto [langs, langs_end] = entries(n->OffsetToDirectory);
      if (langs == langs_end || langs->DataIsDirectory) return {nullptr, 0};
      const auto* data =
          reinterpret_cast<const IMAGE_RESOURCE_DATA_ENTRY*>(root + langs->OffsetToData);
      return {base + data->OffsetToData, data->Size};
    }
  }
  return {nullptr, 0};
}

}  // namespace

std::pair<const void*, DWORD> FindRcData(const wchar_t* name) {
  HMODULE self = GetModuleHandleW(nullptr);
  if (HRSRC found = FindResourceW(self, name, MAKEINTRESOURCEW(10))) {  // RT_RCDATA
    HGLOBAL loaded = LoadResource(self, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data != nullptr) return {data, SizeofResource(self, found)};
  }
  return WalkRcData(self, name);
}

// ---- text and input -----------------------------------------------------------------------------

bool SameName(const char* a, const char* b) {
  const auto lower = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  };
  for (;; ++a, ++b) {
    const unsigned char x = lower(static_cast<unsigned char>(*a));
    if (x != lower(static_cast<unsigned char>(*b))) return false;
    if (x == 0) return true;
  }
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

ShiftState ShiftFromKeys(WPARAM keys) {
  ShiftState s = 0;
  if (keys & MK_SHIFT) s |= kShift;
  if (keys & MK_CONTROL) s |= kCtrl;
  if (keys & MK_LBUTTON) s |= kLeft;
  if (keys & MK_RBUTTON) s |= kRight;
  if (keys & MK_MBUTTON) s |= kMiddle;
  if (GetKeyState(VK_MENU) < 0) s |= kAlt;
  return s;
}

}  // namespace detail
}  // namespace forms
