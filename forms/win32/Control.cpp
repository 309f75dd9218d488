// The control base: bounds, visibility, the enabled state, cursor, font and colour, and the mouse
// events; what is drawn and what is windowed is left to the classes below it.
#include <algorithm>

#include "Internal.h"

namespace forms {

const detail::PropertyReader::Names detail::kAlignments = {
    {"taLeftJustify", 0}, {"taRightJustify", 1}, {"taCenter", 2}};

void Control::Join(detail::Surface& surface, const std::string& name) {
  Component::Join(surface, name);
  parent_ = surface.OwnerPanel();
  font_ = parent_ != nullptr ? parent_->font_ : surface.OwnerForm().font_;
  color_ = parent_ != nullptr ? parent_->color_ : surface.OwnerForm().color_;
  surface.Add(this);
}

bool Control::ReadProperty(detail::PropertyReader& r) {
  constexpr long long kMin = -32768, kMax = 32767;
  if (r.Is("Left")) return r.Int(left_, kMin, kMax);
  if (r.Is("Top")) return r.Int(top_, kMin, kMax);
  if (r.Is("Width")) return r.Int(width_, 0, kMax);
  if (r.Is("Height")) return r.Int(height_, 0, kMax);
  if (r.Is("Visible")) return r.Bool(visible_);
  if (r.Is("Cursor")) return r.CursorValue(cursor_);
  if (r.Is("OnClick")) return r.Bind(OnClick);
  if (r.Is("OnMouseMove")) return r.Bind(OnMouseMove);
  if (r.Is("OnContextPopup")) return r.Bind(OnContextPopup);
  return Component::ReadProperty(r);
}

bool Control::ReadFontAndColor(detail::PropertyReader& r, bool& ok) {
  if (r.Name().rfind("Font.", 0) == 0) {
    parent_font_ = false;
    return r.FontProperty(font_, ok);
  }
  Form* form = OwnerForm();
  bool v = false;
  if (r.Is("ParentFont")) {
    ok = r.Bool(v);
    parent_font_ = v;
    if (v) font_ = parent_ != nullptr ? parent_->font_ : form->font_;
  } else if (r.Is("Color")) {
    ok = r.ColorValue(color_);
    parent_color_ = false;
  } else if (r.Is("ParentColor")) {
    ok = r.Bool(v);
    parent_color_ = v;
    if (v) color_ = parent_ != nullptr ? parent_->color_ : form->color_;
  } else {
    return false;
  }
  return true;
}

detail::Surface* Control::ParentSurface() const {
  if (parent_ != nullptr) return parent_->ChildSurface();
  Form* form = OwnerForm();
  return form != nullptr ? form->surface_.get() : nullptr;
}

HFONT Control::FontHandle() const {
  Form* form = OwnerForm();
  return form != nullptr ? form->FontFor(font_) : nullptr;
}

void Control::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  const RECT old = Bounds();
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  BoundsChanged(old);
}

void Control::BoundsChanged(const RECT& old_bounds) {
  if (detail::Surface* s = ParentSurface()) {
    s->InvalidateRect(old_bounds);
    s->InvalidateRect(Bounds());
  }
}

void Control::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  VisibleChanged();
}

void Control::VisibleChanged() {
  if (detail::Surface* s = ParentSurface()) {
    if (!visible_) s->ReleaseMouseFrom(this);
    s->InvalidateRect(Bounds());
  }
}

void Control::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  EnabledChanged();
}

void Control::Invalidate() {
  if (detail::Surface* s = ParentSurface()) s->InvalidateRect(Bounds());
}

RECT Control::BoundsInForm() const {
  POINT origin{0, 0};
  if (parent_ != nullptr) {
    const auto* panel = static_cast<const Panel*>(parent_);
    Form* form = OwnerForm();
    if (panel->Handle() != nullptr && form != nullptr && form->Handle() != nullptr) {
      MapWindowPoints(panel->Handle(), form->Handle(), &origin, 1);
    } else {
      const RECT p = panel->BoundsInForm();
      origin = {p.left + (panel->SingleBorder() ? 2 : 0), p.top + (panel->SingleBorder() ? 2 : 0)};
    }
  }
  return {origin.x + left_, origin.y + top_, origin.x + left_ + width_, origin.y + top_ + height_};
}

}  // namespace forms
