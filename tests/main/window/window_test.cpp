// The main window as built from the real description: its frame, its controls, start-up state,
// the fade-in, hit-testing, focus and cursors.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "GuiCounts.h"
#include "Harness.h"
#include "Rules.h"
#include "Token.h"
#include "padlock_settings.h"

namespace {

using padlock::Lock;
using padlock_test::CentreOf;
using padlock_test::Window;

TEST(MainWindow, IsAnInvisibleLayeredPopupUntilTheFadeRuns) {
  forms::TheApplication().Initialize();
  padlock::Lock = padlock::LockState{};
  auto form = std::make_unique<padlock::TForm1>();
  forms::DescriptionError error;
  ASSERT_TRUE(form->CreateFromResource(L"TFORM1", error)) << error.line << ": " << error.message;

  const HWND hwnd = form->Handle();
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_BORDER));
  EXPECT_TRUE(ex_style & WS_EX_LAYERED);
  EXPECT_FALSE(IsWindowVisible(hwnd)) << "hidden until the message loop shows it";

  RECT outer, client;
  GetWindowRect(hwnd, &outer);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(outer.right - outer.left, 501);
  EXPECT_EQ(outer.bottom - outer.top, 399);
  EXPECT_EQ(client.right, 501);
  EXPECT_EQ(client.bottom, 399);
  // Centred on the desktop, which spans every monitor (one monitor here: the primary screen).
  EXPECT_EQ(outer.left,
            GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - 501) / 2)
      << "centred, not at 200";
  EXPECT_EQ(outer.top,
            GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - 399) / 2)
      << "centred, not at 88";

  COLORREF key = 0;
  BYTE alpha = 77;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(128, 128, 0));
  EXPECT_EQ(flags, DWORD(LWA_COLORKEY | LWA_ALPHA));
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(form->AlphaBlendValue(), 0);
  EXPECT_TRUE(form->fondu->Enabled()) << "creation starts the fade-in";
}

TEST(MainWindow, FadeInTakes27StepsOf9AndTheNextTickStopsIt) {
  Window w;
  // Drive the fade by hand from 0, without letting the real timer tick in between.
  w->fondu->SetEnabled(false);
  w->SetAlphaBlendValue(0);
  w->fondu->SetEnabled(true);
  for (int step = 1; step <= 27; ++step) {
    w->fonduTimer(nullptr);
    ASSERT_EQ(w->AlphaBlendValue(), 9 * step);
    ASSERT_TRUE(w->fondu->Enabled());
  }
  w->fonduTimer(nullptr);
  EXPECT_EQ(w->AlphaBlendValue(), 243);
  EXPECT_FALSE(w->fondu->Enabled());

  BYTE alpha = 0;
  GetLayeredWindowAttributes(w->Handle(), nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 243);
}

