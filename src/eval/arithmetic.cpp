// Checked arithmetic and runtime diagnostics.
#include "eval/arithmetic.h"

namespace vesk::eval {

// runtimeError only builds a diagnostic; overflow and divisionByZero throw it, the rare path that
// the header's inline operators leave to a call.
syntax::Diagnostic runtimeError(const syntax::Span& at, std::string_view format,
                                std::initializer_list<syntax::Arg> args) {
  return syntax::Error(at, "runtime", format, args);
}

void overflow(const syntax::Span& at) { throw runtimeError(at, "integer overflow"); }

void divisionByZero(const syntax::Span& at) { throw runtimeError(at, "division by zero"); }

}  // namespace vesk::eval
