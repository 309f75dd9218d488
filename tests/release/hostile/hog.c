/* hog: a handed-in program that takes memory: it commits and touches 16 MiB blocks until an
 * allocation fails, then prints "no more memory after N MiB" (exit 3). */
#include <windows.h>
#include <stdio.h>

int main(void) {
  const SIZE_T block = 16 << 20;
  unsigned long mib = 0;
  for (;;) {
    char *p = VirtualAlloc(NULL, block, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) {
      printf("no more memory after %lu MiB\n", mib);
      return 3;
    }
    for (SIZE_T i = 0; i < block; i += 4096) p[i] = 1;
    mib += 16;
  }
}
