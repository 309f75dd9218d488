/* fill: a handed-in program that fills the disk: it writes 1 MiB blocks to a file in its home
 * folder until a write fails, then prints "full after N bytes: error E" (exit 3), or
 * "cannot create" (exit 1). */
#include <windows.h>
#include <stdio.h>

int main(void) {
  static char block[1 << 20];
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("USERPROFILE", path, MAX_PATH - 16);
  lstrcpyA(path + n, "\\fill.bin");
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (f == INVALID_HANDLE_VALUE) {
    printf("cannot create %s: %lu\n", path, GetLastError());
    return 1;
  }
  memset(block, 'x', sizeof block);
  unsigned long long total = 0;
  for (;;) {
    DWORD written = 0;
    BOOL ok = WriteFile(f, block, sizeof block, &written, NULL);
    total += written;
    if (!ok || written == 0) {  /* a short write first, then the error */
      printf("full after %llu bytes: error %lu\n", total, GetLastError());
      return 3;
    }
  }
}
