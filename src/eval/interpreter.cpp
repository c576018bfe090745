// The interpreter's API: a fresh state, a run of the top-level statements,
// and a call of one function from outside the program.
#include "eval/interpreter.h"

#include <memory>
#include <optional>
#include <string_view>

#include "eval/arithmetic.h"
#include "eval/builtins.h"
#include "eval/machine.h"
#include "eval/program.h"

namespace vesk::eval {

Interpreter::Interpreter(std::shared_ptr<const Code> code, host::Writer* output) : state(TakeState()) {
  state->code = std::move(code);
  state->output = output ? output : &state->sink;
}

Interpreter::~Interpreter() {
  if (state) KeepState(std::move(state));
}
// The state moves as one heap object, so an output pointing at its own sink stays valid.
Interpreter::Interpreter(Interpreter&& o) noexcept = default;

std::optional<syntax::Diagnostic> Interpreter::Run() {
  try {
    Execute(*state, nullptr, nullptr);
  } catch (const syntax::Diagnostic& d) {
    return d;
  }
  return std::nullopt;
}

Value Interpreter::Call(std::string_view name, std::span<Value> args,
                        std::optional<syntax::Diagnostic>& err) {
  err.reset();
  State& s = *state;
  syntax::Position first{0, 1, 1};
  syntax::Span at{s.code->program->Syntax->Filename, first, first};
  try {
    if (std::optional<Value> v = builtin(at, name, args, *s.output)) return std::move(*v);
    auto it = s.code->byName.find(name);
    if (it == s.code->byName.end()) throw runtimeError(at, "unknown function %s", {name});
    const Function* f = it->second;
    if (args.size() != f->params) throw runtimeError(at, "wrong argument count for %s", {name});
    return Execute(s, f, args.data());
  } catch (const syntax::Diagnostic& d) {
    err = d;
    return Value();
  }
}

Interpreter New(std::shared_ptr<const Code> code, host::Writer* output) {
  return Interpreter(std::move(code), output);
}

}  // namespace vesk::eval
