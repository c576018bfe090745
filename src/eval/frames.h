// Entering and leaving a call: frames, the stack bound, and the hand-over
// of a run too deep for its thread to the next segment.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "eval/arithmetic.h"
#include "eval/code.h"

namespace vesk::eval {

// Internal to each unit that includes it, as when one unit held it all: the
// hot routines keep the inlining they were tuned with.
namespace {

// The constructed values of an alloca'd frame, destroyed on every way out.
struct frameGuard {
  Value* frame;
  uint32_t size;
  bool trivial;  // only integers and truth values: nothing to release
  ~frameGuard() {
    if (trivial) return;
    for (uint32_t i = 0; i < size; i++) frame[i].~Value();
  }
};

// The frame and result slot of the calling function, put back on every way
// out of a call.
struct restore {
  State& s;
  Value* slots;
  Value* result;
  ~restore() {
    s.slots = slots;
    s.result = result;
    s.depth--;
  }
};

inline void into(State& s, const Node* n, Value& out) {
  switch (n->cls) {
    case Class::Int: out = Value::Int(n->asInt(s, n)); break;
    case Class::Bool: out = Value::Bool(n->asBool(s, n)); break;
    case Class::Any: n->asAny(s, n, out); break;
  }
}

inline Value value(State& s, const Node* n) {
  Value v;
  n->asAny(s, n, v);
  return v;
}

inline void arguments(State& s, const Node* n, Value* out) {
  for (uint32_t i = 0; i < n->count; i++) into(s, n->list[i], out[i]);
}

[[noreturn]] inline void tooDeep(const syntax::Span& at) {
  throw runtimeError(at, "call depth exceeds 256 active functions");
}

// Runs the statements of a function body until one returns.
inline bool body(State& s, const Node* b) {
  if (b->op != Opcode::Block) return b->run(s, b);
  for (uint32_t i = 0; i < b->count; i++) {
    const Node* st = b->list[i];
    if (st->run(s, st)) return true;
  }
  return false;
}

// Besides what a run may use, a thread's stack holds its thread-local data
// (most of a megabyte under the sanitizers) and its start and, below the
// run, room for a builtin, the throw of a fault and a sanitizer's report.
#if defined(VESK_SANITIZED)
constexpr size_t threadReserve = size_t(2304) << 10;
#else
constexpr size_t threadReserve = size_t(320) << 10;
#endif

inline bool stackShort(const State& s) { return uintptr_t(__builtin_frame_address(0)) < s.guard; }

inline void setLow(State& s, uintptr_t low) {
  s.low = low;
  s.guard = low + s.code->callNeed;
}

// Lets the run use the calling thread's stack down to bytes below here.
inline void claim(State& s, size_t bytes) {
  auto sp = uintptr_t(__builtin_frame_address(0));
  setLow(s, std::max(stackLow(), sp > bytes ? sp - bytes : 0));
}

// Runs fn on the next segment, the rest of the run continuing there until fn
// returns; a fault thrown there is rethrown here. Each thread's part of the
// run stays bounded, however deep the run goes.
template <class Fn>
__attribute__((noinline)) void elsewhere(State& s, Fn fn) {
  size_t bytes = StackBytes(*s.code);
  if (s.segmentsInUse == s.segments.size()) {
    s.segments.push_back(std::make_unique<Segment>(bytes + threadReserve));
  }
  Segment& next = *s.segments[s.segmentsInUse];
  struct back {
    State& s;
    uintptr_t low;
    ~back() {
      s.segmentsInUse--;
      setLow(s, low);
    }
  } guard{s, s.low};
  s.segmentsInUse++;
  next.run([&] {
    claim(s, bytes);
    // A segment that could not hold one call would hand it on for ever.
    if (stackShort(s)) throw std::runtime_error("no stack for a new thread of the interpreter");
    fn();
  });
}

// Runs f's body in frame. out is empty on entry; a return fills it. Inlined
// into call, so that a call still costs one native frame.
__attribute__((always_inline)) inline void enter(State& s, const Function* f, Value* frame,
                                                 const syntax::Span& at, Value& out) {
  if (s.depth >= maxDepth) [[unlikely]] tooDeep(at);
  if (stackShort(s)) [[unlikely]] {
    return elsewhere(s, [&] { enter(s, f, frame, at, out); });
  }
#ifdef VESK_FUZZ_BUDGET
  if (++s.calls > VESK_FUZZ_BUDGET) throw BudgetExhausted{};
#endif
  restore r{s, s.slots, s.result};
  s.slots = frame;
  s.result = &out;
  s.depth++;
  if (!body(s, f->body)) out = Value::Void();
}

}  // namespace

}  // namespace vesk::eval
