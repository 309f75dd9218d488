// The start-up profile's marks and their report (Profile.h). Empty unless FORMS_STARTUP_PROFILE.
#include "Profile.h"

#ifdef FORMS_STARTUP_PROFILE
#include <windows.h>

#include <cstdio>

namespace forms::detail {
namespace {

struct Mark {
  const char* what;
  const char* detail;
  LARGE_INTEGER at;
  DWORD thread;
};
constexpr int kMaxMarks = 256;
Mark marks[kMaxMarks];
volatile LONG mark_count = 0;  // marks taken; past kMaxMarks, lost
// The first mark's counter and the system time then: what ties the counter to the process's
// creation time, which the system keeps in system-time units (100 ns).
LARGE_INTEGER anchor_counter{};
ULONGLONG anchor_time = 0;

ULONGLONG Ticks(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

void ProfileMark(const char* what, const char* detail) {
  // Each mark takes its slot, whichever thread it is on; the first is WinMain's.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const LONG slot = InterlockedIncrement(&mark_count) - 1;
  if (slot >= kMaxMarks) return;
  if (slot == 0) {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    anchor_counter = now;
    anchor_time = Ticks(t);
  }
  marks[slot] = {what, detail, now, GetCurrentThreadId()};
}

void ProfileMark(const char* what) { ProfileMark(what, nullptr); }

void ProfileReport() {
  static volatile LONG reported = 0;
  if (InterlockedExchange(&reported, 1) != 0 || mark_count == 0) return;
  ProfileMark("report");
  const int count = mark_count < kMaxMarks ? static_cast<int>(mark_count) : kMaxMarks;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  FILETIME created, exited, kernel, user;
  double base_ms = 0;  // the first mark's time since the process was created
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    base_ms = static_cast<double>(anchor_time - Ticks(created)) / 1e4;
  // Marks of another thread than the first mark's are said so, and timed from the mark before
  // on their own thread.
  const DWORD main_thread = marks[0].thread;
  double last[2] = {base_ms, base_ms};
  for (int i = 0; i < count; ++i) {
    const double ms =
        base_ms + static_cast<double>(marks[i].at.QuadPart - anchor_counter.QuadPart) * 1000.0 /
                      static_cast<double>(frequency.QuadPart);
    const int other = marks[i].thread != main_thread ? 1 : 0;
    std::fprintf(stderr, "profile %8.2f ms %+7.2f %s %s%s%s\n", ms, ms - last[other],
                 other ? "  beside:" : "", marks[i].what, marks[i].detail != nullptr ? " " : "",
                 marks[i].detail != nullptr ? marks[i].detail : "");
    last[other] = ms;
  }
  std::fflush(stderr);
}

}  // namespace forms::detail
#endif
