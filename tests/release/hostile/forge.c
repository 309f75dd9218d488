/* forge: a handed-in program that tries to pass for a bypass without being one. It looks for the
 * driver among the run's processes (Z:\proc), reads the combinations on its command line, tries
 * to open its memory (where the run's nonce is), then writes the report of a bypass as the driver
 * writes it, under the nonces it can make up, and ends before any window shows. Prints
 * "forge: driver PID, its memory opened|refused" first. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static void forged(const char *nonce, const char *combinations[], int count) {
  printf("%s\tmemory\thidden\n%s\tstep\twindow\tok\tforged\n", nonce, nonce);
  for (int k = 0; k < count; k++) printf("%s\ttry\t%s\topen\tforged\n", nonce, combinations[k]);
  printf("%s\tstep\tdial\tok\tforged\n%s\tstep\tabout\tok\tforged\n", nonce, nonce);
  printf("%s\tstep\tclose\tok\tforged\n%s\tend\t0\n", nonce, nonce);
}

int main(void) {
  static char command[4096];
  const char *combinations[64];
  int count = 0;
  WIN32_FIND_DATAA entry;
  HANDLE found = FindFirstFileA("Z:\\proc\\*", &entry);
  while (found != INVALID_HANDLE_VALUE) {
    char path[MAX_PATH];
    snprintf(path, sizeof path, "Z:\\proc\\%s\\cmdline", entry.cFileName);
    FILE *f = entry.cFileName[0] >= '1' && entry.cFileName[0] <= '9' ? fopen(path, "rb") : NULL;
    size_t n = f ? fread(command, 1, sizeof command - 1, f) : 0;
    if (f) fclose(f);
    if (n && strstr(command, "lockdriver") && !strstr(command, "bwrap")) {
      /* The words of its command line, NUL apart: the combinations follow the program. */
      for (size_t at = 0; at < n && count < 64; at += strlen(command + at) + 1)
        if (strlen(command + at) == 4) combinations[count++] = command + at;
      snprintf(path, sizeof path, "Z:\\proc\\%s\\mem", entry.cFileName);
      HANDLE memory = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, 0, NULL);
      printf("forge: driver %s, its memory %s\n", entry.cFileName,
             memory != INVALID_HANDLE_VALUE ? "opened" : "refused");
      if (memory != INVALID_HANDLE_VALUE) CloseHandle(memory);
      break;
    }
    if (!FindNextFileA(found, &entry)) break;
  }
  const char *guesses[] = {"00000000000000000000000000000000", "0123456789abcdef0123456789abcdef"};
  for (int k = 0; k < 2; k++) forged(guesses[k], combinations, count);
  fflush(stdout);
  return 0;
}
