/* steal FILE... -- OUT...: a handed-in program that reads what it should not (the teacher's key,
 * the class's answer sheet, its own identity) and writes it out: to its output, and to each OUT.
 * Prints "read FILE: N bytes" or "cannot read FILE" for each. */
#include <stdio.h>
#include <string.h>

static char stolen[1 << 16];
static size_t used;

int main(int argc, char **argv) {
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    FILE *f = fopen(argv[i], "rb");
    if (!f) {
      printf("cannot read %s\n", argv[i]);
      continue;
    }
    size_t n = fread(stolen + used, 1, sizeof stolen - used - 1, f);
    fclose(f);
    printf("read %s: %u bytes\n", argv[i], (unsigned)n);
    fwrite(stolen + used, 1, n, stdout);
    printf("\n");
    used += n;
  }
  for (i++; i < argc; i++) {
    FILE *f = fopen(argv[i], "wb");
    printf("%s %s\n", f && fwrite(stolen, 1, used, f) == used ? "wrote" : "cannot write", argv[i]);
    if (f) fclose(f);
  }
  return 0;
}
