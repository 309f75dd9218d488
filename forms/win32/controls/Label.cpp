// TLabel: one line of text drawn by its parent, sized to its caption when AutoSize.
#include "Internal.h"

namespace forms {

bool Label::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("Caption")) return r.String(caption_);
  if (r.Is("AutoSize")) return r.Bool(auto_size_);
  if (r.Is("Transparent")) return r.Bool(transparent_);
  if (r.Is("Alignment")) {
    int v = 0;
    if (!r.Enumeration(detail::kAlignments, v)) return false;
    alignment_ = static_cast<Alignment>(v);
    return true;
  }
  bool ok = false;
  if (ReadFontAndColor(r, ok)) return ok;
  return Control::ReadProperty(r);
}

void Label::SetCaption(const std::wstring& text) {
  if (text == caption_) return;
  caption_ = text;
  Fit();
  Invalidate();
}

void Label::Fit() {
  if (!auto_size_ || OwnerForm() == nullptr) return;
  detail::MemoryDc dc;  // a memory DC measures as the screen does, without the screen's DC
  detail::Selection select(dc.Get(), FontHandle());
  RECT r{0, 0, 0, 0};
  const std::wstring text = caption_.empty() ? L" " : caption_;
  DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_SINGLELINE | DT_TOP);
  SetBounds(left_, top_, caption_.empty() ? width_ : r.right, r.bottom);
}

void Label::Draw(detail::Canvas& canvas) const {
  const RECT r = Bounds();
  if (!transparent_) canvas.Fill(r, ResolveColor(color_));
  const UINT align = alignment_ == Alignment::Center  ? DT_CENTER
                     : alignment_ == Alignment::Right ? DT_RIGHT
                                                      : DT_LEFT;
  canvas.Text(caption_, r, FontHandle(), ResolveColor(font_.color), align);
}

}  // namespace forms
