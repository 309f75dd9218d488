// What the library holds on to: GDI and USER objects over repaints and over forms made and
// destroyed; the carried stand-in font face; sound cues.
#include "FormsTest.h"

namespace forms_test {
namespace {

// ---- handles ------------------------------------------------------------------------------------

// Live GDI objects of the process; where the system does not count them (Wine), by probing
// every handle number for an object behind it.
using gui_counts::GdiObjects;
using gui_counts::UserObjects;

TEST(Handles, CountsProbeSeesNewObjects) {
  const int before = GdiObjects();
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_EQ(GdiObjects(), before + 1);
  DeleteObject(brush);
  EXPECT_EQ(GdiObjects(), before);
}

TEST_F(FormTest, RepaintsLeaveGdiAndUserObjectCountsUnchanged) {
  form.Show();
  form.about->Show();
  form.chooser->Show();
  Mouse(form, WM_MOUSEMOVE, 300, 10);  // the bead shows its mouse-over picture
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  const int gdi = GdiObjects(), user = UserObjects();
  const int painted = form.painted;
  // A hundred repaints: an object kept by every paint, or by one paint in a few, shows as tens.
  // (Under emulation each repaint of this form costs about 80 ms.)
  constexpr int kRepaints = 100;
  for (int i = 0; i < kRepaints; ++i) {
    RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    UpdateWindow(form.Handle());
  }
  Pump();
  EXPECT_GE(form.painted - painted, kRepaints);
  EXPECT_EQ(GdiObjects(), gdi);
  EXPECT_EQ(UserObjects(), user);
}

TEST(Handles, CreatingAndDestroyingFormsLeavesCountsUnchanged) {
  auto build = [] {
    TestForm form;
    DescriptionError error;
    ASSERT_TRUE(form.CreateFromDescription(Parse(kTestForm), error));
    form.Show();
    form.about->Show();
    UpdateWindow(form.Handle());
    Snapshot shot(form.panel->Handle());
    Pump();
  };
  build();  // first use makes the shared things (classes, stand-in fonts)
  const int gdi = GdiObjects(), user = UserObjects();
  for (int i = 0; i < 20; ++i) build();
  Pump();
  EXPECT_EQ(GdiObjects(), gdi);
  EXPECT_EQ(UserObjects(), user);
}

// ---- fonts and sound ----------------------------------------------------------------------------

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool SystemHasFace(const wchar_t* face) {
  detail::ScreenDc screen;
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  EnumFontFamiliesExW(screen.Get(), &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

TEST(Fonts, AMissingFaceUsesTheCarriedStandIn) {
  if (RcData(L"FONTS").empty()) GTEST_SKIP() << "no stand-in fonts carried in this build";
  const struct {
    const wchar_t* wanted;
    const wchar_t* stand_in;
  } cases[] = {{L"Xirod", L"Ferrite Core DX Medium"}, {L"Comic Sans MS", L"Comic Neue"}};
  for (const auto& c : cases) {
    if (SystemHasFace(c.wanted)) {
      EXPECT_EQ(detail::ResolveFace(c.wanted), c.wanted);
      continue;
    }
    EXPECT_EQ(detail::ResolveFace(c.wanted), c.stand_in);
    // The stand-in is really there for GDI: a font of that family selects that face.
    detail::FontCache fonts;
    FontSpec spec;
    spec.name = c.wanted;
    spec.bold = true;
    detail::MemoryDc dc;
    detail::Selection select(dc.Get(), fonts.Get(spec));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc.Get(), LF_FACESIZE, face);
    EXPECT_STREQ(face, c.stand_in);
  }
  EXPECT_EQ(detail::ResolveFace(L"No Such Face At All"), L"No Such Face At All");
}

TEST(Sound, CuesAreObservedBeforeTheyPlay) {
  std::vector<std::string> played;
  SetSoundObserver([&](const char* name) { played.push_back(name); });
  PlayResourceSound("click");
  PlayResourceSound("ok");
  SetSoundObserver(nullptr);
  EXPECT_EQ(played, (std::vector<std::string>{"click", "ok"}));
}

}  // namespace
}  // namespace forms_test
