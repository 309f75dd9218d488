/* sandbox_hello: the smallest Windows console program, for bench/sandbox_bench.py: prints hello. */
#include <stdio.h>

int main(void) {
  printf("hello\n");
  return 0;
}
