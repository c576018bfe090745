// The register machine: the state of one interpreter, and running a routine
// on the thread's register files.
#pragma once

#include <cstdint>
#include <memory>

#include "eval/program.h"
#include "eval/value.h"
#include "host/writer.h"

namespace vesk::eval {

// The state of one interpreter.
struct State {
  std::shared_ptr<const Code> code;
  host::Writer* output;
  host::Discard sink;
#ifdef VESK_FUZZ_BUDGET
  uint64_t calls = 0;
#endif
};

// A state for a new interpreter, and one kept for the next: the thread keeps
// a few, so that a server, which makes an interpreter per request,
// allocates none for it.
std::unique_ptr<State> TakeState();
void KeepState(std::unique_ptr<State> s);

// Runs f's routine on its arguments, or with f null the top level's, and
// returns what it returns.
Value Execute(State& s, const Function* f, Value* args);

// Makes finished code ready to run: each instruction learns where the
// machine runs it, so that a dispatch is one indirect jump.
void Prepare(RegisterCode& r);

}  // namespace vesk::eval
