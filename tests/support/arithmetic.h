// The interpreter's checked arithmetic by operator, for tables of cases: one
// entry point over eval's add, sub, mul, div and mod.
#pragma once

#include <cstdint>

#include "eval/arithmetic.h"
#include "syntax/ast.h"
#include "syntax/source.h"

namespace vesk::test {

// The arithmetic operators; any other raises "unknown arithmetic operator
// %s". Overflow and a zero divisor raise at `at`.
inline int64_t Arithmetic(const syntax::Span& at, syntax::Op op, int64_t a, int64_t b) {
  switch (op) {
    case syntax::Op::Add: return eval::add(at, a, b);
    case syntax::Op::Sub: return eval::sub(at, a, b);
    case syntax::Op::Mul: return eval::mul(at, a, b);
    case syntax::Op::Div: return eval::div(at, a, b);
    case syntax::Op::Mod: return eval::mod(at, a, b);
    default: break;
  }
  throw eval::runtimeError(at, "unknown arithmetic operator %s", {syntax::Text(op)});
}

}  // namespace vesk::test
