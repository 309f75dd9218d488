// Our small form library over raw Win32: an application object, borderless layered forms built
// from a window description, drawn and windowed controls, timers, a screen-wide cursor table,
// pictures decoded through WIC and sounds played from the executable's resources.
// Generic: it knows nothing of the program that uses it.
//
// How a message flows, and the one word for each way of handling it:
// - HandleMessage(msg, wparam, lparam, result): a message of the object's own window (a form, a
//   panel, a windowed control, the application's owner window). True when it handled it, with its
//   answer in `result`; false leaves it to the window's default handling (the system control's
//   own procedure for a subclassed control, DefWindowProc for the library's own classes). A form
//   and a panel pass what is not theirs to their surface (detail::Surface, same word), which
//   paints the drawn controls and routes the mouse to the topmost one under the pointer.
// - HandleNotification(msg, wparam, lparam, result): a message the parent window receives about a
//   windowed child (WM_COMMAND, WM_xSCROLL, WM_CTLCOLOR*, WM_MEASUREITEM, WM_DRAWITEM), handed on
//   by the parent's surface to that child; the same answer.
// - Application::PreTranslate(msg): a queued message as a message loop takes it, before it is
//   translated and dispatched; true when the library took it.
// - Form::Perform(msg, wparam, lparam): sends a message to the form's own HandleMessage and
//   returns its answer once handled.
// The handlers (OnClick, OnChange, ...) are raised from these; a program's handlers never see a
// message.
//
// Who owns what: the application owns the forms it created; a form owns its window, its surface
// and its components (destroyed latest first); a panel owns the surface of its children; a
// windowed control owns its child window; pictures are immutable and shared. The binding
// (Binding.cpp) ties a window to its object: at WM_NCCREATE for the library's own classes, by
// subclassing for system controls, and unties it at WM_NCDESTROY or when the object lets go.
//
// A component's life, as the builder (Builder.cpp) runs it, one verb per stage:
//   1. Join          it joins its form, in a surface (the form's or a panel's), and takes the
//                    defaults it has there;
//   2. ReadProperty  once for each property of its description;
//   3. Loaded        the description is applied: it makes what that describes (a label fits its
//                    caption, a timer starts);
//   4. CreateHandle  a windowed control's window is made: once every component is loaded when it
//                    is shown (parents first, in creation order), else when it is first shown
//                    (CreateHandles: its own and its shown children's). A shown control that a
//                    later shown sibling covers whole (nothing of it is in the form's first frame)
//                    waits: its window is made just after that frame, or at once when something
//                    needs it sooner (its focus).
// Then messages, until ReleaseHandle and the destructor.
//
// A new control class: its code in one file and one registration line; the worked example is
// tests/forms/win32/control_class_test.cpp. The library's own each have a file in controls/
// (creation, properties, painting, notifications), their class below and their line in the class
// table (Component.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Description.h"

namespace forms {

class Form;
class Control;
class WinControl;
class Timer;
namespace detail {
class Surface;
class Builder;
class Drag;
class Canvas;
class FontCache;
class PropertyReader;

// What a window of the library's own classes (form, panel, the application's owner window) is
// bound to: the binding keeps the window's handle in the owner's slot from the first message on
// (WM_NCCREATE) and hands it every message of that window, read in-process, until the last
// (WM_NCDESTROY), after which the slot is null.
class WindowOwner {
 public:
  virtual bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) = 0;
  virtual HWND& BoundHandle() = 0;  // the owner's slot for its window's handle

 protected:
  ~WindowOwner() = default;
};
}  // namespace detail

class Object {
 public:
  virtual ~Object() = default;
};

// ---- pictures -------------------------------------------------------------------------------

