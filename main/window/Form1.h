// The padlock's main window: its components, the lock state and every event handler.
//
// Its names are those of the window description (resources/form/tform1.txt), which students meet
// in the program and in the answer key; they stay. What each one is:
//   image            the check behind the keyhole: each dial's token against the reference token
//                    of the digit assigned to it; on a full match the "ok" sound, the open
//                    padlock and the panels moved down
//   image3d          the last step of start-up (FormCreate): stores the secret digits and makes
//                    their reference tokens
//   Back01, back02   the background (the closed padlock), and the hidden open padlock that it
//                    takes on a match
//   lbl1             the title; it and Back01 are where the window is dragged
//   imageback        the keyhole: a hot spot with no picture, the key cursor and image as its
//                    click, put over the keyhole by FormCreate
//   btn1             the dial panel: the dial pictures a..d, their labels la..ld and drop-down
//                    choosers ca..cd (a label click shows its chooser in its place)
//   btn2             the memo panel: the about text Memo1, shown for timabout's 5 s by about
//   Image0..Image10  the hidden dial pictures: Image0 off, Image1..Image10 the digits 0..9
//   tba..tbd         vertical track bars hidden beneath btn1, one a dial: the keys and the wheel
//                    turn a dial through them after a hover (aMouseMove..; Form1.cpp, FocusTrack)
//   fondu            the fade-in (12 ms a step): at start and back from the task bar (FormShow)
//   fondu_quit       the fade-out that ends in quitting (12 ms a step): close
//   fondu_mini       the fade-out that ends in minimising (10 ms a step): mini
//   close, mini      the picture buttons at the top right
//   xpmnfst1         stands for the manifest; the manifest resource does the work
//   Back01MouseMove  the drag, over Back01 and lbl1: the window follows the mouse
//                    (forms/win32/Drag.cpp), then is pulled back into the screen
//   FormShow         show and paint: restarts the fade-in after a minimise
//   timaboutTimer    ends the about panel: timabout, and clicks on btn2 and Memo1
// The fades' steps, the dials' display rule and the screen clamp are plain rules: Rules.h.
#pragma once

#include "Forms.h"
#include "LockState.h"

namespace padlock {

using forms::CloseAction;
using forms::Object;
using forms::ShiftState;

class TForm1 : public forms::Form {
 public:
  // Components, one per entry of the window description, in declaration order.
  forms::Panel* btn1 = nullptr;
  forms::XPManifest* xpmnfst1 = nullptr;
  forms::PngButton* close = nullptr;
  forms::PngButton* mini = nullptr;
  forms::Timer* fondu = nullptr;
  forms::Timer* fondu_quit = nullptr;
  forms::Timer* fondu_mini = nullptr;
  forms::Label* lbl1 = nullptr;
  forms::Image* Image0 = nullptr;
  forms::Image* Image1 = nullptr;
  forms::Image* Image2 = nullptr;
  forms::Image* Image3 = nullptr;
  forms::Image* Image4 = nullptr;
  forms::Image* Image5 = nullptr;
  forms::Image* Image6 = nullptr;
  forms::Image* Image7 = nullptr;
  forms::Image* Image8 = nullptr;
  forms::Image* Image9 = nullptr;
  forms::Image* Image10 = nullptr;
  forms::Image* a = nullptr;
  forms::Image* b = nullptr;
  forms::Image* c = nullptr;
  forms::Image* d = nullptr;
  forms::Label* la = nullptr;
  forms::ComboBox* ca = nullptr;
  forms::ComboBox* cb = nullptr;
  forms::ComboBox* cc = nullptr;
  forms::ComboBox* cd = nullptr;
  forms::Label* lb = nullptr;
  forms::Label* lc = nullptr;
  forms::Label* ld = nullptr;
  forms::Image* back02 = nullptr;
  forms::Label* about = nullptr;
  forms::Panel* btn2 = nullptr;
  forms::Timer* timabout = nullptr;
  forms::Memo* Memo1 = nullptr;
  forms::TrackBar* tba = nullptr;
  forms::TrackBar* tbb = nullptr;
  forms::TrackBar* tbc = nullptr;
  forms::TrackBar* tbd = nullptr;
  forms::Image* Back01 = nullptr;
  forms::Image* imageback = nullptr;

  std::vector<forms::PublishedMethod> PublishedMethods() override;
  std::vector<forms::PublishedField> PublishedFields() override;

  // Start-up.
  void FormCreate(Object* sender);
  void image3d();

  // The check behind the keyhole.
  void image(Object* sender);

  // The dials: step up, step down, open the chooser, choose, focus on hover, track.
  void aClick(Object* sender);
  void bClick(Object* sender);
  void cClick(Object* sender);
  void dClick(Object* sender);
  void aContextPopup(Object* sender, POINT mouse_pos, bool& handled);
  void bContextPopup(Object* sender, POINT mouse_pos, bool& handled);
  void cContextPopup(Object* sender, POINT mouse_pos, bool& handled);
  void dContextPopup(Object* sender, POINT mouse_pos, bool& handled);
  void laClick(Object* sender);
  void lbClick(Object* sender);
  void lcClick(Object* sender);
  void ldClick(Object* sender);
  void caChange(Object* sender);
  void cbChange(Object* sender);
  void ccChange(Object* sender);
  void cdChange(Object* sender);
  void aMouseMove(Object* sender, ShiftState shift, int x, int y);
  void bMouseMove(Object* sender, ShiftState shift, int x, int y);
  void cMouseMove(Object* sender, ShiftState shift, int x, int y);
  void dMouseMove(Object* sender, ShiftState shift, int x, int y);
  void tbaChange(Object* sender);
  void tbbChange(Object* sender);
  void tbcChange(Object* sender);
  void tbdChange(Object* sender);

  // Window effects.
  void fonduTimer(Object* sender);
  void FormShow(Object* sender);
  void closeClick(Object* sender);
  void miniClick(Object* sender);
  void fondu_quitTimer(Object* sender);
  void fondu_miniTimer(Object* sender);
  void FormClose(Object* sender, CloseAction& action);
  void Back01MouseMove(Object* sender, ShiftState shift, int x, int y);

  // About panel.
  void aboutClick(Object* sender);
  void timaboutTimer(Object* sender);

 private:
  // The controls of one dial.
  struct DialControls {
    forms::Image* picture;
    forms::Label* label;
    forms::ComboBox* chooser;
    forms::TrackBar* track;
  };
  DialControls Controls(Dial dial) const;
  forms::Image* PictureStore(int index) const;

  // The steps that the four twin dials share; each handler names only its dial.
  void StepDial(Dial dial, int (*step)(int));
  void OpenChooser(Dial dial);
  void ChooseDial(Dial dial);
  void FocusTrack(Dial dial);
  void TrackDial(Dial dial);
  void ShowValue(Dial dial);
  void StoreToken(Dial dial);
  // Starts a fade-out: a fade-in still running stops, so that the fade-out always completes.
  void StartFadeOut(forms::Timer* fade_out);
};

// The one lock state of the program and its main window.
extern LockState Lock;
extern TForm1* Form1;

}  // namespace padlock
