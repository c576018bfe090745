/* String workload: concatenation, number to text and string equality, each
   string a fresh heap copy freed when no longer needed, as the interpreters do. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *copy(const char *s) {
  size_t n = strlen(s) + 1;
  char *r = malloc(n);
  memcpy(r, s, n);
  return r;
}

/* Frees both operands: each is a temporary of the expression. */
static char *concat(char *a, char *b) {
  size_t na = strlen(a), nb = strlen(b);
  char *r = malloc(na + nb + 1);
  memcpy(r, a, na);
  memcpy(r + na, b, nb + 1);
  free(a);
  free(b);
  return r;
}

static char *to_string(long i) {
  char buf[24];
  snprintf(buf, sizeof buf, "%ld", i);
  return copy(buf);
}

static char *label(long i) {
  if (i % 15 == 0) {
    return copy("FizzBuzz");
  }
  if (i % 3 == 0) {
    return copy("Fizz");
  }
  if (i % 5 == 0) {
    return copy("Buzz");
  }
  return to_string(i);
}

/* The labels of lo..hi-1, each followed by a comma, built by halving. */
static char *halves(long lo, long hi) {
  if (hi - lo == 1) {
    return concat(label(lo), copy(","));
  }
  long mid = lo + (hi - lo) / 2;
  return concat(halves(lo, mid), halves(mid, hi));
}

/* The same text built one label at a time; the call depth is hi - lo. */
static char *linear(long lo, long hi) {
  if (lo == hi) {
    return copy("");
  }
  return concat(concat(label(lo), copy(",")), linear(lo + 1, hi));
}

static long score(long i) {
  char *s = label(i);
  long r = 0;
  if (strcmp(s, "FizzBuzz") == 0) {
    r = 4;
  } else if (strcmp(s, "Fizz") == 0) {
    r = 2;
  } else if (strcmp(s, "Buzz") == 0) {
    r = 3;
  } else {
    char *t = to_string(i);
    if (strcmp(s, t) == 0) {
      r = 1;
    }
    free(t);
  }
  free(s);
  return r;
}

static long scores(long lo, long hi) {
  if (hi - lo == 1) {
    return score(lo);
  }
  long mid = lo + (hi - lo) / 2;
  return scores(lo, mid) + scores(mid, hi);
}

/* Blocks of at most 64 numbers keep linear's depth small. */
static long blocks(long lo, long hi) {
  if (hi - lo <= 64) {
    char *a = halves(lo, hi), *b = linear(lo, hi);
    int same = strcmp(a, b) == 0;
    free(a);
    free(b);
    if (same) {
      return 1000 + scores(lo, hi);
    }
    return scores(lo, hi);
  }
  long mid = lo + (hi - lo) / 2;
  return blocks(lo, mid) + blocks(mid, hi);
}

int main(void) {
  char *h = halves(1, 16);
  puts(h);
  free(h);
  printf("%ld\n", blocks(1, 500001));
  return 0;
}