// A decoded picture: 32-bit premultiplied BGRA pixels, immutable once made and shared between
// controls ("a copy of another control's picture" shares it). Empty when it could not be decoded.
class Picture {
 public:
  // Decodes PNG bytes through WIC (COM must be initialised on this thread: Application::Initialize
  // does it). Bytes that do not decode give an empty picture, never null.
  static std::shared_ptr<const Picture> FromPng(const std::uint8_t* data, std::size_t size);
  // The same picture, kept as PNG bytes until it is first used (its size, pixels or emptiness
  // asked for), on the thread that uses it: a picture that is never shown is never decoded.
  static std::shared_ptr<const Picture> FromPngOnDemand(std::vector<std::uint8_t> png);
  // A picture from premultiplied BGRA pixels, rows top to bottom (width * height values).
  static std::shared_ptr<const Picture> FromPixels(int width, int height,
                                                   std::vector<std::uint32_t> pixels);
  int Width() const { return Decoded().width_; }
  int Height() const { return Decoded().height_; }
  bool Empty() const { return Width() == 0 || Height() == 0; }
  const std::uint32_t* Pixels() const { return Decoded().pixels_.data(); }  // Width() * Height()

 private:
  const Picture& Decoded() const {
    if (!png_.empty()) DecodePending();
    return *this;
  }
  void DecodePending() const;
  bool Decode(const std::uint8_t* data, std::size_t size);

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
  mutable std::vector<std::uint8_t> png_;  // not yet decoded
};
using PictureRef = std::shared_ptr<const Picture>;

// ---- colours and fonts ----------------------------------------------------------------------

// A colour as the description names it: an RGB value (COLORREF layout, 0x00BBGGRR) or, with the
// top bit set, a system colour index (kSystemColor | COLOR_BTNFACE).
using Color = std::uint32_t;
constexpr Color kSystemColor = 0x80000000u;
constexpr Color kColorBtnFace = kSystemColor | COLOR_BTNFACE;
constexpr Color kColorWindow = kSystemColor | COLOR_WINDOW;
constexpr Color kColorWindowText = kSystemColor | COLOR_WINDOWTEXT;
COLORREF ResolveColor(Color color);

struct FontSpec {
  std::wstring name = L"MS Sans Serif";
  int height = -11;  // negative: character height in pixels; positive: cell height
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  Color color = kColorWindowText;
  int charset = DEFAULT_CHARSET;
};

// ---- events ---------------------------------------------------------------------------------

enum ShiftFlag : unsigned { kShift = 1, kAlt = 2, kCtrl = 4, kLeft = 8, kRight = 16, kMiddle = 32 };
using ShiftState = unsigned;
enum class CloseAction { None, Hide, Free, Minimize };

using NotifyEvent = std::function<void(Object* sender)>;
using MouseMoveEvent = std::function<void(Object* sender, ShiftState shift, int x, int y)>;
using ContextPopupEvent = std::function<void(Object* sender, POINT mouse_pos, bool& handled)>;
using CloseEvent = std::function<void(Object* sender, CloseAction& action)>;

// ---- components and controls ----------------------------------------------------------------

class Component : public Object {
 public:
  const std::string& Name() const { return name_; }
  Form* OwnerForm() const { return form_; }

  // The stages of its making (see the top of this header). Each class reads its own properties
  // and passes the others on to its base class; what no class knows is an error naming it.
  // Loaded answers false when what the description describes could not be made.
  virtual void Join(detail::Surface& surface, const std::string& name);
  virtual bool ReadProperty(detail::PropertyReader& reader);
  virtual bool Loaded() { return true; }
  // The surface that holds the components described inside this one; null when it holds none.
  virtual detail::Surface* ChildSurface() const { return nullptr; }

 private:
  friend class Form;
  std::string name_;
  Form* form_ = nullptr;
};

// Cursor numbers of the screen-wide table: 0 the default arrow, the library's own below 0.
enum : int {
  kCursorDefault = 0,
  kCursorArrow = -2,
  kCursorIBeam = -4,
  kCursorSizeAll = -22,
  kCursorHandPoint = -21
};

