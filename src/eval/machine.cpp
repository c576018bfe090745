// The loop that runs register code: a threaded dispatch per instruction, but
// none between an instruction and the call or return fused to it.
#include "eval/machine.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "eval/arithmetic.h"
#include "eval/code.h"
#include "eval/frames.h"

namespace vesk::eval {

namespace {

// Where a call returns to: the call instruction and the caller's frame.
struct Frame {
  const Ins* pc;
  int64_t* fp;
};

// The registers and calls of the machine on this thread. Plain code calls
// nothing else, so one run never starts another on its thread and both
// arrays are reused from run to run.
struct Stacks {
  std::unique_ptr<int64_t[]> regs;
  size_t size = 0;
  // Below the outermost frame, one that leaves the machine.
  Frame calls[maxDepth + 1];

  // Room for a whole run, made before it starts, when nothing is live.
  int64_t* reserve(size_t need) {
    if (need > size) {
      regs = std::make_unique<int64_t[]>(need);
      size = need;
    }
    return regs.get();
  }
};

thread_local Stacks stacks;

// An instruction's place, looked up only when it faults.
struct Here {
  const Ins* pc;
  operator const syntax::Span&() const { return *pc->at; }
};

// Runs entry on args; or, with no entry, only gives out where it runs each
// instruction.
int64_t run(State* s, const RegisterCode* entry, const int64_t* args, uint32_t count,
            const void* const** where) {
#define LABELS_None(name)
#define LABELS_Lead(name) &&name##Call, &&name##Return,
#define LABELS_Branch(name) &&name##Return,
#define LABEL_ROW(name, does, form, result, fuse) &&name, LABELS_##fuse(name)
  static constexpr void* labels[] = {VESK_INSTRUCTIONS(LABEL_ROW)};
#undef LABELS_None
#undef LABELS_Lead
#undef LABELS_Branch
#undef LABEL_ROW
  static_assert(std::size(labels) == std::size(mops));
  if (!entry) {
    *where = labels;
    return 0;
  }
  // Where the outermost return goes: a call's place whose next instruction
  // leaves with the result.
  static const Ins exits[] = {{labels[size_t(Mop::Call)], Mop::Call},
                              {labels[size_t(Mop::Exit)], Mop::Exit}};

  Stacks& st = stacks;
  int64_t* fp = st.reserve(entry->reserve);
  std::copy(args, args + count, fp);
  int64_t result;
  st.calls[0] = Frame{exits, &result};
  Frame* calls = st.calls + 1;
  // The routine entered runs one deeper than its caller; each call nests one more.
  Frame* const deepest = st.calls + (maxDepth - s->depth);
  const Ins* pc = entry->code.data();
  int64_t v;  // a value on its way back to the caller

#define NEXT goto*(++pc)->go
#define TAKE         \
  {                  \
    pc = pc->to;     \
    goto* pc->go;    \
  }
#define R(x) fp[pc->x]
// An instruction sets register a to its value, then dispatches. A lead has
// forms that go straight on to the Call after it, or return the value at
// once where a Return of it follows; a branch has a form that falls through
// to the Return after it.
#define OP(op, value) \
  op:                 \
  R(a) = value;       \
  NEXT;
#define LEAD(op, value)         \
  OP(op, value)                 \
  op##Call : R(a) = value;      \
  ++pc;                         \
  goto Call;                    \
  op##Return : v = value;       \
  goto leave;
#define BRANCH(op, cond)        \
  op:                           \
  if (cond) TAKE;               \
  NEXT;                         \
  op##Return : if (cond) TAKE;  \
  v = fp[pc[1].a];              \
  goto leave;

  goto* pc->go;

LEAD(AddRR, add(Here{pc}, R(b), R(c)))
LEAD(AddRK, add(Here{pc}, R(b), pc->k))
LEAD(SubRR, sub(Here{pc}, R(b), R(c)))
LEAD(SubRK, sub(Here{pc}, R(b), pc->k))
OP(SubKR, sub(Here{pc}, pc->k, R(c)))
LEAD(MulRR, mul(Here{pc}, R(b), R(c)))
LEAD(MulRK, mul(Here{pc}, R(b), pc->k))
OP(DivRR, div(Here{pc}, R(b), R(c)))
OP(DivRK, div(Here{pc}, R(b), pc->k))
OP(DivKR, div(Here{pc}, pc->k, R(c)))
OP(ModRR, mod(Here{pc}, R(b), R(c)))
OP(ModRK, mod(Here{pc}, R(b), pc->k))
OP(ModKR, mod(Here{pc}, pc->k, R(c)))
OP(Neg, negate(Here{pc}, R(b)))
OP(Not, !R(b))
LEAD(Move, R(b))
LEAD(LoadK, pc->k)
OP(LtRR, R(b) < R(c))
OP(LtRK, R(b) < pc->k)
OP(LeRR, R(b) <= R(c))
OP(LeRK, R(b) <= pc->k)
OP(GtRR, R(b) > R(c))
OP(GtRK, R(b) > pc->k)
OP(GeRR, R(b) >= R(c))
OP(GeRK, R(b) >= pc->k)
OP(EqRR, R(b) == R(c))
OP(EqRK, R(b) == pc->k)
OP(NeRR, R(b) != R(c))
OP(NeRK, R(b) != pc->k)
BRANCH(JLtRR, R(b) < R(c))
BRANCH(JLtRK, R(b) < pc->k)
BRANCH(JLeRR, R(b) <= R(c))
BRANCH(JLeRK, R(b) <= pc->k)
BRANCH(JGtRR, R(b) > R(c))
BRANCH(JGtRK, R(b) > pc->k)
BRANCH(JGeRR, R(b) >= R(c))
BRANCH(JGeRK, R(b) >= pc->k)
BRANCH(JEqRR, R(b) == R(c))
BRANCH(JEqRK, R(b) == pc->k)
BRANCH(JNeRR, R(b) != R(c))
BRANCH(JNeRK, R(b) != pc->k)
Jump: TAKE;
JumpIf: if (R(b) != 0) TAKE; NEXT;
JumpIfNot: if (R(b) == 0) TAKE; NEXT;
Call: {
  if (calls == deepest) [[unlikely]] tooDeep(*pc->at);
#ifdef VESK_FUZZ_BUDGET
  if (++s->calls > VESK_FUZZ_BUDGET) throw BudgetExhausted{};
#endif
  *calls++ = Frame{pc, fp};
  fp += pc->b;
  pc = pc->to;
  goto* pc->go;
}
Return:
  v = R(a);
leave: {
  Frame back = *--calls;
  fp = back.fp;
  pc = back.pc;
  R(a) = v;
  NEXT;
}
Exit:
  return result;
#undef NEXT
#undef TAKE
#undef R
#undef OP
#undef LEAD
#undef BRANCH
}

}  // namespace

int64_t Execute(State& s, const RegisterCode* entry, const int64_t* args, uint32_t count,
                const syntax::Span& at) {
  if (s.depth >= maxDepth) [[unlikely]] tooDeep(at);
#ifdef VESK_FUZZ_BUDGET
  if (++s.calls > VESK_FUZZ_BUDGET) throw BudgetExhausted{};
#endif
  return run(&s, entry, args, count, nullptr);
}

void Prepare(RegisterCode& r) {
  const void* const* labels;
  run(nullptr, nullptr, nullptr, 0, &labels);
  for (Ins& i : r.code) i.go = labels[size_t(i.op)];
}

}  // namespace vesk::eval
