// The release build's stack protector at work: a console program built with the release flags
// and linked with the program's own runtime (main/runtime/stack_guard.c), run under Wine by
// stack_guard_test.py.
//   stack_guard_probe guard         prints the guard, in hexadecimal
//   stack_guard_probe write SIZE    writes SIZE bytes into a local array, one at a time
//   stack_guard_probe copy SIZE     copies SIZE bytes into a local array with memcpy, which
//                                   _FORTIFY_SOURCE turns into its checked form
// The last two print "writing SIZE bytes into BUFFER" before and "returned" after. A check that
// fails ends the process with STATUS_STACK_BUFFER_OVERRUN in between. Exit status 2 for a wrong
// command line.
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kBuffer = 16 };  // the size of the local arrays

extern uintptr_t __stack_chk_guard;

static const char kSource[4 * kBuffer] = "the bytes that are copied into the local array";

// The size reaches the functions through a volatile: the compiler can neither see nor bound it.
static volatile size_t size;

// Protected: a local array.
__attribute__((noinline)) static void Write(void) {
  volatile char local[kBuffer];
  for (size_t i = 0; i < size; ++i) {
    local[i] = 'x';
  }
  __asm__ volatile("" : : "r"(local) : "memory");  // the array is used
}

// Protected, and the copy checked against the array's size (__memcpy_chk).
__attribute__((noinline)) static void Copy(void) {
  char local[kBuffer];
  memcpy(local, kSource, size);
  __asm__ volatile("" : : "r"(local) : "memory");
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "guard") == 0) {
    printf("%0*" PRIxPTR "\n", (int)(2 * sizeof __stack_chk_guard), __stack_chk_guard);
    return 0;
  }
  void (*run)(void) = NULL;
  if (argc == 3 && strcmp(argv[1], "write") == 0) {
    run = Write;
  } else if (argc == 3 && strcmp(argv[1], "copy") == 0) {
    run = Copy;
  } else {
    fprintf(stderr, "usage: stack_guard_probe guard | write SIZE | copy SIZE\n");
    return 2;
  }
  size = strtoul(argv[2], NULL, 10);
  printf("writing %u bytes into %u\n", (unsigned)size, (unsigned)kBuffer);
  fflush(stdout);
  run();
  printf("returned\n");
  return 0;
}