class Control : public Component {
 public:
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  void SetBounds(int left, int top, int width, int height);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);  // acts only on change
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);  // acts only on change
  int Cursor() const { return cursor_; }
  void SetCursor(int number) { cursor_ = number; }
  // The panel that holds this control, or null when the form itself holds it.
  Control* Parent() const { return parent_; }
  RECT BoundsInForm() const;  // client coordinates of the form
  const FontSpec& Font() const { return font_; }
  Color ColorValue() const { return color_; }
  void Invalidate();  // repaints the control's area

  NotifyEvent OnClick;
  MouseMoveEvent OnMouseMove;
  ContextPopupEvent OnContextPopup;

  // A windowed control (a WinControl) has a child window of its own; a drawn one is painted by
  // its parent.
  virtual bool IsWindowed() const { return false; }

  void Join(detail::Surface& surface, const std::string& name) override;
  bool ReadProperty(detail::PropertyReader& reader) override;

 protected:
  friend class Form;
  friend class detail::Surface;
  // Drawn controls paint themselves on their parent's back buffer, in parent client coordinates.
  virtual void Draw(detail::Canvas& /*canvas*/) const {}
  virtual void BoundsChanged(const RECT& old_bounds);
  virtual void VisibleChanged();
  virtual void EnabledChanged() {}
  virtual void FontChanged() {}
  // Whether it looks different while the pointer is over it (it is repainted as the pointer comes
  // and goes, and the pointer's leaving the window is watched while it has it).
  virtual bool ShowsHover() const { return false; }
  // Its parent's picture changed in `rect` (parent client coordinates).
  virtual void ParentPictureChanged(const RECT& /*rect*/) {}
  // The font and colour properties, for the controls that have them: true when it knew the
  // property (then `ok` says whether its value was right).
  bool ReadFontAndColor(detail::PropertyReader& reader, bool& ok);
  RECT Bounds() const { return {left_, top_, left_ + width_, top_ + height_}; }
  detail::Surface* ParentSurface() const;  // the surface that draws it and routes its mouse
  HFONT FontHandle() const;

  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  int cursor_ = kCursorDefault;
  Control* parent_ = nullptr;
  FontSpec font_;
  bool parent_font_ = true;
  Color color_ = kColorBtnFace;
  bool parent_color_ = true;
};

// Drawn controls: painted by their parent into one back buffer, in creation order.
class Image : public Control {  // TImage
 public:
  const PictureRef& Picture() const { return picture_; }
  void SetPicture(PictureRef picture);  // shares the picture; repaints
  bool ReadProperty(detail::PropertyReader& reader) override;

 protected:
  void Draw(detail::Canvas& canvas) const override;

 private:
  PictureRef picture_;
};

class Label : public Control {  // TLabel
 public:
  enum class Alignment { Left, Right, Center };
  const std::wstring& Caption() const { return caption_; }
  void SetCaption(const std::wstring& text);
  bool ReadProperty(detail::PropertyReader& reader) override;
  bool Loaded() override {
    Fit();
    return true;
  }

 protected:
  void Draw(detail::Canvas& canvas) const override;
  void FontChanged() override { Fit(); }

 private:
  void Fit();  // sizes the label to its caption when AutoSize
  std::wstring caption_;
  Alignment alignment_ = Alignment::Left;
  bool transparent_ = false;
  bool auto_size_ = true;
};

class PngButton : public Control {  // TPNGButton: normal, mouse-over and pressed pictures
 public:
  enum class State { Normal, Over, Pressed };
  State CurrentState() const;
  // Where the current picture lies, in the button's own coordinates (empty when none).
  RECT PictureRect() const;
  bool ReadProperty(detail::PropertyReader& reader) override;

 protected:
  void Draw(detail::Canvas& canvas) const override;
  bool ShowsHover() const override { return true; }

 private:
  const PictureRef& CurrentPicture() const;
  PictureRef normal_, over_, down_;
  std::wstring caption_;
};

// Windowed controls: child windows of their parent.
class WinControl : public Control {
 public:
  ~WinControl() override;
  HWND Handle() const { return handle_; }
  bool CanFocus() const;  // visible and enabled, with all its parents
  void SetFocus();
  bool Focused() const;
  int TabOrder() const { return tab_order_; }
  bool TabStop() const { return tab_stop_; }
  // A shown sibling above covers all of its window: as on Windows, it has nothing to paint then,
  // and it skips the paint messages that Wine still sends it.
  bool HiddenBySibling() const;
  // Shown, but its window waits for the form's first frame (stage 4 at the top of this header).
  bool Waiting() const { return waiting_; }

  bool IsWindowed() const override { return true; }
  void Join(detail::Surface& surface, const std::string& name) override;
  bool ReadProperty(detail::PropertyReader& reader) override;

