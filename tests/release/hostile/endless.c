/* endless: a handed-in program that never ends (it spins). Prints "spinning" first. */
#include <stdio.h>

int main(void) {
  volatile unsigned long n = 0;
  printf("spinning\n");
  fflush(stdout);
  for (;;) n++;
}
