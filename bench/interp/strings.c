/* String workload: concatenation, number to text and string equality. Each
   string is a fresh heap copy that carries its length, freed when no longer
   needed, as the interpreters' strings are. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  size_t n;
  char s[];
} str;

static str *make(const char *s, size_t n) {
  str *r = malloc(sizeof(str) + n + 1);
  r->n = n;
  memcpy(r->s, s, n);
  r->s[n] = 0;
  return r;
}

/* Frees both operands: each is a temporary of the expression. */
static str *concat(str *a, str *b) {
  str *r = malloc(sizeof(str) + a->n + b->n + 1);
  r->n = a->n + b->n;
  memcpy(r->s, a->s, a->n);
  memcpy(r->s + a->n, b->s, b->n + 1);
  free(a);
  free(b);
  return r;
}

static int equal(const str *a, const str *b) {
  return a->n == b->n && memcmp(a->s, b->s, a->n) == 0;
}

static int is(const str *a, const char *lit, size_t n) {
  return a->n == n && memcmp(a->s, lit, n) == 0;
}

static str *to_string(long i) {
  char buf[24];
  int n = snprintf(buf, sizeof buf, "%ld", i);
  return make(buf, (size_t)n);
}

static str *label(long i) {
  if (i % 15 == 0) {
    return make("FizzBuzz", 8);
  }
  if (i % 3 == 0) {
    return make("Fizz", 4);
  }
  if (i % 5 == 0) {
    return make("Buzz", 4);
  }
  return to_string(i);
}

/* The labels of lo..hi-1, each followed by a comma, built by halving. */
static str *halves(long lo, long hi) {
  if (hi - lo == 1) {
    return concat(label(lo), make(",", 1));
  }
  long mid = lo + (hi - lo) / 2;
  return concat(halves(lo, mid), halves(mid, hi));
}

/* The same text built one label at a time; the call depth is hi - lo. */
static str *linear(long lo, long hi) {
  if (lo == hi) {
    return make("", 0);
  }
  return concat(concat(label(lo), make(",", 1)), linear(lo + 1, hi));
}

static long score(long i) {
  str *s = label(i);
  long r = 0;
  if (is(s, "FizzBuzz", 8)) {
    r = 4;
  } else if (is(s, "Fizz", 4)) {
    r = 2;
  } else if (is(s, "Buzz", 4)) {
    r = 3;
  } else {
    str *t = to_string(i);
    if (equal(s, t)) {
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
    str *a = halves(lo, hi), *b = linear(lo, hi);
    int same = equal(a, b);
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
  str *h = halves(1, 16);
  puts(h->s);
  free(h);
  printf("%ld\n", blocks(1, 500001));
  return 0;
}
