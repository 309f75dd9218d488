// The form: a borderless layered top-level window built from a description, with its colour key,
// opacity, timers, focus and events. Its drag is Drag.cpp.
#include <algorithm>
#include <utility>

#include "DescriptionContainer.h"
#include "Internal.h"

namespace forms {
namespace {

// Posted at the first frame: the windows that waited for it are made then, before any input
// that comes after.
constexpr UINT kMakeWaitingWindows = WM_APP + 1;

const wchar_t* FormClass() {
  static const wchar_t* name = detail::RegisterLibraryClass(L"FormsForm", TheApplication().Icon());
  return name;
}

// The desktop spans every monitor; the screen is the primary one.
const detail::PropertyReader::Names kPositions = {
    {"poDesigned", 0}, {"poDesktopCenter", 1}, {"poScreenCenter", 2}};
// bsSingle is listed although ReadProperty refuses it: it reads as 1 and then fails with a message
// of its own.
const detail::PropertyReader::Names kBorderStyles = {{"bsNone", 0}, {"bsSingle", 1}};

}  // namespace

Form::Form()
    : drag_(std::make_unique<detail::Drag>(*this)),
      fonts_(std::make_unique<detail::FontCache>()),
      surface_(std::make_unique<detail::Surface>(*this, nullptr)) {
  TheApplication().FormCreated(this);
}

// The window and components go while the form's members still exist, and the application hears of
// it last.
Form::~Form() {
  DestroyAll();
  TheApplication().FormDestroyed(this);
}

void Form::DestroyAll() {
  if (handle_ != nullptr) {
    const HWND h = std::exchange(handle_, nullptr);
    SetWindowLongPtrW(h, GWLP_USERDATA, 0);  // no message reaches the form while it goes
    DestroyWindow(h);                        // takes every child window with it
  }
  while (!components_.empty()) components_.pop_back();  // latest first
  surface_ = std::make_unique<detail::Surface>(*this, nullptr);
  active_control_ = nullptr;
  windows_waiting_ = focus_waiting_ = false;
}

bool Form::CreateFromResource(const wchar_t* resource_name, DescriptionError& error) {
  const auto [data, size] = detail::FindRcData(resource_name);
  if (data == nullptr) {
    error = {0, "the window description resource " + detail::Narrow(resource_name) +
                    " is not in the program"};
    return false;
  }
  detail::ProfileMark("description found");
  ObjectDesc root;
  if (!ReadCompiledDescription(static_cast<const std::uint8_t*>(data), size, root, error))
    return false;
  detail::ProfileMark("description read");
  return CreateFromDescription(std::move(root), error);
}

bool Form::CreateFromDescription(ObjectDesc root, DescriptionError& error) {
  DestroyAll();
  detail::Builder builder(*this, error);
  if (!builder.Build(root)) {
    DestroyAll();
    return false;
  }
  detail::ProfileMark("components made");
  if (OnCreate) OnCreate(this);
  detail::ProfileMark("create event done");
  return true;
}

void Form::CreateHandle() {
  PlaceOnScreen();  // made where it goes: moving it after would cost round trips to the server
  DWORD ex_style = WS_EX_LAYERED;
  // Bound to this form at its first message (WM_NCCREATE): the form sees its window's creation.
  handle_ =
      CreateWindowExW(ex_style, FormClass(), caption_.c_str(), WS_POPUP | WS_CLIPCHILDREN, left_,
                      top_, client_width_, client_height_, TheApplication().OwnerHandle(), nullptr,
                      GetModuleHandleW(nullptr), static_cast<detail::WindowOwner*>(this));
  if (handle_ == nullptr) return;
  ApplyLayered();
}

void Form::PlaceOnScreen() {
  if (position_ == Position::DesktopCenter) {
    left_ = GetSystemMetrics(SM_XVIRTUALSCREEN) +
            (GetSystemMetrics(SM_CXVIRTUALSCREEN) - client_width_) / 2;
    top_ = GetSystemMetrics(SM_YVIRTUALSCREEN) +
           (GetSystemMetrics(SM_CYVIRTUALSCREEN) - client_height_) / 2;
  } else if (position_ == Position::ScreenCenter) {
    left_ = (GetSystemMetrics(SM_CXSCREEN) - client_width_) / 2;
    top_ = (GetSystemMetrics(SM_CYSCREEN) - client_height_) / 2;
  }
}

// Only stores values, touching no window: what CreateHandle uses must be read before it runs.
// False means the property was refused.
bool Form::ReadProperty(detail::PropertyReader& r) {
  int v = 0;
  if (r.Is("Left")) return r.Int(left_, -32768, 32767);
  if (r.Is("Top")) return r.Int(top_, -32768, 32767);
  if (r.Is("ClientWidth")) return r.Int(client_width_, 0, 32767);
  if (r.Is("ClientHeight")) return r.Int(client_height_, 0, 32767);
  if (r.Is("Caption")) return r.String(caption_);
  if (r.Is("Color")) return r.ColorValue(color_);
  if (r.Is("TransparentColor")) return r.Bool(transparent_color_);
  if (r.Is("TransparentColorValue")) return r.ColorValue(transparent_color_value_);
  if (r.Is("AlphaBlend")) return r.Bool(alpha_blend_);
  if (r.Is("AlphaBlendValue")) {
    // The range check comes before the cast, which would otherwise wrap 256 to 0.
    if (!r.Int(v, 0, 255)) return false;
    alpha_ = static_cast<std::uint8_t>(v);
    return true;
  }
  if (r.Is("BorderStyle")) {
    // Our forms are borderless popups; a frame is not something this library draws.
    if (!r.Enumeration(kBorderStyles, v)) return false;
    return v == 0 || r.Fail("only bsNone is supported");
  }
  if (r.Is("Position")) {
    if (!r.Enumeration(kPositions, v)) return false;
    // The numbers in kPositions must match the enumerators of Position, as the cast maps nothing.
    position_ = static_cast<Position>(v);
    return true;
  }
  if (r.Is("OnCreate")) return r.Bind(OnCreate);
  if (r.Is("OnShow")) return r.Bind(OnShow);
  if (r.Is("OnPaint")) return r.Bind(OnPaint);
  if (r.Is("OnClose")) return r.Bind(OnClose);
  bool ok = false;
  // The return value says whether the name was a font property, and ok whether its value was
  // accepted.
  if (r.FontProperty(font_, ok)) return ok;
  return r.Unknown();
}

void Form::ApplyLayered() {
  if (handle_ == nullptr) return;
  const LONG_PTR ex = GetWindowLongPtrW(handle_, GWL_EXSTYLE);
  if (!alpha_blend_ && !transparent_color_) {
    // With neither effect wanted the window becomes an ordinary one.
    if (ex & WS_EX_LAYERED) SetWindowLongPtrW(handle_, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
    return;
  }
  // The style has to be on first: SetLayeredWindowAttributes fails on a window without it.
  if (!(ex & WS_EX_LAYERED)) SetWindowLongPtrW(handle_, GWL_EXSTYLE, ex | WS_EX_LAYERED);
  DWORD flags = 0;
  if (alpha_blend_) flags |= LWA_ALPHA;
  if (transparent_color_) flags |= LWA_COLORKEY;
  // The flags decide which arguments count: with only the colour key on, the 255 is ignored.
  SetLayeredWindowAttributes(handle_, ResolveColor(transparent_color_value_),
                             alpha_blend_ ? alpha_ : 255, flags);
}

void Form::NoteFrame() {
  // The first frame on the screen: the first paint of a shown form, or of a fading one the first
  // opacity above nothing.
  if (frame_shown_ || !painted_ || (alpha_blend_ && alpha_ == 0) || !Visible()) return;
  frame_shown_ = true;
  if (windows_waiting_) PostMessageW(handle_, kMakeWaitingWindows, 0, 0);
  if (TheApplication().MainForm() != this) return;
  detail::ProfileReport();
  TheApplication().MainFrameShown();
}

void Form::MakeWaitingWindows() {
  if (!std::exchange(windows_waiting_, false)) return;
  for (const auto& c : components_) {
    auto* w = dynamic_cast<WinControl*>(c.get());
    if (w == nullptr || !w->waiting_) continue;
    w->CreateHandles();  // hidden meanwhile: made when it is shown again
    w->waiting_ = false;
  }
  detail::ProfileMark("waiting windows made");
  // Activation gave the focus to the form itself while its first tab stop waited: the stop takes
  // it now, unless it went elsewhere meanwhile.
  if (std::exchange(focus_waiting_, false) && handle_ != nullptr && GetFocus() == handle_) {
    const std::vector<WinControl*> stops = TabStops();
    if (!stops.empty()) stops.front()->SetFocus();
  }
}

void Form::SetAlphaBlendValue(std::uint8_t v) {
  if (v == alpha_) return;
  alpha_ = v;
  if (alpha_blend_) ApplyLayered();
  detail::ProfileMark("opacity set");
  NoteFrame();
}

// Asks the window first, because a drag moves it without writing left_; the field answers only
// when there is no window or the call fails.
int Form::Left() const {
  RECT r;
  return handle_ != nullptr && GetWindowRect(handle_, &r) ? r.left : left_;
}
int Form::Top() const {
  RECT r;
  return handle_ != nullptr && GetWindowRect(handle_, &r) ? r.top : top_;
}
int Form::Width() const {
  RECT r;
  return handle_ != nullptr && GetWindowRect(handle_, &r) ? r.right - r.left : client_width_;
}
int Form::Height() const {
  RECT r;
  return handle_ != nullptr && GetWindowRect(handle_, &r) ? r.bottom - r.top : client_height_;
}

// The other coordinate comes from Top(), not top_, so that a form dragged earlier does not jump
// back vertically.
void Form::SetLeft(int v) {
  left_ = v;
  if (handle_ != nullptr)
    SetWindowPos(handle_, nullptr, v, Top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::SetTop(int v) {
  top_ = v;
  if (handle_ != nullptr)
    SetWindowPos(handle_, nullptr, Left(), v, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Form::Visible() const { return handle_ != nullptr && IsWindowVisible(handle_); }

void Form::Show() {
  if (handle_ == nullptr || Visible()) return;
  if (OnShow) OnShow(this);
  detail::ProfileMark("show event done");
  ShowWindow(handle_, SW_SHOW);
}

void Form::Hide() {
  if (handle_ != nullptr) ShowWindow(handle_, SW_HIDE);
}

void Form::Close() {
  // The action when OnClose is unset or leaves it alone.
  CloseAction action = CloseAction::Hide;
  if (OnClose) OnClose(this, action);
  if (action == CloseAction::None) return;
  // The main form (or a form made outside the application object, when there is none) ends the
  // application once its close request is let through.
  Application& app = TheApplication();
  // Tested before Minimize, so on the main form every action but None ends the application.
  if (app.MainForm() == this || app.MainForm() == nullptr) {
    app.Terminate();
  } else if (action == CloseAction::Minimize) {
    ShowWindow(handle_, SW_MINIMIZE);
  } else {
    Hide();  // Free is left to whoever owns the form
  }
}

// Handles the message at once, without the queue; what HandleMessage declines gets the system's
// default.
LRESULT Form::Perform(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (handle_ == nullptr) return 0;
  LRESULT result = 0;
  if (HandleMessage(msg, wparam, lparam, result)) return result;
  return DefWindowProcW(handle_, msg, wparam, lparam);
}

Component* Form::FindComponent(const std::string& name) const {
  for (const auto& c : components_)
    if (detail::SameName(c->Name().c_str(), name.c_str())) return c.get();
  return nullptr;
}

WinControl* Form::ActiveControl() const {
  const HWND focus = GetFocus();
  if (focus == nullptr || handle_ == nullptr) return nullptr;
  // The control whose own window has the focus, else the innermost one holding it (the edit
  // field of a drop-down list): children come after their parents in creation order.
  WinControl* holder = nullptr;
  for (const auto& c : components_) {
    auto* w = dynamic_cast<WinControl*>(c.get());
    if (w == nullptr || w->Handle() == nullptr) continue;
    if (w->Handle() == focus) return w;
    // No return here: a later, deeper match replaces this one, and a control that has the focus
    // itself can still turn up.
    if (IsChild(w->Handle(), focus)) holder = w;
  }
  return holder;
}

Control* Form::ControlAt(int x, int y) const { return surface_->ControlAt({x, y}); }

HFONT Form::FontFor(const FontSpec& spec) { return fonts_->Get(spec); }

// Every windowed control in tab order, the children of each right after it.
std::vector<WinControl*> Form::TabList() const {
  std::vector<WinControl*> out;
  // A std::function, so that the lambda can call itself through the captured name.
  std::function<void(const detail::Surface&)> walk = [&](const detail::Surface& s) {
    std::vector<WinControl*> level;
    for (Control* c : s.Children())
      if (c->IsWindowed()) level.push_back(static_cast<WinControl*>(c));
    // Stable, so controls with equal tab orders keep their order in Children().
    std::stable_sort(level.begin(), level.end(), [](const WinControl* a, const WinControl* b) {
      return a->TabOrder() < b->TabOrder();
    });
    // A panel of order 0 holding A and B, beside a button of order 1, gives panel, A, B, button.
    for (WinControl* w : level) {
      out.push_back(w);
      if (const detail::Surface* inner = w->ChildSurface()) walk(*inner);
    }
  };
  walk(*surface_);
  return out;
}

std::vector<WinControl*> Form::TabStops() const {
  std::vector<WinControl*> stops;
  // Filtering follows the flattening, so a container that is no stop itself still contributes its
  // children.
  for (WinControl* w : TabList())
    if (w->TabStop() && w->CanFocus()) stops.push_back(w);
  return stops;
}

void Form::SelectNext(bool forward) {
  const std::vector<WinControl*> stops = TabStops();
  if (stops.empty()) return;
  WinControl* current = ActiveControl();
  auto it = std::find(stops.begin(), stops.end(), current);
  std::size_t next;
  // Focus is nowhere in the form or on a control that is no stop: start from the end that suits
  // the direction.
  if (it == stops.end()) {
    next = forward ? 0 : stops.size() - 1;
  } else {
    const std::size_t i = static_cast<std::size_t>(it - stops.begin());
    // Wraps both ways. The size is added before subtracting because the index is unsigned: with 3
    // stops, back from 0 is (0 + 3 - 1) % 3 = 2.
    next = forward ? (i + 1) % stops.size() : (i + stops.size() - 1) % stops.size();
  }
  stops[next]->SetFocus();
}

bool Form::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  const HWND hwnd = handle_;
  if (hwnd == nullptr) return false;
  result = 0;
  switch (msg) {
    case WM_PAINT:
      detail::ProfileMark("paint begins");
      surface_->HandleMessage(msg, wparam, lparam, result);
      if (OnPaint) OnPaint(this);
      detail::ProfileMark("paint ends");
      painted_ = true;
      NoteFrame();
      result = 0;
      return true;
    case WM_TIMER:
      for (const auto& c : components_) {
        auto* timer = dynamic_cast<Timer*>(c.get());
        if (timer != nullptr && timer->Id() == wparam) {
          if (timer->running_ && timer->OnTimer) timer->OnTimer(timer);
          return true;
        }
      }
      return false;
    case WM_CLOSE:
      Close();
      return true;
    case kMakeWaitingWindows:
      MakeWaitingWindows();
      return true;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_MOVE && (wparam & 0x000F) == HTCAPTION) {
        drag_->MoveWithMouse();  // ours, not the window system's: Drag.cpp says why
        return true;
      }
      return false;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        if (WinControl* focused = ActiveControl()) active_control_ = focused;
        return true;
      }
      if (!HIWORD(wparam)) {
        // On activation the focus returns to the control that had it, or the first tab stop.
        if (active_control_ != nullptr && active_control_->CanFocus() &&
            active_control_->TabStop()) {
          active_control_->SetFocus();
        } else {
          active_control_ = nullptr;
          const std::vector<WinControl*> stops = TabStops();
          focus_waiting_ = !stops.empty() && stops.front()->Waiting();
          if (stops.empty() || focus_waiting_)
            ::SetFocus(hwnd);  // a waiting stop takes it with its window (MakeWaitingWindows)
          else
            stops.front()->SetFocus();
        }
      }
      return true;
    case WM_SETFOCUS:
      if (active_control_ != nullptr && active_control_->CanFocus()) active_control_->SetFocus();
      return true;
    default:
      return surface_->HandleMessage(msg, wparam, lparam, result);
  }
}

}  // namespace forms
