// TImage: a picture drawn by its parent, shared with whoever gives it.
#include "Internal.h"

namespace forms {

bool Image::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("Picture")) return r.PictureValue(picture_);
  return Control::ReadProperty(r);
}

void Image::SetPicture(PictureRef picture) {
  picture_ = std::move(picture);
  Invalidate();
}

void Image::Draw(detail::Canvas& canvas) const {
  if (picture_) canvas.DrawPicture(*picture_, left_, top_, Bounds());
}

}  // namespace forms
