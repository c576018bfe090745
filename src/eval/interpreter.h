// The interpreter: runs a compiled program's top-level statements, or calls
// one of its functions.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "eval/limits.h"
#include "eval/value.h"
#include "host/writer.h"
#include "syntax/source.h"

namespace vesk::eval {

struct Code;
struct State;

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

 private:
  std::unique_ptr<State> state;
};

// A fresh interpreter: a new top-level environment and call depth 0. A null
// output discards what print writes.
Interpreter New(std::shared_ptr<const Code> code, host::Writer* output);

}  // namespace vesk::eval
