// Checked signed 64-bit arithmetic and the making of runtime diagnostics.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "syntax/ast.h"
#include "syntax/source.h"

namespace vesk::eval {

inline constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
inline constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

// Where a fault would be reported, located only when one is: a place of a
// program's text, or a span already located. Code keeps only the places of
// its instructions, as lines and columns for each would outweigh the code.
// Two words, so that it is passed in registers.
class Site {
 public:
  Site(const syntax::Span& span) : text(nullptr), span(&span) {}
  Site(const syntax::Program& text, syntax::Place at) : text(&text), at(at) {}
  operator syntax::Span() const { return text ? text->Locate(at) : *span; }

 private:
  const syntax::Program* text;  // null where span is given
  union {
    const syntax::Span* span;
    syntax::Place at;
  };
};

syntax::Diagnostic runtimeError(const syntax::Span& at, std::string_view format,
                                std::initializer_list<syntax::Arg> args = {});

[[noreturn]] void overflow(const syntax::Span& at);
[[noreturn]] void divisionByZero(const syntax::Span& at);

// The arithmetic operators, checked: overflow and a zero divisor raise at
// `at`. `at` is a Span, or anything that yields one, so that its place is
// looked up only for a fault.
template <class At>
inline int64_t add(const At& at, int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) [[unlikely]] overflow(at);
  return r;
}
template <class At>
inline int64_t sub(const At& at, int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) [[unlikely]] overflow(at);
  return r;
}
template <class At>
inline int64_t mul(const At& at, int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) [[unlikely]] overflow(at);
  return r;
}
// The divisors that need care, 0 and -1, are found by one test: b + 1 is 0
// or 1 as an unsigned number for them alone.
inline bool awkward(int64_t b) { return uint64_t(b) + 1 <= 1; }
template <class At>
inline int64_t div(const At& at, int64_t a, int64_t b) {
  if (awkward(b)) [[unlikely]] {
    if (b == 0) divisionByZero(at);
    if (a == MIN) overflow(at);
    return -a;
  }
  return a / b;
}
// MIN % -1 is 0, not an overflow: the remainder itself always fits.
template <class At>
inline int64_t mod(const At& at, int64_t a, int64_t b) {
  if (awkward(b)) [[unlikely]] {
    if (b == 0) divisionByZero(at);
    return 0;
  }
  return a % b;
}
template <class At>
inline int64_t negate(const At& at, int64_t a) {
  if (a == MIN) [[unlikely]] overflow(at);
  return -a;
}

}  // namespace vesk::eval
