// The client area of a form or a panel: painting through one back buffer, the mouse, the cursor
// and the notifications of child windows.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>

#include "Internal.h"

namespace forms::detail {

HWND Surface::Hwnd() const { return panel_ != nullptr ? panel_->Handle() : form_.Handle(); }

void Surface::Remove(Control* control) {
  ReleaseMouseFrom(control);
  children_.erase(std::remove(children_.begin(), children_.end(), control), children_.end());
}

void Surface::ReleaseMouseFrom(Control* control) {
  if (hover_ == control) hover_ = nullptr;
  if (pressed_ == control) {
    pressed_ = nullptr;
    if (GetCapture() == Hwnd()) ReleaseCapture();
  }
}

void Surface::InvalidateRect(const RECT& rect) {
  dirty_ = true;
  const HWND hwnd = Hwnd();
  // A window not on the screen is painted whole when it is shown; invalidating it before (as
  // building a window does for every control) only costs round trips to the window server.
  if (hwnd == nullptr || IsRectEmpty(&rect) || !IsWindowVisible(hwnd)) return;
  ::InvalidateRect(hwnd, &rect, FALSE);
  for (Control* child : children_) child->ParentPictureChanged(rect);
}

// ---- painting -----------------------------------------------------------------------------------

POINT Surface::OriginInParent() const {
  POINT origin{0, 0};
  const Surface* parent = panel_ != nullptr ? panel_->ParentSurface() : nullptr;
  if (parent != nullptr) MapWindowPoints(Hwnd(), parent->Hwnd(), &origin, 1);
  return origin;
}

void Surface::PaintBackground(Canvas& canvas, const RECT& client) {
  backdrop_copied_ = false;
  if (panel_ == nullptr) {
    canvas.Fill(client, ResolveColor(form_.ColorValue()));
    return;
  }
  // A panel shows its parent's background behind its children when visual styles are on, copied
  // straight from the parent's back buffer.
  Surface* parent = panel_->ParentSurface();
  if (IsAppThemed() && parent != nullptr && parent->Hwnd() != nullptr) {
    parent->Compose();
    backdrop_copied_ = true;
    copied_composed_ = parent->composed_;
    copied_origin_ = OriginInParent();
    BitBlt(canvas.Dc(), 0, 0, client.right, client.bottom, parent->buffer_.Dc(), copied_origin_.x,
           copied_origin_.y, SRCCOPY);
  } else {
    canvas.Fill(client, ResolveColor(panel_->ColorValue()));
  }
  RECT edge = client;
  panel_->DrawBevel(canvas.Dc(), edge);
}

bool Surface::Current(const RECT& client) const {
  if (dirty_ || buffer_.Width() != client.right || buffer_.Height() != client.bottom) return false;
  if (!backdrop_copied_) return true;
  // A copy of the parent's background is still right while the parent shows the picture copied
  // and the panel has not moved on it.
  const Surface* parent = panel_->ParentSurface();
  if (parent == nullptr || parent->dirty_ || parent->composed_ != copied_composed_) return false;
  const POINT origin = OriginInParent();
  return origin.x == copied_origin_.x && origin.y == copied_origin_.y;
}

void Surface::Compose() {
  const HWND hwnd = Hwnd();
  RECT client{};
  GetClientRect(hwnd, &client);
  if (Current(client)) return;
  if (!buffer_.Ensure(client.right, client.bottom)) return;
  dirty_ = false;
  ++composed_;
  Canvas canvas(buffer_);
  PaintBackground(canvas, client);
  for (Control* child : children_)
    if (!child->IsWindowed() && child->Visible()) child->Draw(canvas);
  GdiFlush();
}

// ---- the mouse ------------------------------------------------------------------------------

Control* Surface::DrawnControlAt(POINT pt) const {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Control* c = *it;
    if (c->IsWindowed() || !c->Visible()) continue;
    const RECT r = c->Bounds();
    if (PtInRect(&r, pt)) return c;
  }
  return panel_;
}

Control* Surface::ControlAt(POINT pt) const {
  const HWND hwnd = Hwnd();
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (!(*it)->IsWindowed()) continue;
    auto* c = static_cast<WinControl*>(*it);
    if (!c->Visible() || c->Handle() == nullptr) continue;
    RECT r;
    GetWindowRect(c->Handle(), &r);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
    if (!PtInRect(&r, pt)) continue;
    if (const Surface* inner_surface = c->ChildSurface()) {
      POINT inner = pt;
      MapWindowPoints(hwnd, c->Handle(), &inner, 1);
      RECT client;
      GetClientRect(c->Handle(), &client);
      if (PtInRect(&client, inner)) return inner_surface->ControlAt(inner);
    }
    return c;
  }
  return DrawnControlAt(pt);
}

POINT Surface::Local(const Control* control, POINT pt) const {
  if (control == panel_) return pt;
  return {pt.x - control->Left(), pt.y - control->Top()};
}

void Surface::SetHover(Control* control) {
  if (control == hover_) return;
  Control* old = std::exchange(hover_, control);
  if (old != nullptr && old->ShowsHover()) old->Invalidate();
  if (control != nullptr && control->ShowsHover()) control->Invalidate();
}

void Surface::WatchLeaving(bool watch) {
  if (watch == tracking_leave_) return;
  TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Hwnd(), 0};
  if (!watch) track.dwFlags |= TME_CANCEL;
  if (TrackMouseEvent(&track)) tracking_leave_ = watch;
}