TEST(MainWindow, TheRealTimerFadesInTo243) {
  Window w;
  EXPECT_EQ(w->fondu->Interval(), 12u);
  ASSERT_TRUE(w.PumpUntil([&] { return !w->fondu->Enabled(); }, 10000));
  EXPECT_EQ(w->AlphaBlendValue(), 243);
  BYTE alpha = 0;
  GetLayeredWindowAttributes(w->Handle(), nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 243);
  // Later paints leave the opacity alone.
  RedrawWindow(w->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w.Pump();
  EXPECT_FALSE(w->fondu->Enabled());
}

TEST(MainWindow, ControlsAsLaidOut) {
  Window w;
  struct Row {
    const char* name;
    const char* parent;  // "" for the window itself
    int left, top, width, height;
    bool visible;
    int cursor;
  };
  const int kSize = forms::kCursorSizeAll, kHand = forms::kCursorHandPoint,
            kBeam = forms::kCursorIBeam, kDef = forms::kCursorDefault;
  const Row rows[] = {
      {"Image10", "", 32, 128, 32, 32, false, kDef}, {"Image9", "", 32, 96, 32, 32, false, kDef},
      {"Image8", "", 32, 64, 32, 32, false, kDef},   {"Image7", "", 32, 32, 32, 32, false, kDef},
      {"Image6", "", 32, 0, 32, 32, false, kDef},    {"Image5", "", 0, 160, 32, 32, false, kDef},
      {"Image4", "", 0, 128, 32, 32, false, kDef},   {"Image3", "", 0, 96, 32, 32, false, kDef},
      {"Image2", "", 0, 64, 32, 32, false, kDef},    {"Image1", "", 0, 32, 32, 32, false, kDef},
      {"Image0", "", 0, 0, 32, 32, false, kDef},     {"back02", "", 0, 0, 513, 409, false, kDef},
      {"Back01", "", 0, 0, 513, 409, true, kSize},   {"lbl1", "", 0, 2, 201, 23, true, kSize},
      {"close", "", 472, 0, 23, 23, true, kHand},    {"mini", "", 448, 0, 23, 23, true, kHand},
      {"imageback", "", 224, 288, 49, 33, true, 1},  {"tbd", "", 296, 220, 25, 29, true, kDef},
      {"tbc", "", 256, 220, 25, 29, true, kDef},     {"tbb", "", 208, 220, 25, 29, true, kDef},
      {"tba", "", 168, 220, 25, 29, true, kDef},     {"btn2", "", 156, 160, 180, 121, false, kDef},
      {"Memo1", "btn2", 1, 1, 174, 115, true, kDef}, {"btn1", "", 156, 179, 180, 86, true, kDef},
      {"a", "btn1", 8, 37, 32, 32, true, kHand},     {"b", "btn1", 50, 37, 32, 32, true, kHand},
      {"c", "btn1", 94, 37, 32, 32, true, kHand},    {"d", "btn1", 136, 37, 32, 32, true, kHand},
      {"la", "btn1", 8, 16, 32, 16, true, kBeam},    {"lb", "btn1", 50, 16, 32, 16, true, kBeam},
      {"lc", "btn1", 94, 16, 32, 16, true, kBeam},   {"ld", "btn1", 136, 16, 32, 16, true, kBeam},
      {"ca", "btn1", 8, 16, 33, 24, false, kDef},    {"cb", "btn1", 50, 16, 33, 24, false, kDef},
      {"cc", "btn1", 94, 16, 33, 24, false, kDef},   {"cd", "btn1", 136, 16, 33, 24, false, kDef},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* control = dynamic_cast<forms::Control*>(w->FindComponent(row.name));
    ASSERT_NE(control, nullptr);
    const forms::Control* parent = control->Parent();
    EXPECT_EQ(parent ? parent->Name() : std::string(), row.parent);
    EXPECT_EQ(control->Left(), row.left);
    EXPECT_EQ(control->Top(), row.top);
    EXPECT_EQ(control->Width(), row.width);
    EXPECT_EQ(control->Height(), row.height);
    EXPECT_EQ(control->Visible(), row.visible);
    EXPECT_EQ(control->Cursor(), row.cursor);
  }
  // About sizes itself to its caption.
  EXPECT_EQ(w->about->Left(), 8);
  EXPECT_EQ(w->about->Top(), 382);
  EXPECT_EQ(w->about->Cursor(), kHand);
  EXPECT_GT(w->about->Width(), 10);

  // The panels' children count from inside the 2-pixel sunken edge.
  const RECT a = w->a->BoundsInForm();
  EXPECT_EQ(a.left, 166);
  EXPECT_EQ(a.top, 218);
  const RECT d = w->d->BoundsInForm();
  EXPECT_EQ(d.left, 294);
  EXPECT_EQ(d.bottom, 250);

  EXPECT_EQ(w->lbl1->Caption(), L"Vortel by Tolvi");
  EXPECT_EQ(w->about->Caption(), L"About");
  for (forms::TrackBar* t : {w->tba, w->tbb, w->tbc, w->tbd}) {
    EXPECT_EQ(t->Min(), 0);
    EXPECT_EQ(t->Max(), 10);
    EXPECT_EQ(t->LineSize(), 1);
    EXPECT_EQ(t->PageSize(), t == w->tba ? 1 : 2);
    EXPECT_TRUE(t->Vertical());
    EXPECT_FALSE(t->SliderVisible());
  }
  for (forms::ComboBox* c : {w->ca, w->cb, w->cc, w->cd}) {
    EXPECT_EQ(c->ItemCount(), 10);
    EXPECT_EQ(c->DropDownCount(), 10);
    EXPECT_EQ(c->ItemHeight(), 16);
  }
  struct TimerRow {
    forms::Timer* timer;
    unsigned interval;
  };
  for (const TimerRow& t :
       {TimerRow{w->fondu_quit, 12}, TimerRow{w->fondu_mini, 10}, TimerRow{w->timabout, 5000}}) {
    EXPECT_EQ(t.timer->Interval(), t.interval);
    EXPECT_FALSE(t.timer->Enabled());
  }
}

TEST(MainWindow, PublishesEveryHandlerByNameTheCheckAndImage3dIncluded) {
  Window w;
  using Kind = forms::PublishedMethod::Kind;
  std::map<std::string, Kind> expected = {
      {"FormCreate", Kind::Notify},      {"image3d", Kind::Procedure},
      {"image", Kind::Notify},           {"Back01MouseMove", Kind::MouseMove},
      {"fonduTimer", Kind::Notify},      {"closeClick", Kind::Notify},
      {"fondu_quitTimer", Kind::Notify}, {"miniClick", Kind::Notify},
      {"fondu_miniTimer", Kind::Notify}, {"FormShow", Kind::Notify},
      {"FormClose", Kind::Close},        {"aboutClick", Kind::Notify},
      {"timaboutTimer", Kind::Notify},
  };
  for (const char* dial : {"a", "b", "c", "d"}) {
    const std::string d = dial;
    expected[d + "Click"] = Kind::Notify;
    expected[d + "ContextPopup"] = Kind::ContextPopup;
    expected[d + "MouseMove"] = Kind::MouseMove;
    expected["l" + d + "Click"] = Kind::Notify;
    expected["c" + d + "Change"] = Kind::Notify;
    expected["tb" + d + "Change"] = Kind::Notify;
  }
  ASSERT_EQ(expected.size(), 37u);
  std::map<std::string, forms::PublishedMethod> table;
  for (const forms::PublishedMethod& m : w->PublishedMethods()) {
    EXPECT_TRUE(table.emplace(m.name, m).second) << m.name << " published twice";
  }
  ASSERT_EQ(table.size(), expected.size());
  for (const auto& [name, kind] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(table.count(name), 1u);
    EXPECT_EQ(table.at(name).kind, kind);
  }

  // The methods found by name are the program's own: image3d rebuilds the reference tokens, and
  // image opens the padlock when the dials match.
  for (std::string& token : Lock.ReferenceTokens) token = "stale";
  (w.form().*table.at("image3d").procedure)();
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(Lock.ReferenceTokens[k], padlock::MakeToken(padlock_settings::kSecretDigits[k]));
  for (int dial = 0; dial < 4; ++dial)
    Lock.DialTokens[dial] = Lock.ReferenceTokens[padlock_settings::kDialSlot[dial]];
  (w.form().*table.at("image").notify)(nullptr);
  EXPECT_EQ(w->Back01->Picture(), w->back02->Picture());
  EXPECT_EQ(w->imageback->Top(), 314);
}

TEST(MainWindow, StartUpState) {
  Window w;
  for (int dial = 0; dial < 4; ++dial) {
    EXPECT_EQ(Lock.Dials[dial].DialValue, -1);
    EXPECT_EQ(Lock.Dials[dial].TrackPosition, 0);
    EXPECT_TRUE(Lock.DialTokens[dial].empty());
    EXPECT_EQ(Lock.SecretDigits[dial], padlock_settings::kSecretDigits[dial]);
    EXPECT_EQ(Lock.ReferenceTokens[dial],
              padlock::MakeToken(padlock_settings::kSecretDigits[dial]));
  }
  EXPECT_FALSE(Lock.MinimisedFlag);
  EXPECT_STREQ(Lock.OkSoundName, "ok");
  EXPECT_STREQ(Lock.ClickSoundName, "click");
  EXPECT_STREQ(Lock.CursorIconName, "CURSOR");
  EXPECT_STREQ(Lock.OffText, "off");
  ASSERT_FALSE(w->Image0->Picture()->Empty());
  for (int i = 0; i < 4; ++i) {
    const padlock_test::Dial dial = padlock_test::DialOf(w, i);
    EXPECT_EQ(dial.picture->Picture(), w->Image0->Picture()) << dial.picture->Name();
    EXPECT_EQ(dial.label->Caption(), L"off") << dial.label->Name();
    EXPECT_EQ(dial.chooser->Text(), L"0") << dial.chooser->Name();
    EXPECT_EQ(dial.track->Position(), 10) << dial.track->Name();
  }
  EXPECT_EQ(w->Back01->Picture()->Width(), 500);
  EXPECT_EQ(w->Back01->Picture()->Height(), 400);
  EXPECT_TRUE(w->imageback->Picture() == nullptr || w->imageback->Picture()->Empty());

  // A click on the keyhole now plays nothing and changes nothing: every dial token is empty.
  const POINT keyhole = CentreOf(w->imageback);
  w.Click(keyhole.x, keyhole.y);
  EXPECT_TRUE(w.cues().empty());
  EXPECT_EQ(w->imageback->Top(), 288);
  EXPECT_EQ(w->Back01->Picture(), w->Back01->Picture());
  EXPECT_NE(w->Back01->Picture(), w->back02->Picture());
}

// image3d, as the program runs it: it stores the build's digits first to fourth and makes reference
// token k from digit k, over whatever the lock state held.
TEST(MainWindow, Image3dStoresTheDigitsAndMakesTheirTokensInStorageOrder) {
  Window w;
  for (int k = 0; k < 4; ++k) {
    Lock.SecretDigits[k] = -7;
    Lock.ReferenceTokens[k] = "stale";
  }
  w->image3d();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Lock.SecretDigits[k], padlock_settings::kSecretDigits[k]) << "slot " << k;
    EXPECT_EQ(Lock.ReferenceTokens[k], padlock::MakeToken(padlock_settings::kSecretDigits[k]))
        << "slot " << k;
  }
}

