#include "Form1.h"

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
      Publish("FormShow", &TForm1::FormShow),
      Publish("fonduTimer", &TForm1::fonduTimer),
  };
}

std::vector<forms::PublishedField> TForm1::PublishedFields() {
  using forms::Field;
  return {
      Field("btn1", btn1),     Field("xpmnfst1", xpmnfst1),
      Field("close", close),   Field("mini", mini),
      Field("fondu", fondu),   Field("fondu_quit", fondu_quit),
      Field("fondu_mini", fondu_mini), Field("lbl1", lbl1),
      Field("Image0", Image0), Field("Image1", Image1),
      Field("Image2", Image2), Field("Image3", Image3),
      Field("Image4", Image4), Field("Image5", Image5),
      Field("Image6", Image6), Field("Image7", Image7),
      Field("Image8", Image8), Field("Image9", Image9),
      Field("Image10", Image10), Field("a", a),
      Field("b", b),           Field("c", c),
      Field("d", d),           Field("la", la),
      Field("ca", ca),         Field("cb", cb),
      Field("cc", cc),         Field("cd", cd),
      Field("lb", lb),         Field("lc", lc),
      Field("ld", ld),         Field("back02", back02),
      Field("about", about),   Field("btn2", btn2),
      Field("timabout", timabout), Field("Memo1", Memo1),
      Field("tba", tba),       Field("tbb", tbb),
      Field("tbc", tbc),       Field("tbd", tbd),
      Field("Back01", Back01), Field("imageback", imageback),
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

  imageback->SetLeft(224);
  imageback->SetTop(288);
  imageback->SetWidth(49);
  imageback->SetHeight(33);
  imageback->OnClick = [this](Object* sender) { image(sender); };

  image3d();
}

void TForm1::image3d() { StoreSecret(Lock, padlock_settings::kSecretDigits); }

void TForm1::image(Object*) {
  if (!CombinationMatches(Lock, padlock_settings::kDialSlot)) return;
  forms::PlayResourceSound(Lock.OkSoundName);
  imageback->SetTop(314);
  btn1->SetTop(204);
  btn2->SetTop(185);
  Back01->SetPicture(back02->Picture());
}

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

}  // namespace padlock
