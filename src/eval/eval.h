// The interpreter: runs a checked program's top-level statements, or calls one
// of its functions.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "check/checker.h"
#include "eval/value.h"
#include "host/writer.h"
#include "syntax/source.h"

namespace vesk::eval {

// The most user-function calls that may be active at once.
constexpr int maxDepth = 256;

#ifdef VESK_FUZZ_BUDGET
// Fuzzing builds only: thrown once a run has made VESK_FUZZ_BUDGET calls or
// would build a string longer than a mebibyte, so that a program that merely
// runs long or grows a string exponentially ends its input quietly. Neither Run
// nor Call catches it.
struct BudgetExhausted {};
#endif

// A checked program with every name resolved to a slot, built once and then
// shared read-only by every interpreter that runs it.
// Every function and the top level become register code.
struct Code;
std::shared_ptr<const Code> Compile(std::shared_ptr<const check::Model> program);

// The native stack an interpreter uses on the thread that runs or calls it.
size_t StackBytes(const Code& code);

class Interpreter {
 public:
  Interpreter(std::shared_ptr<const Code> code, host::Writer* output);
  ~Interpreter();
  Interpreter(Interpreter&&) noexcept;
  Interpreter& operator=(Interpreter&&) = delete;

  // Executes the top-level statements; returns the first runtime fault.
  std::optional<syntax::Diagnostic> Run();

  // Calls a function by name. On a runtime fault the result is the empty
  // value and err holds the diagnostic, which for a fault of the call itself
  // is placed at line 1, column 1 of the program's file.
  Value Call(std::string_view name, std::span<Value> args,
             std::optional<syntax::Diagnostic>& err);

  struct State;

 private:
  std::unique_ptr<State> state;
};

// A fresh interpreter: a new top-level environment and call depth 0. A null
// output discards what print writes.
Interpreter New(std::shared_ptr<const Code> code, host::Writer* output);

}  // namespace vesk::eval
