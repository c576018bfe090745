// The loop that runs register code, one threaded dispatch per instruction.
#include "eval/machine.h"

#include <memory>

#include "eval/arithmetic.h"
#include "eval/code.h"
#include "eval/frames.h"

namespace vesk::eval {

namespace {

// Where a call returns to: the caller's next instruction and frame.
struct Frame {
  const Ins* pc;
  size_t fp;
};

// The registers and calls of the machine on this thread. Plain code calls
// nothing else, so one run never starts another on its thread and both
// arrays are reused from run to run.
struct Stacks {
  std::unique_ptr<int64_t[]> regs;
  size_t size = 0;
  Frame calls[maxDepth + 1];

  int64_t* reserve(size_t need) {
    if (need <= size) return regs.get();
    size_t grown = std::max(need, 2 * size);
    auto next = std::make_unique<int64_t[]>(grown);
    std::copy(regs.get(), regs.get() + size, next.get());
    regs = std::move(next);
    size = grown;
    return regs.get();
  }
};

thread_local Stacks stacks;

}  // namespace

int64_t Execute(State& s, const RegisterCode* entry, const int64_t* args, uint32_t count,
                const syntax::Span& at) {
  if (s.depth >= maxDepth) [[unlikely]] tooDeep(at);
#ifdef VESK_FUZZ_BUDGET
  if (++s.calls > VESK_FUZZ_BUDGET) throw BudgetExhausted{};
#endif
  // The depth lives in a register while the machine runs; every way out
  // leaves it as it was on entry.
  struct restore {
    State& s;
    int depth;
    ~restore() { s.depth = depth; }
  } r{s, s.depth};
  int depth = s.depth + 1;

  static constexpr void* labels[] = {
      &&AddRR, &&AddRK, &&SubRR, &&SubRK, &&SubKR, &&MulRR, &&MulRK, &&DivRR, &&DivRK,
      &&DivKR, &&ModRR, &&ModRK, &&ModKR, &&Neg, &&Not, &&Move, &&LoadK,
      &&LtRR, &&LtRK, &&LeRR, &&LeRK, &&GtRR, &&GtRK, &&GeRR, &&GeRK, &&EqRR, &&EqRK,
      &&NeRR, &&NeRK,
      &&JLtRR, &&JLtRK, &&JLeRR, &&JLeRK, &&JGtRR, &&JGtRK, &&JGeRR, &&JGeRK, &&JEqRR,
      &&JEqRK, &&JNeRR, &&JNeRK,
      &&Jump, &&JumpIf, &&JumpIfNot, &&Call, &&Return,
  };
  static_assert(sizeof labels / sizeof labels[0] == size_t(Mop::Return) + 1);

  Stacks& st = stacks;
  int64_t* base = st.reserve(entry->regs);
  std::copy(args, args + count, base);
  int64_t* fp = base;
  const Ins* pc = entry->code.data();
  Frame* const bottom = st.calls;
  Frame* calls = bottom;
  size_t size = st.size;

#define NEXT goto* labels[size_t((++pc)->op)]
#define JUMP(cond)                  \
  if (cond) {                       \
    pc += int32_t(pc->a);           \
    goto* labels[size_t(pc->op)];   \
  }                                 \
  NEXT
#define R(x) fp[pc->x]

  goto* labels[size_t(pc->op)];

AddRR: R(a) = add(*pc->at, R(b), R(c)); NEXT;
AddRK: R(a) = add(*pc->at, R(b), pc->k); NEXT;
SubRR: R(a) = sub(*pc->at, R(b), R(c)); NEXT;
SubRK: R(a) = sub(*pc->at, R(b), pc->k); NEXT;
SubKR: R(a) = sub(*pc->at, pc->k, R(c)); NEXT;
MulRR: R(a) = mul(*pc->at, R(b), R(c)); NEXT;
MulRK: R(a) = mul(*pc->at, R(b), pc->k); NEXT;
DivRR: R(a) = div(*pc->at, R(b), R(c)); NEXT;
DivRK: R(a) = div(*pc->at, R(b), pc->k); NEXT;
DivKR: R(a) = div(*pc->at, pc->k, R(c)); NEXT;
ModRR: R(a) = mod(*pc->at, R(b), R(c)); NEXT;
ModRK: R(a) = mod(*pc->at, R(b), pc->k); NEXT;
ModKR: R(a) = mod(*pc->at, pc->k, R(c)); NEXT;
Neg: R(a) = negate(*pc->at, R(b)); NEXT;
Not: R(a) = !R(b); NEXT;
Move: R(a) = R(b); NEXT;
LoadK: R(a) = pc->k; NEXT;
LtRR: R(a) = R(b) < R(c); NEXT;
LtRK: R(a) = R(b) < pc->k; NEXT;
LeRR: R(a) = R(b) <= R(c); NEXT;
LeRK: R(a) = R(b) <= pc->k; NEXT;
GtRR: R(a) = R(b) > R(c); NEXT;
GtRK: R(a) = R(b) > pc->k; NEXT;
GeRR: R(a) = R(b) >= R(c); NEXT;
GeRK: R(a) = R(b) >= pc->k; NEXT;
EqRR: R(a) = R(b) == R(c); NEXT;
EqRK: R(a) = R(b) == pc->k; NEXT;
NeRR: R(a) = R(b) != R(c); NEXT;
NeRK: R(a) = R(b) != pc->k; NEXT;
JLtRR: JUMP(R(b) < R(c));
JLtRK: JUMP(R(b) < pc->k);
JLeRR: JUMP(R(b) <= R(c));
JLeRK: JUMP(R(b) <= pc->k);
JGtRR: JUMP(R(b) > R(c));
JGtRK: JUMP(R(b) > pc->k);
JGeRR: JUMP(R(b) >= R(c));
JGeRK: JUMP(R(b) >= pc->k);
JEqRR: JUMP(R(b) == R(c));
JEqRK: JUMP(R(b) == pc->k);
JNeRR: JUMP(R(b) != R(c));
JNeRK: JUMP(R(b) != pc->k);
Jump: JUMP(true);
JumpIf: JUMP(R(b) != 0);
JumpIfNot: JUMP(R(b) == 0);
Call: {
  if (depth >= maxDepth) [[unlikely]] tooDeep(*pc->at);
#ifdef VESK_FUZZ_BUDGET
  if (++s.calls > VESK_FUZZ_BUDGET) throw BudgetExhausted{};
#endif
  depth++;
  const RegisterCode* callee = pc->fn;
  size_t at = size_t(fp - base);
  size_t next = at + pc->b;
  if (next + callee->regs > size) [[unlikely]] {
    base = st.reserve(next + callee->regs);
    size = st.size;
  }
  *calls++ = Frame{pc, at};
  fp = base + next;
  pc = callee->code.data();
  goto* labels[size_t(pc->op)];
}
Return: {
  int64_t v = R(a);
  depth--;
  if (calls == bottom) return v;
  Frame back = *--calls;
  fp = base + back.fp;
  pc = back.pc;
  R(a) = v;
  NEXT;
}
#undef NEXT
#undef JUMP
#undef R
}

}  // namespace vesk::eval