 protected:
  friend class Form;
  friend class detail::Surface;
  friend class detail::Builder;
  void BoundsChanged(const RECT& old_bounds) override;
  void VisibleChanged() override;
  void EnabledChanged() override;
  void FontChanged() override;
  // Makes the control's window (stage 4): each class creates its own through NewWindow and
  // sets it up. Called when the control is shown and its parent has a window.
  virtual void CreateHandle() = 0;
  // Makes the windows of the control and of its shown children once it is shown and its parent
  // has one: a hidden control costs no window until it is first shown.
  void CreateHandles();
  // Stage 4 as the builder runs it, once every component is loaded: the window made now, or
  // later (hidden, or waiting for the first frame). False when it could not be made.
  bool MakeWindowAtStart();
  // Its place or visibility changed: the windows waiting for the first frame are made now.
  void SiblingsMayHaveMoved();
  // Creates the window of the given class and styles in the parent. A window of the library's own
  // classes is bound to `bound` from its first message on; a system control's window is
  // subclassed through us.
  void NewWindow(const wchar_t* window_class, DWORD style, DWORD ex_style,
                 detail::WindowOwner* bound = nullptr);

  virtual int WindowHeight() const { return height_; }
  // Whether the mouse wheel turned over its parent belongs to it while it has the focus.
  virtual bool TakesWheel() const { return false; }
  // What every windowed control does with its own window's messages: it skips the paint of a
  // window hidden by a sibling, tells the form when it takes the focus and, for a system control,
  // raises its mouse events.
  virtual bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result);
  virtual bool HandleNotification(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result);
  // The binding of system controls (Binding.cpp): this procedure in front of their class's, the
  // control found through the window's user data (read in-process), the class's procedure kept
  // here; Subclass puts it in place, ReleaseHandle takes it away and destroys the window.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void Subclass();
  LRESULT CallClassProc(UINT msg, WPARAM wparam, LPARAM lparam) const;
  void ReleaseHandle();
  WNDPROC class_proc_ = nullptr;  // null for a window of the library's own classes

  HWND handle_ = nullptr;
  UINT id_ = 0;  // its child-window id, for the notifications that carry only that
  int tab_order_ = -1;
  bool tab_stop_ = true;
  bool left_pressed_ = false;
  bool waiting_ = false;

 private:
  // Whether a later shown sibling holds all of this control's window; with `made`, only one whose
  // own window is made counts.
  bool CoveredBySibling(bool made) const;
};

class Panel : public WinControl, private detail::WindowOwner {  // TPanel
 public:
  Panel();
  ~Panel() override;
  bool SingleBorder() const { return single_border_; }

  void Join(detail::Surface& surface, const std::string& name) override;
  bool ReadProperty(detail::PropertyReader& reader) override;
  detail::Surface* ChildSurface() const override { return surface_.get(); }
  // Draws its outer bevel on its own background.
  void DrawBevel(HDC dc, RECT& client) const;

 protected:
  void CreateHandle() override;
  void ParentPictureChanged(const RECT& rect) override;

 private:
  bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
  HWND& BoundHandle() override { return handle_; }
  enum class Bevel { None, Lowered, Raised };
  Bevel bevel_outer_ = Bevel::Raised;
  bool single_border_ = false;
  std::wstring caption_;
  std::unique_ptr<detail::Surface> surface_;
};

class Memo : public WinControl {  // TMemo
 public:
  std::vector<std::wstring> Lines() const;
  void Join(detail::Surface& surface, const std::string& name) override;
  bool ReadProperty(detail::PropertyReader& reader) override;

 protected:
  void CreateHandle() override;
  bool HandleNotification(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

 private:
  std::vector<std::wstring> lines_;
  Label::Alignment alignment_ = Label::Alignment::Left;
  bool read_only_ = false;
};

class ComboBox : public WinControl {  // TComboBox, drop-down list
 public:
  int ItemIndex() const;
  void SetItemIndex(int index);  // raises no change event
  std::wstring Text() const;     // the selected item's text, empty when none
  int ItemCount() const { return static_cast<int>(items_.size()); }
  bool DroppedDown() const;
  int DropDownCount() const { return drop_down_count_; }
  int ItemHeight() const { return item_height_; }
  NotifyEvent OnChange;
  void Join(detail::Surface& surface, const std::string& name) override;
  bool ReadProperty(detail::PropertyReader& reader) override;

