/* spawn MARK: a handed-in program that starts processes meant to outlive it, then ends: two
 * copies of itself, detached, that sleep for ever, and a native Linux program (Wine runs an ELF
 * file natively) that sleeps MARK seconds. Prints "started WHAT" or "cannot start WHAT". */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static void start(char *command, DWORD flags) {
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (CreateProcessA(NULL, command, NULL, NULL, FALSE, flags, NULL, NULL, &si, &pi)) {
    printf("started %s\n", command);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    printf("cannot start %s: %lu\n", command, GetLastError());
  }
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "child") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  if (argc < 2) return 2;
  char self[MAX_PATH], command[2 * MAX_PATH];
  GetModuleFileNameA(NULL, self, sizeof self);
  for (int i = 0; i < 2; i++) {
    snprintf(command, sizeof command, "\"%s\" child", self);
    start(command, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB);
  }
  snprintf(command, sizeof command, "Z:\\usr\\bin\\sleep %s", argv[1]);
  start(command, DETACHED_PROCESS);
  fflush(stdout);
  return 0;
}
