// TPanel: a window of the library's own class holding other controls on a surface of its own,
// with a bevel and an optional sunken border; its background is its parent's picture where
// visual styles are on.
#include "Internal.h"

namespace forms {
namespace {

const wchar_t* PanelClass() {
  static const wchar_t* name = detail::RegisterLibraryClass(L"FormsPanel");
  return name;
}

}  // namespace

Panel::Panel() = default;  // it gets its surface when it joins its form

Panel::~Panel() {
  ReleaseHandle();  // first, so that no message reaches the surface while it is taken down
}

void Panel::Join(detail::Surface& surface, const std::string& name) {
  surface_ = std::make_unique<detail::Surface>(surface.OwnerForm(), this);
  WinControl::Join(surface, name);
  color_ = kColorBtnFace;
  parent_color_ = false;
  tab_stop_ = false;
}

bool Panel::ReadProperty(detail::PropertyReader& r) {
  static const detail::PropertyReader::Names kBevels = {
      {"bvNone", 0}, {"bvLowered", 1}, {"bvRaised", 2}};
  static const detail::PropertyReader::Names kBorderStyles = {{"bsNone", 0}, {"bsSingle", 1}};
  int v = 0;
  if (r.Is("Caption")) return r.String(caption_);
  if (r.Is("BevelOuter")) {
    if (!r.Enumeration(kBevels, v)) return false;
    bevel_outer_ = static_cast<Bevel>(v);
    return true;
  }
  if (r.Is("BorderStyle")) {
    if (!r.Enumeration(kBorderStyles, v)) return false;
    single_border_ = v == 1;
    return true;
  }
  bool ok = false;
  if (ReadFontAndColor(r, ok)) return ok;
  return WinControl::ReadProperty(r);
}

void Panel::CreateHandle() {
  NewWindow(PanelClass(), WS_CLIPCHILDREN, single_border_ ? WS_EX_CLIENTEDGE : 0, this);
}

void Panel::DrawBevel(HDC dc, RECT& client) const {
  if (bevel_outer_ == Bevel::Raised)
    DrawEdge(dc, &client, BDR_RAISEDOUTER, BF_RECT);
  else if (bevel_outer_ == Bevel::Lowered)
    DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
}

void Panel::ParentPictureChanged(const RECT& rect) {
  // Showing its parent's picture behind its children, it shows the change too.
  if (handle_ == nullptr || !visible_ || !surface_->ShowsParentPicture()) return;
  const RECT over = Bounds();
  RECT both;
  if (IntersectRect(&both, &over, &rect)) ::InvalidateRect(handle_, nullptr, FALSE);
}

bool Panel::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  // Its surface routes its mouse to its drawn children or to the panel itself.
  return WinControl::HandleMessage(msg, wparam, lparam, result) ||
         surface_->HandleMessage(msg, wparam, lparam, result);
}

}  // namespace forms
