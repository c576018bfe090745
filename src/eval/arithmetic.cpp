// Checked arithmetic and runtime diagnostics.
#include "eval/arithmetic.h"

namespace vesk::eval {

// Only builds the diagnostic, tagged "runtime"; the caller must throw it.
syntax::Diagnostic runtimeError(const syntax::Span& at, std::string_view format,
                                std::initializer_list<syntax::Arg> args) {
  return syntax::Error(at, "runtime", format, args);
}

// Has to throw and never return: add, sub and mul would otherwise go on to return the wrapped
// result.
void overflow(const syntax::Span& at) { throw runtimeError(at, "integer overflow"); }

void divisionByZero(const syntax::Span& at) { throw runtimeError(at, "division by zero"); }

int64_t arithmetic(const syntax::Span& at, syntax::Op op, int64_t a, int64_t b) {
  switch (op) {
    case syntax::Op::Add: return add(at, a, b);
    case syntax::Op::Sub: return sub(at, a, b);
    case syntax::Op::Mul: return mul(at, a, b);
    case syntax::Op::Div: return div(at, a, b);
    case syntax::Op::Mod: return mod(at, a, b);
    // Listed one by one rather than under a default, so that compiler switch warnings can point
    // out an operator added later but not handled here.
    case syntax::Op::Coalesce:
    case syntax::Op::Or:
    case syntax::Op::And:
    case syntax::Op::Eq:
    case syntax::Op::NotEq:
    case syntax::Op::Less:
    case syntax::Op::LessEq:
    case syntax::Op::Greater:
    case syntax::Op::GreaterEq:
    case syntax::Op::Not:
      break;
  }
  // Reached by the operators that break above and by any value matching no case, so no path ends
  // without a result.
  throw runtimeError(at, "unknown arithmetic operator %s", {syntax::Text(op)});
}

}  // namespace vesk::eval
