// The loop that runs register code: a threaded dispatch per instruction, but
// none between an instruction and the call or return fused to it.
#include "eval/machine.h"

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

  // Grows the registers to hold need from fp on; the frames below move with
  // them.
  int64_t* grow(int64_t* fp, size_t need, Frame* top) {
    size_t used = size_t(fp - regs.get());
    size_t grown = std::max(used + need, 2 * size);
    auto next = std::make_unique<int64_t[]>(grown);
    std::copy(regs.get(), regs.get() + size, next.get());
    for (Frame* f = calls + 1; f < top; f++) f->fp = next.get() + (f->fp - regs.get());
    regs = std::move(next);
    size = grown;
    return regs.get() + used;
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
  static constexpr void* labels[] = {
      &&AddRR, &&AddRK, &&SubRR, &&SubRK, &&SubKR, &&MulRR, &&MulRK, &&DivRR, &&DivRK,
      &&DivKR, &&ModRR, &&ModRK, &&ModKR, &&Neg, &&Not, &&Move, &&LoadK,
      &&LtRR, &&LtRK, &&LeRR, &&LeRK, &&GtRR, &&GtRK, &&GeRR, &&GeRK, &&EqRR, &&EqRK,
      &&NeRR, &&NeRK,
      &&JLtRR, &&JLtRK, &&JLeRR, &&JLeRK, &&JGtRR, &&JGtRK, &&JGeRR, &&JGeRK, &&JEqRR,
      &&JEqRK, &&JNeRR, &&JNeRK,
      &&Jump, &&JumpIf, &&JumpIfNot, &&Call, &&Return, &&Exit,
#define CALL_LABEL(op) &&op##Call,
#define RETURN_LABEL(op) &&op##Return,
      VESK_LEADS(CALL_LABEL) VESK_LEADS(RETURN_LABEL) VESK_BRANCHES(RETURN_LABEL)
#undef CALL_LABEL
#undef RETURN_LABEL
  };
  static_assert(sizeof labels / sizeof labels[0] == size_t(Mop::JNeRKReturn) + 1);
  if (!entry) {
    *where = labels;
    return 0;
  }
  // Where the outermost return goes: a call's place whose next instruction
  // leaves with the result.
  static const Ins exits[] = {{labels[size_t(Mop::Call)], Mop::Call},
                              {labels[size_t(Mop::Exit)], Mop::Exit}};

  Stacks& st = stacks;
  if (entry->regs > st.size) st.grow(st.regs.get(), entry->regs, st.calls + 1);
  int64_t* fp = st.regs.get();
  int64_t* end = fp + st.size;
  std::copy(args, args + count, fp);
  int64_t result;
  st.calls[0] = Frame{exits, &result};
  Frame* calls = st.calls + 1;
  // The routine entered runs one deeper than its caller; each call nests one more.
  Frame* const deepest = st.calls + (maxDepth - s->depth);
  const Ins* pc = entry->code.data();

#define NEXT goto*(++pc)->go
#define TAKE         \
  {                  \
    pc = pc->to;     \
    goto* pc->go;    \
  }
#define R(x) fp[pc->x]
// An instruction's work, then a dispatch. A lead has forms that go straight
// on to the Call or Return after it; a branch has one that falls through to
// the Return after it.
#define OP(op, work) \
  op:                \
  work;              \
  NEXT;
#define LEAD(op, work)    \
  OP(op, work)            \
  op##Call : work;        \
  ++pc;                   \
  goto Call;              \
  op##Return : work;      \
  ++pc;                   \
  goto Return;
#define BRANCH(op, cond)         \
  op:                            \
  if (cond) TAKE;                \
  NEXT;                          \
  op##Return : if (cond) TAKE;   \
  ++pc;                          \
  goto Return;

  goto* pc->go;

LEAD(AddRR, R(a) = add(Here{pc}, R(b), R(c)))
LEAD(AddRK, R(a) = add(Here{pc}, R(b), pc->k))
LEAD(SubRR, R(a) = sub(Here{pc}, R(b), R(c)))
LEAD(SubRK, R(a) = sub(Here{pc}, R(b), pc->k))
OP(SubKR, R(a) = sub(Here{pc}, pc->k, R(c)))
LEAD(MulRR, R(a) = mul(Here{pc}, R(b), R(c)))
LEAD(MulRK, R(a) = mul(Here{pc}, R(b), pc->k))
OP(DivRR, R(a) = div(Here{pc}, R(b), R(c)))
OP(DivRK, R(a) = div(Here{pc}, R(b), pc->k))
OP(DivKR, R(a) = div(Here{pc}, pc->k, R(c)))
OP(ModRR, R(a) = mod(Here{pc}, R(b), R(c)))
OP(ModRK, R(a) = mod(Here{pc}, R(b), pc->k))
OP(ModKR, R(a) = mod(Here{pc}, pc->k, R(c)))
OP(Neg, R(a) = negate(Here{pc}, R(b)))
OP(Not, R(a) = !R(b))
LEAD(Move, R(a) = R(b))
LEAD(LoadK, R(a) = pc->k)
OP(LtRR, R(a) = R(b) < R(c))
OP(LtRK, R(a) = R(b) < pc->k)
OP(LeRR, R(a) = R(b) <= R(c))
OP(LeRK, R(a) = R(b) <= pc->k)
OP(GtRR, R(a) = R(b) > R(c))
OP(GtRK, R(a) = R(b) > pc->k)
OP(GeRR, R(a) = R(b) >= R(c))
OP(GeRK, R(a) = R(b) >= pc->k)
OP(EqRR, R(a) = R(b) == R(c))
OP(EqRK, R(a) = R(b) == pc->k)
OP(NeRR, R(a) = R(b) != R(c))
OP(NeRK, R(a) = R(b) != pc->k)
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
  if (fp + pc->c > end) [[unlikely]] {
    fp = st.grow(fp, pc->c, calls);
    end = st.regs.get() + st.size;
  }
  *calls++ = Frame{pc, fp};
  fp += pc->b;
  pc = pc->to;
  goto* pc->go;
}
Return: {
  int64_t v = R(a);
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