void Surface::MouseMove(WPARAM wparam, POINT pt) {
  Control* under = DrawnControlAt(pt);
  SetHover(under);
  // Leaving the window matters only while a control that shows the hover has the pointer. Wine
  // watches for it by polling the pointer all the while: nothing is watched over the rest.
  WatchLeaving(under != nullptr && under->ShowsHover());
  // While the left button is held on a control, that control has the mouse.
  Control* target = pressed_ != nullptr ? pressed_ : under;
  if (target != nullptr && target->OnMouseMove) {
    const POINT local = Local(target, pt);
    target->OnMouseMove(target, ShiftFromKeys(wparam), local.x, local.y);
  }
}

WinControl* Surface::ChildByHandle(HWND hwnd) const {
  if (hwnd == nullptr) return nullptr;
  for (Control* c : children_)
    if (c->IsWindowed() && static_cast<WinControl*>(c)->Handle() == hwnd)
      return static_cast<WinControl*>(c);
  return nullptr;
}

WinControl* Surface::ChildById(UINT id) const {
  for (Control* c : children_)
    if (c->IsWindowed() && static_cast<WinControl*>(c)->id_ == id)
      return static_cast<WinControl*>(c);
  return nullptr;
}

// ---- messages ---------------------------------------------------------------------------------

bool Surface::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  const HWND hwnd = Hwnd();
  result = 0;
  if (msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) {
    POINT screen{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ClientToScreen(hwnd, &screen);
    form_.drag_->NoteMouse(msg, wparam, screen);
  }
  switch (msg) {
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
      dirty_ = true;
      return false;
    case WM_ERASEBKGND:
      result = 1;  // everything is painted from the back buffer
      return true;
    case WM_PAINT: {
      const PaintDc paint(hwnd);
      const RECT& area = paint.Area();
      Compose();
      BitBlt(paint.Get(), area.left, area.top, area.right - area.left, area.bottom - area.top,
             buffer_.Dc(), area.left, area.top, SRCCOPY);
      return true;
    }
    case WM_PRINTCLIENT: {
      // What a themed child asks for to paint our background behind itself.
      Compose();
      BitBlt(reinterpret_cast<HDC>(wparam), 0, 0, buffer_.Width(), buffer_.Height(), buffer_.Dc(),
             0, 0, SRCCOPY);
      return true;
    }
    case WM_MOUSEMOVE:
      MouseMove(wparam, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return true;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      SetHover(nullptr);
      return true;
    case WM_LBUTTONDOWN: {
      const POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      SetHover(DrawnControlAt(pt));
      pressed_ = DrawnControlAt(pt);
      if (pressed_ != nullptr) {
        SetCapture(hwnd);
        pressed_->Invalidate();
      }
      return true;
    }
    case WM_LBUTTONUP: {
      const POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      Control* pressed = std::exchange(pressed_, nullptr);
      if (GetCapture() == hwnd) ReleaseCapture();
      Control* under = DrawnControlAt(pt);
      SetHover(under);
      if (pressed != nullptr) pressed->Invalidate();
      if (pressed != nullptr && pressed == under && pressed->OnClick) pressed->OnClick(pressed);
      return true;
    }
    case WM_CAPTURECHANGED:
      if (pressed_ != nullptr && reinterpret_cast<HWND>(lparam) != hwnd) {
        std::exchange(pressed_, nullptr)->Invalidate();
      }
      return true;
    case WM_CONTEXTMENU: {
      if (reinterpret_cast<HWND>(wparam) == hwnd) {
        POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        if (pt.x == -1 && pt.y == -1) GetCursorPos(&pt);
        ScreenToClient(hwnd, &pt);
        Control* target = DrawnControlAt(pt);
        if (target != nullptr && target->OnContextPopup) {
          bool handled = false;
          target->OnContextPopup(target, Local(target, pt), handled);
        }
      }
      return true;  // no control of ours has a pop-up menu of its own
    }
    case WM_SETCURSOR: {
      if (LOWORD(lparam) != HTCLIENT) return false;
      const HWND over = reinterpret_cast<HWND>(wparam);
      const Control* control = nullptr;
      if (over == hwnd) {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(hwnd, &pt);
        control = DrawnControlAt(pt);
      } else {
        control = ChildByHandle(over);
        if (control == nullptr || control->Cursor() == kCursorDefault) return false;
      }
      SetCursor(TheScreen().Cursor(control != nullptr ? control->Cursor() : kCursorDefault));
      result = TRUE;
      return true;
    }
    case WM_MOUSEWHEEL: {
      // The wheel belongs to the focused control that takes it, wherever the pointer is.
      WinControl* focused = form_.ActiveControl();
      if (focused != nullptr && focused->TakesWheel()) {
        result = SendMessageW(focused->Handle(), msg, wparam, lparam);
        return true;
      }
      return false;
    }
    case WM_MEASUREITEM:
    case WM_DRAWITEM: {
      // Sent while the child is being made, before its handle is known: by its id.
      const UINT id = msg == WM_MEASUREITEM
                          ? reinterpret_cast<const MEASUREITEMSTRUCT*>(lparam)->CtlID
                          : reinterpret_cast<const DRAWITEMSTRUCT*>(lparam)->CtlID;
      WinControl* child = ChildById(id);
      return child != nullptr && child->HandleNotification(msg, wparam, lparam, result);
    }
    case WM_COMMAND:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: {
      WinControl* child = ChildByHandle(reinterpret_cast<HWND>(lparam));
      return child != nullptr && child->HandleNotification(msg, wparam, lparam, result);
    }
    default:
      return false;
  }
}

}  // namespace forms::detail
