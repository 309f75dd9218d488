// TMemo: a multi-line edit control of the system, its lines set from the description and its
// colours answered to its parent's WM_CTLCOLOR*.
#include "Internal.h"

namespace forms {

void Memo::Join(detail::Surface& surface, const std::string& name) {
  WinControl::Join(surface, name);
  color_ = kColorWindow;
  parent_color_ = false;
}

bool Memo::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("Lines.Strings")) return r.Strings(lines_);
  if (r.Is("ReadOnly")) return r.Bool(read_only_);
  if (r.Is("Alignment")) {
    int v = 0;
    if (!r.Enumeration(detail::kAlignments, v)) return false;
    alignment_ = static_cast<Label::Alignment>(v);
    return true;
  }
  bool ok = false;
  if (ReadFontAndColor(r, ok)) return ok;
  return WinControl::ReadProperty(r);
}

void Memo::CreateHandle() {
  DWORD style = ES_MULTILINE | ES_AUTOVSCROLL;
  if (read_only_) style |= ES_READONLY;
  if (alignment_ == Label::Alignment::Center) style |= ES_CENTER;
  if (alignment_ == Label::Alignment::Right) style |= ES_RIGHT;
  NewWindow(L"EDIT", style, WS_EX_CLIENTEDGE);
  std::wstring text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i != 0) text += L"\r\n";
    text += lines_[i];
  }
  if (handle_ != nullptr) SetWindowTextW(handle_, text.c_str());
}

std::vector<std::wstring> Memo::Lines() const {
  if (handle_ == nullptr) return lines_;
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(handle_)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(handle_, text.data(), static_cast<int>(text.size()))));
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(L"\r\n", start);
    lines.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  return lines;
}

bool Memo::HandleNotification(UINT msg, WPARAM wparam, LPARAM, LRESULT& result) {
  if (msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLOREDIT) return false;
  const HDC dc = reinterpret_cast<HDC>(wparam);
  SetTextColor(dc, ResolveColor(font_.color));
  SetBkColor(dc, ResolveColor(color_));
  SetDCBrushColor(dc, ResolveColor(color_));
  result = reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
  return true;
}

}  // namespace forms
