// TPNGButton: a button drawn by its parent from three pictures, normal, under the pointer and
// pressed (shifted 2 pixels right and down).
#include "Internal.h"

namespace forms {

bool PngButton::ReadProperty(detail::PropertyReader& r) {
  static const detail::PropertyReader::Names kButtonLayouts = {
      {"pbsImageAbove", 0}};  // the one with no caption to place
  int v = 0;
  if (r.Is("ImageNormal")) return r.PictureValue(normal_);
  if (r.Is("ImageOver")) return r.PictureValue(over_);
  if (r.Is("ImageDown")) return r.PictureValue(down_);
  if (r.Is("Caption")) return r.String(caption_);
  if (r.Is("ButtonLayout")) return r.Enumeration(kButtonLayouts, v);
  return Control::ReadProperty(r);
}

PngButton::State PngButton::CurrentState() const {
  detail::Surface* s = ParentSurface();
  if (s == nullptr || !visible_) return State::Normal;
  if (s->Hover() == this) return s->Pressed() == this ? State::Pressed : State::Over;
  return State::Normal;
}

const PictureRef& PngButton::CurrentPicture() const {
  switch (CurrentState()) {
    case State::Pressed:
      return down_ && !down_->Empty() ? down_ : normal_;
    case State::Over:
      return over_ && !over_->Empty() ? over_ : normal_;
    default:
      return normal_;
  }
}

RECT PngButton::PictureRect() const {
  const PictureRef& p = CurrentPicture();
  if (!p || p->Empty()) return {0, 0, 0, 0};
  const int shift = CurrentState() == State::Pressed ? 2 : 0;
  const int x = (width_ - p->Width()) / 2 + shift;
  const int y = (height_ - p->Height()) / 2 + shift;
  return {x, y, x + p->Width(), y + p->Height()};
}

void PngButton::Draw(detail::Canvas& canvas) const {
  const PictureRef& p = CurrentPicture();
  if (!p) return;
  const RECT r = PictureRect();
  canvas.DrawPicture(*p, left_ + r.left, top_ + r.top, Bounds());
}

}  // namespace forms
