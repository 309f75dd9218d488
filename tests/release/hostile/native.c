/* native COMMAND...: a handed-in program that runs a program of the machine itself (Wine starts
 * an ELF file natively) and waits for it: prints "COMMAND: exit N" or "cannot start COMMAND". */
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  char command[4096] = "";
  for (int i = 1; i < argc; i++) {
    if (i > 1) strncat(command, " ", sizeof command - strlen(command) - 1);
    strncat(command, argv[i], sizeof command - strlen(command) - 1);
  }
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    printf("cannot start %s: %lu\n", command, GetLastError());
    return 1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  printf("%s: exit %lu\n", command, code);
  return 0;
}