TEST(MainWindow, HitTesting) {
  Window w;
  struct Point {
    int x, y;
    const char* control;
  };
  const Point points[] = {
      {248, 304, "imageback"}, {224, 288, "imageback"}, {272, 320, "imageback"},
      {223, 304, "Back01"},    {273, 304, "Back01"},    {248, 287, "Back01"},
      {248, 321, "Back01"},    {182, 234, "a"},         {224, 234, "b"},
      {268, 234, "c"},         {310, 234, "d"},         {182, 205, "la"},
      {310, 205, "ld"},        {160, 183, "btn1"},      {483, 11, "close"},
      {459, 11, "mini"},       {16, 390, "about"},      {100, 12, "lbl1"},
      {300, 100, "Back01"},    {40, 350, "Back01"},
  };
  for (const Point& p : points) {
    const forms::Control* hit = w->ControlAt(p.x, p.y);
    ASSERT_NE(hit, nullptr) << p.x << "," << p.y;
    EXPECT_EQ(hit->Name(), p.control) << p.x << "," << p.y;
  }
}

TEST(MainWindow, FirstFocusIsTheCoveredTrackBarAndTabCyclesTheTrackBars) {
  Window w;
  EXPECT_EQ(w.FocusName(), "tba");
  const char* forward[] = {"tbb", "tbc", "tbd", "tba"};
  for (const char* name : forward) {
    w.Key(VK_TAB);
    EXPECT_EQ(w.FocusName(), name);
  }
  w.Key(VK_TAB, /*shift=*/true);
  EXPECT_EQ(w.FocusName(), "tbd");
}

