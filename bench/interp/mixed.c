/* Mixed workload: division, remainder, comparisons, locals, nested ifs and
   several functions, with a recursive binary split standing in for a loop.
   Every operand stays non-negative, so C's truncating / and % agree. */
#include <stdio.h>

static long gcd(long a, long b) {
  if (b == 0) {
    return a;
  }
  return gcd(b, a % b);
}

static long digits(long n) {
  if (n < 10) {
    return n;
  }
  return n % 10 + digits(n / 10);
}

static long classify(long n) {
  long r3 = n % 3;
  long r5 = n % 5;
  if (r3 == 0) {
    if (r5 == 0) {
      return 15;
    } else {
      return 3;
    }
  } else if (r5 == 0) {
    return 5;
  } else if (n % 7 == 0 && n % 2 != 0) {
    return 7;
  }
  return 1;
}

static long work(long i) {
  long g = gcd(i * 7 + 3, 1000 + i % 97);
  long d = digits(i * 31);
  long c = classify(i);
  if (g > d) {
    return g - d + c;
  } else if (g >= d / 2 || c <= 3) {
    return d - g + c * 2;
  }
  return -g + d * 3;
}

static long split(long lo, long hi) {
  if (hi - lo == 1) {
    return work(lo);
  }
  long mid = lo + (hi - lo) / 2;
  return (split(lo, mid) + split(mid, hi)) % 1000000007;
}

int main(void) {
  printf("%ld\n", split(0, 1000000));
  return 0;
}