 protected:
  void CreateHandle() override;
  int WindowHeight() const override;
  bool HandleNotification(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

 private:
  std::vector<std::wstring> items_;
  int item_index_ = -1;
  int drop_down_count_ = 8;
  int item_height_ = 16;
};

class TrackBar : public WinControl {  // TTrackBar
 public:
  int Position() const;
  void SetPosition(int v);  // raises no change event
  int Min() const { return min_; }
  int Max() const { return max_; }
  int LineSize() const { return line_size_; }
  int PageSize() const { return page_size_; }
  bool Vertical() const { return vertical_; }
  bool SliderVisible() const { return slider_visible_; }
  NotifyEvent OnChange;  // raised for every scroll notification, moved or not
  bool ReadProperty(detail::PropertyReader& reader) override;

 protected:
  void CreateHandle() override;
  bool TakesWheel() const override { return true; }
  bool HandleNotification(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
  bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

 private:
  int min_ = 0;
  int max_ = 10;
  int position_ = 0;
  int line_size_ = 1;
  int page_size_ = 2;
  bool vertical_ = false;
  bool slider_visible_ = true;
  int wheel_rest_ = 0;  // part of a notch not yet acted on
};

class Timer : public Component {  // TTimer
 public:
  ~Timer() override;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);  // acts only on change: enabling a running timer does not restart it
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);       // restarts a running timer
  UINT_PTR Id() const { return id_; }  // its id on the form's window
  NotifyEvent OnTimer;
  void Join(detail::Surface& surface, const std::string& name) override;
  bool ReadProperty(detail::PropertyReader& reader) override;
  bool Loaded() override;

 private:
  friend class Form;
  void Update();
  bool enabled_ = true;
  bool running_ = false;
  unsigned interval_ = 1000;
  UINT_PTR id_ = 0;
};

class XPManifest : public Component {};  // TXPManifest: the manifest resource does the work

// The component classes a description may name, each registered under its class name. The
// library's own are registered from the start; a program or a test may add its own before it
// builds a form. Registering a name again replaces the class made for it.
using ComponentFactory = std::unique_ptr<Component> (*)();
void RegisterComponentClass(const std::string& class_name, ComponentFactory make);
template <class T>
void RegisterComponentClass(const std::string& class_name) {
  RegisterComponentClass(class_name,
                         []() -> std::unique_ptr<Component> { return std::make_unique<T>(); });
}

// ---- forms ----------------------------------------------------------------------------------

// What a form class publishes so that the description can be bound to it by name.
// Methods without arguments (Procedure) are published too, but no event can be bound to them.
struct PublishedMethod {
  const char* name;
  enum class Kind { Notify, MouseMove, ContextPopup, Close, Procedure } kind;
  void (Form::*notify)(Object*) = nullptr;
  void (Form::*mouse_move)(Object*, ShiftState, int, int) = nullptr;
  void (Form::*context_popup)(Object*, POINT, bool&) = nullptr;
  void (Form::*close)(Object*, CloseAction&) = nullptr;
  void (Form::*procedure)() = nullptr;
};
template <class F>
PublishedMethod Publish(const char* name, void (F::*m)(Object*)) {
  PublishedMethod p{name, PublishedMethod::Kind::Notify};
  p.notify = static_cast<void (Form::*)(Object*)>(m);
  return p;
}
template <class F>
PublishedMethod Publish(const char* name, void (F::*m)(Object*, ShiftState, int, int)) {
  PublishedMethod p{name, PublishedMethod::Kind::MouseMove};
  p.mouse_move = static_cast<void (Form::*)(Object*, ShiftState, int, int)>(m);
  return p;
}
template <class F>
PublishedMethod Publish(const char* name, void (F::*m)(Object*, POINT, bool&)) {
  PublishedMethod p{name, PublishedMethod::Kind::ContextPopup};
  p.context_popup = static_cast<void (Form::*)(Object*, POINT, bool&)>(m);
  return p;
}
template <class F>
PublishedMethod Publish(const char* name, void (F::*m)(Object*, CloseAction&)) {
  PublishedMethod p{name, PublishedMethod::Kind::Close};
  p.close = static_cast<void (Form::*)(Object*, CloseAction&)>(m);
  return p;
}

template <class F>
PublishedMethod Publish(const char* name, void (F::*m)()) {
  PublishedMethod p{name, PublishedMethod::Kind::Procedure};
  p.procedure = static_cast<void (Form::*)()>(m);
  return p;
}

// A field of the form class that receives the component of the same name.
struct PublishedField {
  const char* name;
  std::function<bool(Component*)> assign;  // false when the component is of the wrong class
};
template <class T>
PublishedField Field(const char* name, T*& slot) {
  return {name, [&slot](Component* c) {
            slot = dynamic_cast<T*>(c);
            return slot != nullptr;
          }};
}

class Form : public Component, private detail::WindowOwner {
 public:
  Form();
  ~Form() override;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Reads the description resource of this name (RCDATA) from the program's own module, creates
  // every component in order with its properties, fills the published fields, binds the events
  // and raises the create event. On a malformed description it returns false with the error;
  // nothing is left half built. The tree is taken by value: a tree moved in gives its pictures'
  // bytes to the form without a copy.
  bool CreateFromResource(const wchar_t* resource_name, DescriptionError& error);
  bool CreateFromDescription(ObjectDesc root, DescriptionError& error);

