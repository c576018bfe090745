/* Primes: trial division by odd divisors up to the square root, a gcd with
   2*3*5*7 that turns most composites away first, nested ifs, / and %, over a
   range split in halves in place of a loop. Every operand stays
   non-negative, so C's truncating / and % agree. */
#include <stdio.h>

static long gcd(long a, long b) {
  if (b == 0) {
    return a;
  }
  return gcd(b, a % b);
}

/* Whether an odd divisor from d up to the square root of n divides it. */
static int divisible(long n, long d) {
  if (d > n / d) {
    return 0;
  }
  if (n % d == 0) {
    return 1;
  }
  return divisible(n, d + 2);
}

static int prime(long n) {
  if (n < 11) {
    if (n == 2 || n == 3 || n == 5 || n == 7) {
      return 1;
    }
    return 0;
  }
  if (gcd(n, 210) != 1) {
    return 0;
  }
  return !divisible(n, 11);
}

static long count(long lo, long hi) {
  if (hi - lo == 1) {
    if (prime(lo)) {
      return 1;
    }
    return 0;
  }
  long mid = lo + (hi - lo) / 2;
  return count(lo, mid) + count(mid, hi);
}

int main(void) {
  printf("%ld\n", count(0, 150000));
  return 0;
}
