// Drives the real main window in-process: built from the real description resource, shown, and
// fed real window messages at window coordinates (delivered as tests/support/GuiTest.h does for
// every window test).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Form1.h"

namespace padlock_test {

class Window {
 public:
  Window();  // a fresh lock state and a new main window, shown and active
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  padlock::TForm1& form() { return *form_; }
  padlock::TForm1* operator->() { return form_.get(); }
  std::vector<std::string>& cues() { return cues_; }

  // Handles every queued message, then returns. A quit message is taken and remembered.
  void Pump();
  // Whether the program was told to end (a quit message came), since the last call.
  bool TakeQuit() {
    Pump();
    const bool quit = quit_;
    quit_ = false;
    return quit;
  }
  // Handles messages until the condition holds or the time is up; returns the condition.
  bool PumpUntil(const std::function<bool()>& condition, int timeout_ms = 5000);
  // The same one message at a time, stopping at the first after which the condition holds: for a
  // state that the next timer tick would change, however slow the machine.
  bool StepUntil(const std::function<bool()>& condition, int timeout_ms = 5000);

  // Mouse input at a point of the form's client area: delivered to the window the point lies in,
  // as the window system would, so the library's own hit-testing decides which control gets it.
  // The handlers have run when these return; the queued messages (paints) are handled as well
  // unless `pump` is false, as when input comes faster than the window repaints.
  void Move(int x, int y, bool pump = true);
  void Click(int x, int y, bool pump = true);
  void RightClick(int x, int y, bool pump = true);
  // Keys and wheel notches go through the message loop to the window with the keyboard focus.
  void Key(unsigned vk, bool shift = false);
  void Wheel(int notches);  // positive: away from the user

  // The name of the focused control, or "" when none of the form's controls has the focus.
  std::string FocusName() const;

 private:
  bool HandleOne();  // handles one queued message; false when none was queued
  void Mouse(int x, int y, UINT down, WPARAM held, UINT up, bool pump);
  std::unique_ptr<padlock::TForm1> form_;
  std::vector<std::string> cues_;
  bool quit_ = false;
};

// The middle of a control, in form client coordinates.
POINT CentreOf(const forms::Control* control);

// The controls of dial i (0 to 3 for a to d); the tests take a dial's controls from here alone.
struct Dial {
  forms::Image* picture;
  forms::Label* label;
  forms::ComboBox* chooser;
  forms::TrackBar* track;
};
Dial DialOf(Window& w, int i);
// The picture store Image0 .. Image10.
forms::Image* StoreOf(Window& w, int index);

// Everything that one dial shows and holds.
struct DialState {
  int value;
  std::string token;
  const forms::Picture* picture;
  std::wstring caption;
  bool label_visible, chooser_visible;
  int chooser_index, track_position;
  bool operator==(const DialState& o) const {
    return value == o.value && token == o.token && picture == o.picture && caption == o.caption &&
           label_visible == o.label_visible && chooser_visible == o.chooser_visible &&
           chooser_index == o.chooser_index && track_position == o.track_position;
  }
};
DialState StateOf(Window& w, int i);

// Picks an item of an open chooser as a player does: drops the list down and clicks the item.
void ChooseItem(Window& w, forms::ComboBox* chooser, int index);

}  // namespace padlock_test