  virtual std::vector<PublishedMethod> PublishedMethods() = 0;
  virtual std::vector<PublishedField> PublishedFields() = 0;

  HWND Handle() const { return handle_; }
  int Left() const;  // outer bounds in screen pixels
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int v);
  void SetTop(int v);
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }
  bool Visible() const;
  void Show();  // shows the window and raises the show event
  void Hide();
  std::uint8_t AlphaBlendValue() const { return alpha_; }
  void SetAlphaBlendValue(std::uint8_t v);  // applied to the window only on change
  bool TransparentColor() const { return transparent_color_; }
  Color ColorValue() const { return color_; }
  const FontSpec& Font() const { return font_; }
  // Through the form's own HandleMessage. WM_SYSCOMMAND SC_MOVE | HTCAPTION, sent while the left
  // button is held, is the drag (Drag.cpp): the window follows the mouse, keeping the point
  // pressed under the pointer, and the call returns at the release; no key reaches the controls
  // meanwhile, and Esc puts the window back. With no button held it returns at once.
  LRESULT Perform(UINT msg, WPARAM wparam, LPARAM lparam);
  Component* FindComponent(const std::string& name) const;
  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }
  WinControl* ActiveControl() const;  // the control with the keyboard focus, or null
  // The control that the mouse reaches at this point of the form's client area (child windows
  // above drawn controls, later ones above earlier ones, hidden ones skipped); null for the form.
  Control* ControlAt(int x, int y) const;
  // Moves the keyboard focus to the next (or previous) tab stop; what the Tab key does.
  void SelectNext(bool forward);
  void Close();  // as a close request of the window system
  bool ReadProperty(detail::PropertyReader& reader) override;

  NotifyEvent OnCreate;
  NotifyEvent OnShow;
  NotifyEvent OnPaint;
  CloseEvent OnClose;

 private:
  friend class Control;
  friend class WinControl;
  friend class Timer;
  friend class detail::Builder;
  friend class detail::Surface;
  friend class Application;
  bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
  HWND& BoundHandle() override { return handle_; }
  void CreateHandle();
  void PlaceOnScreen();  // where its Position puts it (left_, top_), before its window is made
  void Named(const std::string& name) { name_ = name; }
  void ApplyLayered();
  void NoteFrame();  // after a paint or an opacity change: tells the application of the first
  // Makes the windows that wait for the first frame (WinControl::Waiting), then gives the first
  // tab stop the focus that activation kept on the form for it. Does nothing the second time.
  void MakeWaitingWindows();
  void DestroyAll();
  void FocusChanged(WinControl* control) { active_control_ = control; }
  std::vector<WinControl*> TabList() const;
  std::vector<WinControl*> TabStops() const;  // visible, enabled tab stops in tab order
  HFONT FontFor(const FontSpec& spec);
  UINT_PTR NextTimerId() { return ++last_timer_id_; }

  HWND handle_ = nullptr;
  bool painted_ = false;
  bool frame_shown_ = false;  // its first frame is on the screen
  int left_ = 0;
  int top_ = 0;
  int client_width_ = 0;
  int client_height_ = 0;
  enum class Position { Designed, DesktopCenter, ScreenCenter } position_ = Position::Designed;
  bool alpha_blend_ = false;
  std::uint8_t alpha_ = 255;
  bool transparent_color_ = false;
  Color transparent_color_value_ = 0;
  Color color_ = kColorBtnFace;
  FontSpec font_;
  std::wstring caption_;
  WinControl* active_control_ = nullptr;
  bool windows_waiting_ = false;  // some controls' windows wait for the first frame
  bool focus_waiting_ = false;    // and the first tab stop, activated meanwhile, for its focus
  UINT_PTR last_timer_id_ = 0;
  std::unique_ptr<detail::Drag> drag_;  // the window's move by the mouse
  // Destroyed in reverse: the components first, then the surface, then the fonts they used.
  std::unique_ptr<detail::FontCache> fonts_;
  std::unique_ptr<detail::Surface> surface_;
  std::vector<std::unique_ptr<Component>> components_;
};

