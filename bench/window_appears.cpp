// window_appears PROGRAM [ARGS...]: starts PROGRAM and returns once a 501 x 399 top-level window
// is mapped on the X display and painted (a pixel inside it is no longer the empty screen's
// black), then stops the program and waits for it. Used by bench/startup, under hyperfine, to time
// program start to the first full paint.
//
// It watches the display's own notifications and reads one pixel per check, so it costs the
// program it times next to nothing and sees the paint within about a millisecond. (Polling with
// xdotool and ImageMagick took some 60 ms per look and competed for the same two cores.)
//
// With -v it also says on stderr when the window was mapped and painted, and how long the
// program took to end once told to.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kWidth = 501;
constexpr int kHeight = 399;
constexpr int kProbeX = 300;  // the pixel looked at, inside the window
constexpr int kProbeY = 30;
constexpr double kTimeoutSeconds = 30;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The window is wanted when it is viewable and has the size looked for.
bool Wanted(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  return attributes.map_state == IsViewable && attributes.width == kWidth &&
         attributes.height == kHeight;
}

// True once the probe pixel of the window, read from the screen, is not black.
bool Painted(Display* display, Window window) {
  int x = 0;
  int y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), kProbeX, kProbeY, &x, &y,
                             &child)) {
    return false;
  }
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;  // off the screen
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel != 0;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // windows may vanish while looked at

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
    verbose = true;
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: window_appears [-v] PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_appears: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  // Top-level windows are children of the root window (no window manager here).
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("window_appears: fork");
    return 2;
  }
  if (pid == 0) {
    close(ConnectionNumber(display));
    execvp(argv[first], argv + first);
    std::perror("window_appears: exec");
    _exit(127);
  }

  Window candidate = 0;
  double mapped = 0;
  bool seen = false;
  while (!seen && Now() - start < kTimeoutSeconds) {
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type == MapNotify && Wanted(display, event.xmap.window)) {
        candidate = event.xmap.window;
        if (mapped == 0) mapped = Now() - start;
      } else if (event.type == ConfigureNotify && Wanted(display, event.xconfigure.window)) {
        candidate = event.xconfigure.window;
        if (mapped == 0) mapped = Now() - start;
      }
    }
    if (candidate != 0 && Painted(display, candidate)) {
      seen = true;
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "window_appears: the program ended before its window appeared\n");
      return 1;
    }
    // Wake on the next notification, or after a millisecond to look at the pixel again.
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, candidate != 0 ? 1 : 10);
  }
  const double elapsed = Now() - start;

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  const double ended = Now() - start - elapsed;
  XCloseDisplay(display);
  if (!seen) {
    std::fprintf(stderr, "window_appears: no painted %d x %d window within %.0f s\n", kWidth,
                 kHeight, kTimeoutSeconds);
    return 1;
  }
  if (verbose)
    std::fprintf(stderr, "mapped after %.1f ms, painted after %.1f ms, ended %.1f ms later\n",
                 mapped * 1000, elapsed * 1000, ended * 1000);
  return 0;
}
