#include "Form1.h"

#include "Fill.h"
#include "Rules.h"
#include "Token.h"
#include "padlock_settings.h"

namespace padlock {

LockState Lock;
TForm1* Form1 = nullptr;

namespace {

// The screen-wide cursor number of the key shown over the keyhole.
constexpr int kKeyCursor = 1;

}  // namespace

std::vector<forms::PublishedMethod> TForm1::PublishedMethods() {
  using forms::Publish;
  return {
      Publish("FormCreate", &TForm1::FormCreate),
      Publish("image3d", &TForm1::image3d),
      Publish("image", &TForm1::image),
      Publish("FormShow", &TForm1::FormShow),
      Publish("FormClose", &TForm1::FormClose),
      Publish("fonduTimer", &TForm1::fonduTimer),
      Publish("fondu_quitTimer", &TForm1::fondu_quitTimer),
      Publish("fondu_miniTimer", &TForm1::fondu_miniTimer),
      Publish("closeClick", &TForm1::closeClick),
      Publish("miniClick", &TForm1::miniClick),
      Publish("Back01MouseMove", &TForm1::Back01MouseMove),
      Publish("aboutClick", &TForm1::aboutClick),
      Publish("timaboutTimer", &TForm1::timaboutTimer),
      Publish("aClick", &TForm1::aClick),
      Publish("bClick", &TForm1::bClick),
      Publish("cClick", &TForm1::cClick),
      Publish("dClick", &TForm1::dClick),
      Publish("aContextPopup", &TForm1::aContextPopup),
      Publish("bContextPopup", &TForm1::bContextPopup),
      Publish("cContextPopup", &TForm1::cContextPopup),
      Publish("dContextPopup", &TForm1::dContextPopup),
      Publish("laClick", &TForm1::laClick),
      Publish("lbClick", &TForm1::lbClick),
      Publish("lcClick", &TForm1::lcClick),
      Publish("ldClick", &TForm1::ldClick),
      Publish("caChange", &TForm1::caChange),
      Publish("cbChange", &TForm1::cbChange),
      Publish("ccChange", &TForm1::ccChange),
      Publish("cdChange", &TForm1::cdChange),
      Publish("aMouseMove", &TForm1::aMouseMove),
      Publish("bMouseMove", &TForm1::bMouseMove),
      Publish("cMouseMove", &TForm1::cMouseMove),
      Publish("dMouseMove", &TForm1::dMouseMove),
      Publish("tbaChange", &TForm1::tbaChange),
      Publish("tbbChange", &TForm1::tbbChange),
      Publish("tbcChange", &TForm1::tbcChange),
      Publish("tbdChange", &TForm1::tbdChange),
  };
}

std::vector<forms::PublishedField> TForm1::PublishedFields() {
  using forms::Field;
  return {
      Field("btn1", btn1),
      Field("xpmnfst1", xpmnfst1),
      Field("close", close),
      Field("mini", mini),
      Field("fondu", fondu),
      Field("fondu_quit", fondu_quit),
      Field("fondu_mini", fondu_mini),
      Field("lbl1", lbl1),
      Field("Image0", Image0),
      Field("Image1", Image1),
      Field("Image2", Image2),
      Field("Image3", Image3),
      Field("Image4", Image4),
      Field("Image5", Image5),
      Field("Image6", Image6),
      Field("Image7", Image7),
      Field("Image8", Image8),
      Field("Image9", Image9),
      Field("Image10", Image10),
      Field("a", a),
      Field("b", b),
      Field("c", c),
      Field("d", d),
      Field("la", la),
      Field("ca", ca),
      Field("cb", cb),
      Field("cc", cc),
      Field("cd", cd),
      Field("lb", lb),
      Field("lc", lc),
      Field("ld", ld),
      Field("back02", back02),
      Field("about", about),
      Field("btn2", btn2),
      Field("timabout", timabout),
      Field("Memo1", Memo1),
      Field("tba", tba),
      Field("tbb", tbb),
      Field("tbc", tbc),
      Field("tbd", tbd),
      Field("Back01", Back01),
      Field("imageback", imageback),
  };
}

TForm1::DialControls TForm1::Controls(Dial dial) const {
  switch (dial) {
    case kDialA:
      return {a, la, ca, tba};
    case kDialB:
      return {b, lb, cb, tbb};
    case kDialC:
      return {c, lc, cc, tbc};
    case kDialD:
      break;
  }
  return {d, ld, cd, tbd};
}

forms::Image* TForm1::PictureStore(int index) const {
  forms::Image* const store[11] = {Image0, Image1, Image2, Image3, Image4, Image5,
                                   Image6, Image7, Image8, Image9, Image10};
  return store[index];
}

void TForm1::FormCreate(Object*) {
  Lock.OkSoundName = "ok";
  Lock.ClickSoundName = "click";
  Lock.CursorIconName = "CURSOR";
  Lock.OffText = "off";

  fondu->SetEnabled(true);
  Lock.MinimisedFlag = false;

  for (Dial dial : {kDialA, kDialB, kDialC, kDialD}) {
    Lock.Dials[dial].DialValue = kDialOff;
    Controls(dial).picture->SetPicture(Image0->Picture());
  }

  HICON key = LoadIconA(GetModuleHandleA(nullptr), Lock.CursorIconName);
  if (key != nullptr) forms::TheScreen().SetCursor(kKeyCursor, reinterpret_cast<HCURSOR>(key));
  imageback->SetCursor(kKeyCursor);

  imageback->SetLeft(kKeyholePlace.left);
  imageback->SetTop(kKeyholePlace.top);
  imageback->SetWidth(kKeyholePlace.width);
  imageback->SetHeight(kKeyholePlace.height);
  imageback->OnClick = [this](Object* sender) { image(sender); };

  image3d();
}

void TForm1::image3d() {
  PADLOCK_FILL(kDigitsBefore);
  const auto& digits = PADLOCK_FILLED(kDigitsAfter, padlock_settings::kSecretDigits);
  for (int k = 0; k < kDialCount; ++k) Lock.SecretDigits[k] = digits[k];
  for (int k = 0; k < kDialCount; ++k) MakeToken(Lock.SecretDigits[k], Lock.ReferenceTokens[k]);
}

void TForm1::image(Object*) {
  LockState* lock = &Lock;
  const int(*slots)[kDialCount] = &padlock_settings::kDialSlot;
  PADLOCK_FILL(kCheckBefore, "+r"(lock), "+r"(slots));
  bool opens = CombinationMatches(*lock, *slots);
  PADLOCK_FILL(kCheckAfter, "+r"(opens));
  if (!opens) return;
  forms::PlayResourceSound(Lock.OkSoundName);
  imageback->SetTop(kOpenKeyholeTop);
  btn1->SetTop(kOpenDialPanelTop);
  btn2->SetTop(kOpenMemoPanelTop);
  Back01->SetPicture(back02->Picture());
}

// ---- dials ----------------------------------------------------------------------------------

void TForm1::ShowValue(Dial dial) {
  const int value = Lock.Dials[dial].DialValue;
  const DialControls controls = Controls(dial);
  controls.picture->SetPicture(PictureStore(PictureIndex(value))->Picture());
  const std::string caption = DialCaption(value, Lock.OffText);
  controls.label->SetCaption(std::wstring(caption.begin(), caption.end()));
}

void TForm1::StoreToken(Dial dial) { MakeToken(Lock.Dials[dial].DialValue, Lock.DialTokens[dial]); }

void TForm1::StepDial(Dial dial, int (*step)(int)) {
  forms::PlayResourceSound(Lock.ClickSoundName);
  const DialControls controls = Controls(dial);
  controls.label->Show();
  controls.chooser->Hide();
  Lock.Dials[dial].DialValue = step(Lock.Dials[dial].DialValue);
  ShowValue(dial);
  StoreToken(dial);
}

void TForm1::OpenChooser(Dial dial) {
  const DialControls controls = Controls(dial);
  controls.label->Hide();
  controls.chooser->Show();
}

void TForm1::ChooseDial(Dial dial) {
  forms::PlayResourceSound(Lock.ClickSoundName);
  const DialControls controls = Controls(dial);
  controls.label->Show();
  controls.chooser->Hide();
  const std::wstring text = controls.chooser->Text();
  Lock.Dials[dial].DialValue = ValueFromChooser(std::string(text.begin(), text.end()));
  ShowValue(dial);
  StoreToken(dial);
}

// The keys reach a dial through its track bar (tba..tbd), a system track bar (TrackBar.cpp) that
// no one sees: vertical, positions 0..10, no thumb, beneath the dial panel btn1. The whole way:
//  1. the pointer over the dial picture (aMouseMove..) gives it the keyboard focus here (Tab
//     reaches it too);
//  2. the arrows, Page Up and Down, Home and End move it as any system track bar (Up and Left
//     one line towards 0, the digit up), and so does the wheel, one line a notch, wherever the
//     pointer is;
//  3. each move, and a key's release too, is reported to the form (WM_VSCROLL), whose surface
//     hands it back to the track bar as its change event: tbaChange.., then TrackDial;
//  4. TrackDial inverts the position into the digit by ValueFromTrack (Rules.h): 10 is off, p in
//     0..9 the digit 9 - p. The track bar keeps its own position; clicks and choosers move only
//     the digit.
void TForm1::FocusTrack(Dial dial) {
  forms::TrackBar* track = Controls(dial).track;
  if (track->CanFocus()) track->SetFocus();
}

void TForm1::TrackDial(Dial dial) {
  forms::PlayResourceSound(Lock.ClickSoundName);
  Lock.Dials[dial].TrackPosition = Controls(dial).track->Position();
  Lock.Dials[dial].DialValue = ValueFromTrack(Lock.Dials[dial].TrackPosition);
  ShowValue(dial);
  StoreToken(dial);
}

void TForm1::aClick(Object*) { StepDial(kDialA, StepUp); }
void TForm1::bClick(Object*) { StepDial(kDialB, StepUp); }
void TForm1::cClick(Object*) { StepDial(kDialC, StepUp); }
void TForm1::dClick(Object*) { StepDial(kDialD, StepUp); }
void TForm1::aContextPopup(Object*, POINT, bool&) { StepDial(kDialA, StepDown); }
void TForm1::bContextPopup(Object*, POINT, bool&) { StepDial(kDialB, StepDown); }
void TForm1::cContextPopup(Object*, POINT, bool&) { StepDial(kDialC, StepDown); }
void TForm1::dContextPopup(Object*, POINT, bool&) { StepDial(kDialD, StepDown); }
void TForm1::laClick(Object*) { OpenChooser(kDialA); }
void TForm1::lbClick(Object*) { OpenChooser(kDialB); }
void TForm1::lcClick(Object*) { OpenChooser(kDialC); }
void TForm1::ldClick(Object*) { OpenChooser(kDialD); }
void TForm1::caChange(Object*) { ChooseDial(kDialA); }
void TForm1::cbChange(Object*) { ChooseDial(kDialB); }
void TForm1::ccChange(Object*) { ChooseDial(kDialC); }
void TForm1::cdChange(Object*) { ChooseDial(kDialD); }
void TForm1::aMouseMove(Object*, ShiftState, int, int) { FocusTrack(kDialA); }
void TForm1::bMouseMove(Object*, ShiftState, int, int) { FocusTrack(kDialB); }
void TForm1::cMouseMove(Object*, ShiftState, int, int) { FocusTrack(kDialC); }
void TForm1::dMouseMove(Object*, ShiftState, int, int) { FocusTrack(kDialD); }
void TForm1::tbaChange(Object*) { TrackDial(kDialA); }
void TForm1::tbbChange(Object*) { TrackDial(kDialB); }
void TForm1::tbcChange(Object*) { TrackDial(kDialC); }
void TForm1::tbdChange(Object*) { TrackDial(kDialD); }

// ---- window effects ---------------------------------------------------------------------------

void TForm1::fonduTimer(Object*) {
  std::uint8_t next = 0;
  if (FadeInStep(AlphaBlendValue(), next)) {
    SetAlphaBlendValue(next);
  } else {
    fondu->SetEnabled(false);
  }
}

void TForm1::FormShow(Object*) {
  if (Lock.MinimisedFlag) {
    fondu->SetEnabled(true);
    Lock.MinimisedFlag = false;
  }
}

void TForm1::StartFadeOut(forms::Timer* fade_out) {
  fondu->SetEnabled(false);
  fade_out->SetEnabled(true);
}

void TForm1::closeClick(Object*) {
  forms::PlayResourceSound(Lock.OkSoundName);
  StartFadeOut(fondu_quit);
}

void TForm1::miniClick(Object*) {
  forms::PlayResourceSound(Lock.OkSoundName);
  StartFadeOut(fondu_mini);
}

void TForm1::fondu_quitTimer(Object*) {
  std::uint8_t next = 0;
  if (FadeOutStep(AlphaBlendValue(), next)) {
    SetAlphaBlendValue(next);
  } else {
    fondu_quit->SetEnabled(false);
    forms::TheApplication().Terminate();
  }
}

void TForm1::fondu_miniTimer(Object*) {
  std::uint8_t next = 0;
  if (FadeOutStep(AlphaBlendValue(), next)) {
    SetAlphaBlendValue(next);
  } else {
    fondu_mini->SetEnabled(false);
    forms::TheApplication().Minimize();
    Lock.MinimisedFlag = true;
  }
}

void TForm1::FormClose(Object*, CloseAction&) { fondu_quit->SetEnabled(true); }

void TForm1::Back01MouseMove(Object*, ShiftState, int, int) {
  forms::ReleaseMouseCapture();
  Perform(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  const forms::Screen& screen = forms::TheScreen();
  const WindowPlace now{Left(), Top(), Width(), Height()};
  const WindowPlace clamped = ClampIntoScreen(now, screen.Width(), screen.Height());
  if (clamped.top != now.top) SetTop(clamped.top);
  if (clamped.left != now.left) SetLeft(clamped.left);
}

// ---- about panel ------------------------------------------------------------------------------

void TForm1::aboutClick(Object*) {
  forms::PlayResourceSound(Lock.OkSoundName);
  btn1->Hide();
  btn2->Show();
  timabout->SetEnabled(true);
}

void TForm1::timaboutTimer(Object*) {
  forms::PlayResourceSound(Lock.OkSoundName);
  btn1->Show();
  btn2->Hide();
  timabout->SetEnabled(false);
}

}  // namespace padlock