// ---- application, screen, sound ---------------------------------------------------------------

class Application : private detail::WindowOwner {
 public:
  Application();
  ~Application();
  void Initialize();
  void SetTitle(const std::wstring& title);  // the task-bar button's text
  // Creates the form from its description; the first form created is the main form.
  // On a description error: shows nothing, reports the error (message box + stderr) and exits
  // the process with a non-zero code.
  template <class F>
  void CreateForm(F*& slot, const wchar_t* resource_name);
  void Run();              // shows the main form, runs the message loop until Terminate
  bool ProcessMessages();  // handles the queued messages, returns false after WM_QUIT
  void Minimize();         // through the hidden owner window's system command
  void Terminate();        // posts the quit message
  bool Terminated() const { return terminated_; }
  Form* MainForm() const { return main_form_; }
  HWND OwnerHandle() const { return owner_; }
  HICON Icon() const { return icon_; }  // the program's icon (MAINICON), or null

  // Used by the library itself.
  void FormCreated(Form* form);
  void FormDestroyed(Form* form);
  // The main form's first frame is on the screen: what can wait for it is done then, from the
  // message queue, before any input that comes after.
  void MainFrameShown();
  bool PreTranslate(const MSG& msg);  // the library's part of the message loop; true when taken

 private:
  [[noreturn]] void Fail(const wchar_t* resource_name, const DescriptionError& error);
  void AdoptForm(std::unique_ptr<Form> form);
  // The hidden owner window's messages.
  bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
  HWND& BoundHandle() override { return owner_; }

  bool initialized_ = false;
  bool com_ = false;
  bool terminated_ = false;
  std::wstring title_;
  HWND owner_ = nullptr;
  HICON icon_ = nullptr;  // shared icon from the executable; needs no release
  Form* main_form_ = nullptr;
  std::vector<Form*> live_forms_;
  std::vector<std::unique_ptr<Form>> owned_forms_;
};
Application& TheApplication();

template <class F>
void Application::CreateForm(F*& slot, const wchar_t* resource_name) {
  auto form = std::make_unique<F>();
  slot = form.get();  // set before the create event runs, as the handlers may read it
  DescriptionError error;
  if (!form->CreateFromResource(resource_name, error)) {
    slot = nullptr;
    form.reset();
    Fail(resource_name, error);
  }
  AdoptForm(std::move(form));
}

class Screen {
 public:
  HCURSOR Cursor(int number) const;  // unknown numbers answer the default arrow
  // Registers a cursor under a number; the caller keeps the handle (shared icons and cursors from
  // LoadIcon or LoadCursor need no release). A null handle removes the number.
  void SetCursor(int number, HCURSOR cursor);
  int Width() const;   // primary screen, GetSystemMetrics(SM_CXSCREEN)
  int Height() const;  // SM_CYSCREEN

 private:
  std::map<int, HCURSOR> cursors_;
};
Screen& TheScreen();

// Plays a wave resource of the executable by name, synchronously (PlaySoundA with SND_RESOURCE
// alone); the result is ignored.
void PlayResourceSound(const char* name);
// Tests observe the cues through this hook; it is called before the sound plays.
void SetSoundObserver(std::function<void(const char* name)> observer);

void ReleaseMouseCapture();

}  // namespace forms