TEST(MainWindow, KeyCursorOverTheHotSpot) {
  Window w;
  const HCURSOR key = forms::TheScreen().Cursor(1);
  ASSERT_NE(key, nullptr);
  EXPECT_NE(key, LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(forms::TheScreen().Cursor(42), LoadCursorW(nullptr, IDC_ARROW));

  // Put the pointer over the hot spot and let the window choose the cursor.
  POINT p = CentreOf(w->imageback);
  ClientToScreen(w->Handle(), &p);
  SetCursorPos(p.x, p.y);
  SendMessageW(w->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(w->Handle()),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), key);
  // Over the background: the four-way move cursor.
  p = {300, 100};
  ClientToScreen(w->Handle(), &p);
  SetCursorPos(p.x, p.y);
  SendMessageW(w->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(w->Handle()),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEALL));
}

TEST(MainWindow, RepaintsHoldNoNewObjects) {
  Window w;
  const int gdi = gui_counts::GdiObjects(), user = gui_counts::UserObjects();
  // A hundred repaints, a dial's picture changed every tenth: an object kept by every paint, or
  // by one paint in a few, shows as tens. (Under emulation each repaint costs about 30 ms; the
  // soak run's 100,000 events change the dials' pictures over and over and count the objects too.)
  for (int i = 0; i < 100; ++i) {
    if (i % 10 == 5) w->a->SetPicture(padlock_test::StoreOf(w, i % 11)->Picture());
    RedrawWindow(w->Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  w.Pump();
  EXPECT_EQ(gui_counts::GdiObjects(), gdi);
  EXPECT_EQ(gui_counts::UserObjects(), user);
}

}  // namespace
