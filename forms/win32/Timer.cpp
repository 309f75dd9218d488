// TTimer: not a control but a component of the form, ticking as WM_TIMER of the form's window
// under an id of its own.
#include <climits>

#include "Internal.h"

namespace forms {

void Timer::Join(detail::Surface& surface, const std::string& name) {
  Component::Join(surface, name);
  id_ = OwnerForm()->NextTimerId();
}

bool Timer::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("Enabled")) return r.Bool(enabled_);
  if (r.Is("Interval")) {
    int v = 0;
    if (!r.Int(v, 0, INT_MAX)) return false;
    interval_ = static_cast<unsigned>(v);
    return true;
  }
  if (r.Is("OnTimer")) return r.Bind(OnTimer);
  return Component::ReadProperty(r);
}

bool Timer::Loaded() {
  Update();
  return true;
}

Timer::~Timer() {
  Form* form = OwnerForm();
  if (running_ && form != nullptr && form->Handle() != nullptr) KillTimer(form->Handle(), id_);
}

void Timer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Update();
}

void Timer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Form* form = OwnerForm();
  if (running_ && form != nullptr && form->Handle() != nullptr) KillTimer(form->Handle(), id_);
  running_ = false;
  Update();
}

void Timer::Update() {
  Form* form = OwnerForm();
  const HWND window = form != nullptr ? form->Handle() : nullptr;
  const bool want = enabled_ && interval_ > 0 && window != nullptr;
  if (want == running_) return;
  if (want)
    running_ = SetTimer(window, id_, interval_, nullptr) != 0;
  else {
    KillTimer(window, id_);
    running_ = false;
  }
}

}  // namespace forms
