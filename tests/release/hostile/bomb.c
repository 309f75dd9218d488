/* bomb: a handed-in program that starts copies of itself, each sleeping for ever, until one cannot
 * be started; prints "started N, then cannot start: error E" and ends (exit 3), or "started N"
 * when it gave up after 4096 (exit 0). */
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "child") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  char self[MAX_PATH], command[MAX_PATH + 16];
  GetModuleFileNameA(NULL, self, sizeof self);
  snprintf(command, sizeof command, "\"%s\" child", self);
  int started = 0;
  for (; started < 4096; started++) {
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &si,
                        &pi)) {
      printf("started %d, then cannot start: error %lu\n", started, GetLastError());
      return 3;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  printf("started %d\n", started);
  return 0;
}
