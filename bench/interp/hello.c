/* Start-up cost: the smallest program that prints. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
