// The library's inner pieces, shared by its sources: handle owners, the back buffer and the canvas
// drawn controls paint on, the surface that forms and panels have in common, a form's drag, fonts.
#pragma once

#include <windows.h>

#include <bitset>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Forms.h"
#include "Profile.h"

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

// BeginPaint and EndPaint of a window for the scope: the device context and the area to paint.
class PaintDc {
 public:
  explicit PaintDc(HWND hwnd) : hwnd_(hwnd), dc_(BeginPaint(hwnd, &ps_)) {}
  ~PaintDc() { EndPaint(hwnd_, &ps_); }
  PaintDc(const PaintDc&) = delete;
  PaintDc& operator=(const PaintDc&) = delete;
  HDC Get() const { return dc_; }
  const RECT& Area() const { return ps_.rcPaint; }

 private:
  HWND hwnd_;
  PAINTSTRUCT ps_{};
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

  // The topmost visible drawn control at a client point, child windows not counted, else the
  // panel itself (null on a form): where this surface's own mouse messages go.
  Control* DrawnControlAt(POINT pt) const;
  // The control the mouse reaches at a client point, child windows counted: the shown child
  // windows first (they lie above every drawn control, and a panel's own children count in
  // it), then DrawnControlAt.
  Control* ControlAt(POINT pt) const;
  Control* Hover() const { return hover_; }
  // Its background is a copy of its parent's picture (a themed panel's).
  bool ShowsParentPicture() const { return backdrop_copied_; }
  Control* Pressed() const { return pressed_; }
  // The control stops being the one under the pointer and the one pressed (the mouse capture
  // taken for it goes too): when it is hidden or goes away.
  void ReleaseMouseFrom(Control* control);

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

// ---- the window's move by the mouse -----------------------------------------------------------

// A form's drag (Drag.cpp): what the form's mouse messages said of the left button, the move loop
// that WM_SYSCOMMAND SC_MOVE | HTCAPTION starts, and the keys that loop took.
class Drag {
 public:
  explicit Drag(Form& form) : form_(form) {}
  // Every mouse message of the form's surfaces, in order (the point in screen pixels).
  void NoteMouse(UINT msg, WPARAM wparam, POINT screen_point);
  void MoveWithMouse();
  // A key's release whose press the move took: taken too, so that no control sees half a key.
  bool TakesKeyRelease(const MSG& msg);

 private:
  Form& form_;
  bool left_held_ = false;       // as of the last mouse message the form handled
  bool pressed_here_ = false;    // the left button went down on the form and is still held
  POINT grip_{};                 // where it went down, from the window's top-left corner
  POINT pointer_{};              // the pointer at the last mouse message, screen pixels
  bool press_spent_ = false;     // Esc ended the move: no move until the button goes up
  std::bitset<256> keys_taken_;  // keys pressed during the move, not yet released, by key code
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

// Whether two names of components, fields or handlers are the same, ASCII letters compared
// without case as the description's identifiers are (A-Z, a-z, 0-9, _); every other byte as it
// is. What lstrcmpiA answered for them, without the locale's collation that it runs through,
// which costs about half a microsecond a comparison under Wine: building the main window
// compared some three thousand names.
bool SameName(const char* a, const char* b);

// Registers a window class of the library, once, and returns its name (Binding.cpp). Its one window
// procedure binds each window to the detail::WindowOwner passed as the creation parameter (at
// WM_NCCREATE, in the window's user data) and hands it every message from then on.
const wchar_t* RegisterLibraryClass(const wchar_t* name, HICON icon = nullptr);
ShiftState ShiftFromKeys(WPARAM keys);

// The text alignments that labels and memos read (Control.cpp).
extern const std::vector<std::pair<const char*, int>> kAlignments;

// ---- building from the description -------------------------------------------------------------

// A new component of the class registered under this name; null when none is.
std::unique_ptr<Component> MakeComponent(const std::string& class_name);

// One property of the description as a component reads it: its name, and its value converted and
// checked. A fault is recorded as an error naming the property, the component and the line; each
// reading answers false then.
class PropertyReader {
 public:
  using Names = std::vector<std::pair<const char*, int>>;
  PropertyReader(Form& form, DescriptionError& error) : form_(form), error_(error) {}
  void Start(const std::string& context, Property& property) {
    context_ = context;
    p_ = &property;
  }
  void SetMethods(std::vector<PublishedMethod> methods) { methods_ = std::move(methods); }
  const std::string& Name() const { return p_->name; }
  bool Is(const char* name) const { return p_->name == name; }

  bool Int(int& out, long long lo = -(1LL << 31), long long hi = (1LL << 31) - 1);
  bool Bool(bool& out);
  bool String(std::wstring& out);
  bool Strings(std::vector<std::wstring>& out);
  bool ColorValue(Color& out);
  bool CursorValue(int& out);
  bool PictureValue(PictureRef& out);  // decoded when first used
  bool Enumeration(const Names& names, int& out);
  // The Font.* properties: true when it is one (then `ok` says whether its value was right).
  bool FontProperty(FontSpec& font, bool& ok);
  // Binds an event to the form's published handler of the name given, of the event's kind.
  bool Bind(NotifyEvent& event);
  bool Bind(MouseMoveEvent& event);
  bool Bind(ContextPopupEvent& event);
  bool Bind(CloseEvent& event);

  bool Fail(const std::string& message);  // "Name of component: message"
  bool Unknown();                         // no class of the component knows the property

 private:
  const PublishedMethod* Method(PublishedMethod::Kind kind);

  Form& form_;
  DescriptionError& error_;
  std::vector<PublishedMethod> methods_;
  std::string context_;  // "name (class)" of the component being read
  Property* p_ = nullptr;  // a picture's bytes are taken from it
};

// Walks the description: makes each component of the class it names, lets it read its
// properties, fills the published fields.
class Builder {
 public:
  Builder(Form& form, DescriptionError& error) : form_(form), error_(error), reader_(form, error) {}
  // Builds the form from the tree, which it consumes: the pictures' bytes are moved out of it.
  bool Build(ObjectDesc& root);

 private:
  struct Made {
    Component* component;
    int line;
    std::string class_name;
  };
  bool Fail(int line, const std::string& message);
  bool CreateChild(ObjectDesc& desc, Surface& surface);
  bool ReadProperties(Component& c, ObjectDesc& desc);

  Form& form_;
  DescriptionError& error_;
  PropertyReader reader_;
  std::vector<Made> lines_;
};

}  // namespace forms::detail
