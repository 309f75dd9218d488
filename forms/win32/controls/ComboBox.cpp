// TComboBox: the system's drop-down list, drawn by us so that its rows have the described height
// on every system; its choice reported as a change.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>

#include <algorithm>

#include "Internal.h"

namespace forms {

void ComboBox::Join(detail::Surface& surface, const std::string& name) {
  WinControl::Join(surface, name);
  color_ = kColorWindow;
  parent_color_ = false;
}

bool ComboBox::ReadProperty(detail::PropertyReader& r) {
  static const detail::PropertyReader::Names kComboStyles = {{"csDropDownList", 0}};
  int v = 0;
  if (r.Is("Items.Strings")) return r.Strings(items_);
  if (r.Is("ItemIndex")) return r.Int(item_index_, -1, 32767);
  if (r.Is("ItemHeight")) return r.Int(item_height_, 1, 255);
  if (r.Is("DropDownCount")) return r.Int(drop_down_count_, 1, 100);
  if (r.Is("Style")) return r.Enumeration(kComboStyles, v);
  if (r.Is("OnChange")) return r.Bind(OnChange);
  bool ok = false;
  if (ReadFontAndColor(r, ok)) return ok;
  return WinControl::ReadProperty(r);
}

int ComboBox::WindowHeight() const {
  // The window's height includes the dropped-down list.
  return height_ + drop_down_count_ * item_height_ + 2;
}

void ComboBox::CreateHandle() {
  NewWindow(WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL, 0);
  if (handle_ == nullptr) return;
  for (const auto& item : items_)
    SendMessageW(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  // The closed box exactly as high as described, whatever frame the system draws around it
  // (Wine reads the field's height back larger than it was set: steer by the box alone).
  int field = static_cast<int>(SendMessageW(handle_, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  for (int attempt = 0; attempt < 4; ++attempt) {
    RECT box;
    GetWindowRect(handle_, &box);
    const int off_by = height_ - static_cast<int>(box.bottom - box.top);
    if (off_by == 0 || field + off_by < 1) break;
    field += off_by;
    SendMessageW(handle_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
  SendMessageW(handle_, CB_SETMINVISIBLE, static_cast<WPARAM>(drop_down_count_), 0);
  SendMessageW(handle_, CB_SETCURSEL, static_cast<WPARAM>(item_index_), 0);
}

int ComboBox::ItemIndex() const {
  if (handle_ == nullptr) return item_index_;
  return static_cast<int>(SendMessageW(handle_, CB_GETCURSEL, 0, 0));
}

void ComboBox::SetItemIndex(int index) {
  if (index < -1 || index >= ItemCount()) index = -1;
  item_index_ = index;
  if (handle_ != nullptr) SendMessageW(handle_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::wstring ComboBox::Text() const {
  const int i = ItemIndex();
  return i >= 0 && i < ItemCount() ? items_[static_cast<std::size_t>(i)] : std::wstring();
}

bool ComboBox::DroppedDown() const {
  return handle_ != nullptr && SendMessageW(handle_, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

bool ComboBox::HandleNotification(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (msg == WM_MEASUREITEM) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
    // The selection field makes the closed box as high as described (3-pixel frame each side).
    measure->itemHeight = measure->itemID == static_cast<UINT>(-1)
                              ? static_cast<UINT>(std::max(height_ - 6, 1))
                              : static_cast<UINT>(item_height_);
    result = TRUE;
    return true;
  }
  if (msg == WM_DRAWITEM) {
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    const bool selected = draw->itemState & ODS_SELECTED;
    const HDC dc = draw->hDC;
    SetDCBrushColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHT) : ResolveColor(color_));
    FillRect(dc, &draw->rcItem, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    if (draw->itemID < items_.size()) {
      const std::wstring& text = items_[draw->itemID];
      detail::Selection select(dc, FontHandle());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ResolveColor(font_.color));
      RECT r = draw->rcItem;
      r.left += 2;
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    }
    if ((draw->itemState & ODS_FOCUS) && !(draw->itemState & ODS_NOFOCUSRECT))
      DrawFocusRect(dc, &draw->rcItem);
    result = TRUE;
    return true;
  }
  if (msg != WM_COMMAND || HIWORD(wparam) != CBN_SELCHANGE) return false;
  item_index_ = ItemIndex();
  result = 0;
  if (OnChange) OnChange(this);
  return true;
}

}  // namespace forms
