// The stack protector's runtime of the release build (-fstack-protector-strong and
// -D_FORTIFY_SOURCE=2, cmake/Release.cmake): the guard that every protected function copies into
// its frame and compares on return, and the two handlers the checks call when they fail.
//
// It replaces the same three symbols of GCC's libssp (its object ssp.o), which would otherwise
// be linked with the protector. libssp draws its guard through CryptoAPI: CryptAcquireContext
// with a verify-only context, then CryptGenRandom. That loads the RSA provider, rsaenh.dll, and
// sets it up before WinMain: under Wine about 10 ms of every start (a small window program took
// 151 ms to its first frame with libssp's guard, 140 ms with this one, as without the protector;
// the program reaches WinMain 9 ms sooner with this file than with libssp). libssp's failure
// path opens the console and writes a message on it. Because this file defines all that the
// program takes from ssp.o, the linker never pulls that object in; the checked string functions
// of libssp (__memcpy_chk and the like, in objects of their own) are still linked and call
// __chk_fail here.
//
// The guard is drawn by RtlGenRandom, the system's random generator (advapi32's
// SystemFunction036, which the Microsoft C runtime's rand_s uses too): no provider, and no DLL
// that is not loaded anyway (user32 and ole32 load advapi32). Should the call fail, the guard is
// mixed from what differs from one start to the next: the performance counter, the process and
// thread ids and the system time, as the Microsoft compiler's own start-up does for its cookie.
// It is never left 0.
//
// When it is drawn: in a constructor of the first priority. The C runtime's start-up runs the
// constructors (__main) before WinMain, and before this one no constructor of the program has
// run, so no function of the program has started: none compiled with the protector is on the
// stack when the guard changes, and none can find in its frame a guard other than the one it
// compares with. The start-up code and the toolchain's static libraries (crt2.o, libmingw32,
// libmingwex, libgcc, libstdc++, winpthreads) are built without the protector, and no thread of
// the program exists yet. The functions of this file are compiled without the protector (the
// no_stack_protector attribute, whatever the flags of the target that compiles the file): the
// constructor takes a local's address and changes the guard inside its own frame.
//
// A failed check ends the process at once: TerminateProcess of the process itself with
// STATUS_STACK_BUFFER_OVERRUN (0xC0000409), the code with which the Microsoft runtime ends a
// program whose cookie check failed. Nothing of the program runs after it: no unwinding, no
// exception or exit handler, no DLL notification, nothing written. __fastfail (int 0x29) ends a
// process so on Windows 8 and later only: older systems raise an ordinary exception for it, which
// the program's handlers would see. TerminateProcess ends it the same way on every Windows and
// under Wine.
#include <stdint.h>
#include <windows.h>

// RtlGenRandom: fills the buffer with random bytes; FALSE when it could not.
__declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

// The symbols GCC's checks use, pointer-sized as the compiler expects of the guard.
extern uintptr_t __stack_chk_guard;
void __stack_chk_fail(void) __attribute__((noreturn));
void __chk_fail(void) __attribute__((noreturn));

#define UNPROTECTED __attribute__((no_stack_protector))

uintptr_t __stack_chk_guard;

// Mixes one more value into the state: every bit of the value reaches every bit of the state.
UNPROTECTED static uint64_t Mix(uint64_t state, uint64_t value) {
  state = (state ^ value) * 0x9e3779b97f4a7c15u;  // 2^64 divided by the golden ratio, odd
  return state ^ (state >> 31);
}

// The guard when the system's generator fails: not secret, but different at every start.
UNPROTECTED static uintptr_t MixedGuard(void) {
  LARGE_INTEGER counter;
  FILETIME now;
  QueryPerformanceCounter(&counter);
  GetSystemTimeAsFileTime(&now);
  uint64_t state = Mix(0, (uint64_t)counter.QuadPart);
  state = Mix(state, (uint64_t)GetCurrentProcessId() << 32 | GetCurrentThreadId());
  state = Mix(state, (uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime);
  state = Mix(state, (uint64_t)(uintptr_t)&counter);  // where the stack lies (ASLR)
  return (uintptr_t)(state ^ (state >> 32));
}

UNPROTECTED __attribute__((constructor(101))) static void DrawGuard(void) {
  uintptr_t guard = 0;
  if (!SystemFunction036(&guard, sizeof guard) || guard == 0) {
    guard = MixedGuard();
  }
  // Both draws gave 0: any fixed value still beats none.
  __stack_chk_guard = guard != 0 ? guard : (uintptr_t)0x5d2f71c3a8e4b96bu;
}

UNPROTECTED __attribute__((noreturn)) static void EndAtOnce(void) {
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  // TerminateProcess of the calling process does not return; the trap is for the compiler, and
  // for a system where it would.
  __builtin_trap();
}

// A protected function found its guard overwritten: its frame is not to be trusted any more.
UNPROTECTED void __stack_chk_fail(void) { EndAtOnce(); }

// A checked string or memory function (_FORTIFY_SOURCE) was asked to write past its buffer.
UNPROTECTED void __chk_fail(void) { EndAtOnce(); }
