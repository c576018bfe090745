// The interpreter's API: a fresh state, a run of the top-level statements,
// and a call of one function from outside the program.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "eval/arithmetic.h"
#include "eval/builtins.h"
#include "eval/code.h"
#include "eval/frames.h"

namespace vesk::eval {

Interpreter::Interpreter(std::shared_ptr<const Code> code, Writer* output)
    : state(std::make_unique<State>()) {
  state->code = std::move(code);
  state->output = output ? output : &state->sink;
  state->top.resize(state->code->topSlots);
  state->slots = state->top.data();
}

Interpreter::~Interpreter() = default;
// The state moves as one heap object, so an output pointing at its own sink stays valid.
Interpreter::Interpreter(Interpreter&& o) noexcept = default;

std::optional<syntax::Diagnostic> Interpreter::Run() {
  State& s = *state;
  if (s.code->topRoutine) {
    try {
      Execute(s, nullptr, nullptr);
    } catch (const syntax::Diagnostic& d) {
      return d;
    }
    return std::nullopt;
  }
  claim(s, StackBytes(*s.code));
  const Node* top = s.code->top;
  try {
    // The top-level statements need room of their own above the calls'
    // guard; on a thread short of it they run on a segment.
    if (uintptr_t(__builtin_frame_address(0)) < s.guard + s.code->topNeed) {
      elsewhere(s, [&] { top->run(s, top); });
    } else {
      top->run(s, top);
    }
  } catch (const syntax::Diagnostic& d) {
    return d;
  }
  return std::nullopt;
}

Value Interpreter::Call(std::string_view name, std::vector<Value> args,
                        std::optional<syntax::Diagnostic>& err) {
  err.reset();
  State& s = *state;
  syntax::Position first{0, 1, 1};
  syntax::Span at{s.code->program->Syntax->Filename, first, first};
  claim(s, StackBytes(*s.code));
  try {
    if (std::optional<Value> v = builtin(at, name, args, *s.output)) return std::move(*v);
    auto it = s.code->byName.find(name);
    if (it == s.code->byName.end()) throw runtimeError(at, "unknown function %s", {name});
    const Function* f = it->second;
    if (args.size() != f->params) throw runtimeError(at, "wrong argument count for %s", {name});
    if (f->routine) return Execute(s, f, args.data());
    std::vector<Value> frame(std::max<size_t>(f->slots, 1));
    std::move(args.begin(), args.end(), frame.begin());
    Value out;
    enter(s, f, frame.data(), at, out);
    return out;
  } catch (const syntax::Diagnostic& d) {
    err = d;
    return Value();
  }
}

Interpreter New(std::shared_ptr<const Code> code, Writer* output) {
  return Interpreter(std::move(code), output);
}

}  // namespace vesk::eval
