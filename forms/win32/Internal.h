// The library's inner pieces, shared by its sources: handle owners, the back buffer and the canvas
// drawn controls paint on, the surface that forms and panels have in common, fonts.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Forms.h"

struct IWICImagingFactory;  // wincodec.h

namespace forms::detail {

// ---- handle owners ----------------------------------------------------------------------------

// A GDI object (bitmap, font, brush) with one owner.
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(HGDIOBJ h) : h_(h) {}
  ~GdiObject() { Reset(); }
  GdiObject(GdiObject&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  GdiObject& operator=(GdiObject&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  HGDIOBJ Get() const { return h_; }
  void Reset() {
    if (h_ != nullptr) DeleteObject(h_);
    h_ = nullptr;
  }

 private:
  HGDIOBJ h_ = nullptr;
};

// A memory device context with one owner.
class MemoryDc {
 public:
  MemoryDc() : dc_(CreateCompatibleDC(nullptr)) {}
  ~MemoryDc() {
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

// Selects an object into a device context for the scope, and back out again.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(object ? SelectObject(dc, object) : nullptr) {}
  ~Selection() {
    if (old_ != nullptr) SelectObject(dc_, old_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// The screen's device context for the scope.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ~ScreenDc() {
    if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

// ---- drawing ----------------------------------------------------------------------------------

// A 32-bit top-down DIB section kept selected in its own memory DC; made again only when the size
// changes.
class BackBuffer {
 public:
  BackBuffer() = default;
  ~BackBuffer();
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;
  bool Ensure(int width, int height);
  HDC Dc() const { return dc_.Get(); }
  std::uint32_t* Bits() const { return bits_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  MemoryDc dc_;
  GdiObject bitmap_;
  HGDIOBJ old_bitmap_ = nullptr;
  std::uint32_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// What a drawn control paints on: the back buffer, in its parent's client coordinates.
class Canvas {
 public:
  explicit Canvas(BackBuffer& buffer) : buffer_(buffer) {}
  HDC Dc() const { return buffer_.Dc(); }
  // Blends a premultiplied picture with its top-left corner at (x, y), within `clip`.
  void DrawPicture(const Picture& picture, int x, int y, const RECT& clip);
  void Fill(const RECT& rect, COLORREF color);
  // One line of text at the top of `rect`, clipped to it.
  void Text(const std::wstring& text, const RECT& rect, HFONT font, COLORREF color, UINT alignment);

 private:
  BackBuffer& buffer_;
};

// ---- the surface that forms and panels share ------------------------------------------------

// The client area of a form or a panel: it paints the background and the drawn controls into its
// back buffer, routes the mouse to the topmost visible control, and passes the notifications of
// its child windows to their controls.
class Surface {
 public:
  Surface(Form& form, Panel* panel) : form_(form), panel_(panel) {}
  HWND Hwnd() const;
  Form& OwnerForm() const { return form_; }
  Panel* OwnerPanel() const { return panel_; }
  void Add(Control* control) { children_.push_back(control); }
  void Remove(Control* control);
  const std::vector<Control*>& Children() const { return children_; }

  bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result);
  void Compose();  // background and drawn controls into the back buffer
  void InvalidateRect(const RECT& rect);

  // The topmost visible drawn control at a client point, else the panel itself (null on a form).
  Control* TargetAt(POINT pt) const;
  // As the mouse reaches it: child windows first, then drawn controls.
  Control* ControlAt(POINT pt) const;
  Control* Hover() const { return hover_; }
  Control* Pressed() const { return pressed_; }
  void Forget(Control* control);  // the control goes away

 private:
  void PaintBackground(Canvas& canvas, const RECT& client);
  bool Current(const RECT& client) const;  // the back buffer shows what painting it would
  POINT OriginInParent() const;
  void SetHover(Control* control);
  POINT Local(const Control* control, POINT pt) const;
  void MouseMove(WPARAM wparam, POINT pt);
  void WatchLeaving(bool watch);  // for WM_MOUSELEAVE
  WinControl* ChildByHandle(HWND hwnd) const;
  WinControl* ChildById(UINT id) const;

  Form& form_;
  Panel* panel_;
  std::vector<Control*> children_;
  BackBuffer buffer_;
  Control* hover_ = nullptr;
  Control* pressed_ = nullptr;
  bool tracking_leave_ = false;
  bool dirty_ = true;      // the back buffer no longer shows the controls as they are
  unsigned composed_ = 0;  // how many times the back buffer was made
  // A panel whose background is a copy of its parent's back buffer: that buffer's count and the
  // place copied, to know when the copy is out of date.
  bool backdrop_copied_ = false;
  unsigned copied_composed_ = 0;
  POINT copied_origin_{0, 0};
};

// ---- fonts --------------------------------------------------------------------------------------

// The fonts of one form, made on first use and shared by every control that asks for the same.
class FontCache {
 public:
  HFONT Get(const FontSpec& spec);

 private:
  std::map<std::wstring, GdiObject> fonts_;
};

// The face to ask GDI for: the named one when the system has it, else the stand-in carried in the
// executable (registered privately once), else the name itself for the system's substitution.
std::wstring ResolveFace(const std::wstring& face);

// The bytes of a named RCDATA resource of the executable; null when it is not there.
std::pair<const void*, DWORD> FindRcData(const wchar_t* name);

// The WIC imaging factory of the user interface thread, made on first use and kept, since making
// one costs more than decoding a small picture; null when WIC is not there.
IWICImagingFactory* ImagingFactory();
// Releases the factory and the kept PNG decoder class, before COM is shut down.
void ReleaseImaging();

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& text);

// Registers a window class of the library with this procedure, once, and returns its name.
const wchar_t* RegisterLibraryClass(const wchar_t* name, WNDPROC procedure);
ShiftState ShiftFromKeys(WPARAM keys);

// ---- building from the description -------------------------------------------------------------

class Builder {
 public:
  Builder(Form& form, DescriptionError& error) : form_(form), error_(error) {}
  bool Build(const ObjectDesc& root);

 private:
  struct Made {
    Component* component;
    int line;
    std::string class_name;
  };
  bool Fail(int line, const std::string& message);
  bool CreateChild(const ObjectDesc& desc, Panel* parent);
  bool ApplyForm(const Property& p);
  bool ApplyComponent(Component& c, const Property& p);
  // Each returns true when it knew the property (then `ok` says whether its value was right).
  bool ControlProperty(Control& c, const Property& p, bool& ok);
  bool WinControlProperty(WinControl& c, const Property& p, bool& ok);
  bool FontProperty(FontSpec& font, const Property& p, bool& ok);
  bool ParentFontAndColor(Control& c, const Property& p, bool& ok);

  const PublishedMethod* Method(const Property& p, PublishedMethod::Kind kind);
  bool Bind(const Property& p, NotifyEvent& event);
  bool Bind(const Property& p, MouseMoveEvent& event);
  bool Bind(const Property& p, ContextPopupEvent& event);
  bool Bind(const Property& p, CloseEvent& event);

  bool Int(const Property& p, int& out, long long lo = -(1LL << 31),
           long long hi = (1LL << 31) - 1);
  bool Bool(const Property& p, bool& out);
  bool String(const Property& p, std::wstring& out);
  bool Strings(const Property& p, std::vector<std::wstring>& out);
  bool ColorValue(const Property& p, Color& out);
  bool CursorValue(const Property& p, int& out);
  bool PictureValue(const Property& p, PictureRef& out);
  bool Enumeration(const Property& p, const std::vector<std::pair<const char*, int>>& names,
                   int& out);
  bool Unknown(const Property& p);

  Form& form_;
  DescriptionError& error_;
  std::vector<PublishedMethod> methods_;
  std::vector<Made> lines_;
  std::string context_;  // "name (class)" of the component being read, for messages
};

}  // namespace forms::detail
