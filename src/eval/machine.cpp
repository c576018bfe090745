// The loop that runs register code: a threaded dispatch per instruction, but
// none between an instruction and the call or return fused to it.
#include "eval/machine.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "eval/arithmetic.h"
#include "eval/builtins.h"
#include "eval/instructions.h"
#include "eval/limits.h"
#include "eval/program.h"

namespace vesk::eval {

namespace {

// Where a call returns to: the call instruction and the caller's r frame.
// The caller's v frame is found from the call's c, where it moved.
struct Frame {
  const Ins* pc;
  int64_t* fp;
};

// The registers and calls of the machine on this thread, reused from run
// to run: one run never starts another on its thread. Between runs every v
// register is empty. With them, the states of interpreters gone from the
// thread, kept for the next ones.
struct Stacks {
  static constexpr size_t spares = 8;
  std::vector<std::unique_ptr<State>> spare;
  int64_t* regs = nullptr;
  size_t size = 0;
  Value* values = nullptr;
  size_t vsize = 0;
  // The text of the program running, where a fault is located.
  const syntax::Program* text = nullptr;
  // Below the outermost frame, one that leaves the machine.
  Frame calls[maxDepth + 2];

  // Room for a whole run, made before it starts. r registers need no
  // clearing: a routine writes each before it reads it. v registers start
  // empty; a large file is asked for zeroed (empty values), so that the
  // system maps only the pages a run touches.
  static constexpr size_t large = size_t(256) << 10;
  void reserve(size_t need, size_t vneed) {
    if (need > size) {
      ::operator delete(regs);
      regs = static_cast<int64_t*>(::operator new(sizeof(int64_t) * need));
      size = need;
    }
    if (vneed > vsize) {
      releaseValues();
      if (sizeof(Value) * vneed >= large) {
        values = static_cast<Value*>(std::calloc(vneed, sizeof(Value)));
        if (!values) throw std::bad_alloc();
      } else {
        values = static_cast<Value*>(::operator new(sizeof(Value) * vneed));
        std::uninitialized_default_construct_n(values, vneed);
      }
      vsize = vneed;
    }
  }
  // Between runs every v register is empty: nothing to destroy.
  void releaseValues() {
    if (sizeof(Value) * vsize >= large) std::free(values);
    else ::operator delete(values);
    values = nullptr;
    vsize = 0;
  }
  ~Stacks() {
    ::operator delete(regs);
    releaseValues();
  }
};

thread_local Stacks stacks;

// An instruction's place, looked up only when it faults: the arithmetic
// raises its faults through the overloads below, which take the place alone.
struct Here {
  const Ins* pc;
  operator syntax::Place() const { return pc->at; }
};

syntax::Span locate(syntax::Place at) { return stacks.text->Locate(at); }
[[noreturn]] void overflow(syntax::Place at) { eval::overflow(locate(at)); }
[[noreturn]] void divisionByZero(syntax::Place at) { eval::divisionByZero(locate(at)); }
[[noreturn]] void tooDeep(syntax::Place at) {
  throw runtimeError(locate(at), "call depth exceeds 256 active functions");
}

// Only concatenation can grow a string faster than the program is long.
inline void budgetText([[maybe_unused]] size_t bytes) {
#ifdef VESK_FUZZ_BUDGET
  if (bytes > (size_t(1) << 20)) throw BudgetExhausted{};
#endif
}

__attribute__((always_inline)) inline bool equal(const Value& l, const Value& r) {
  if (l.kind != r.kind) return false;
  switch (l.kind) {
    case Kind::Null: return true;
    case Kind::Int: return l.integer() == r.integer();
    case Kind::Bool: return l.boolean() == r.boolean();
    case Kind::String: return l.text() == r.text();
    case Kind::None:
    case Kind::Void:
    case Kind::Request:
    case Kind::Response:
      break;
  }
  return false;
}

// Whether v is the string constant k: a null or other kind is no text.
inline bool isText(const Value& v, int64_t k) {
  return v.kind == Kind::String && v.text() == reinterpret_cast<const StringObject*>(k)->view();
}

void clear(Value* from, Value* to) {
  for (Value* v = from; v < to; v++) v->drop();
}

// left + right into out, growing left's string in place when only left holds it.
void append(Value& out, Value&& left, std::string_view right) {
  Value l = std::move(left);
  budgetText(l.text().size() + right.size());
  if (!l.isInline() && static_cast<StringObject*>(l.object())->refs == 1) {
    // l keeps the string until it has grown: a failed growth leaves it
    // where l's destructor frees it.
    StringObject* grown = StringObject::Append(static_cast<StringObject*>(l.object()), right);
    l.forget();
    out = Value::Adopt(grown);
    return;
  }
  out = Joined(l.text(), right);
}

// Where the machine runs each instruction: the first handler's address and
// each one's distance from it.
struct Handlers {
  const char* first;
  const int32_t* offsets;
};

// Runs entry in the frames at fp and vp, the outermost frame at depth
// `depth`; or, with no entry, only gives out where it runs each instruction.
// Its handlers are one loop of computed jumps, so the compiler takes them for
// loop heads and pads them to alignment: a handler that falls into the next
// then runs through the padding, a nop on every return.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("align-loops=1")))
#endif
void run(State* s, const RegisterCode* entry, int64_t* fp, Value* vp, int64_t* result, int depth,
         Handlers* where) {
  // Each handler's distance from the first: a table of addresses would
  // need relocating at every start.
#define AT(label) int32_t(static_cast<char*>(&&label) - static_cast<char*>(&&AddRR))
#define LABELS_None(name)
#define LABELS_Lead(name) AT(name##Call), AT(name##CallBase), AT(name##Return),
#define LABELS_Branch(name) AT(name##Return),
#define LABEL_ROW(name, does, form, result, fuse) AT(name), LABELS_##fuse(name)
  static const int32_t labels[] = {VESK_INSTRUCTIONS(LABEL_ROW)};
#undef LABELS_None
#undef LABELS_Lead
#undef LABELS_Branch
#undef LABEL_ROW
#undef AT
  static_assert(std::size(labels) == std::size(mops));
  if (!entry) {
    *where = {static_cast<const char*>(&&AddRR), labels};
    return;
  }
  // Where the outermost return goes: a call's place whose next instruction
  // leaves with the result, an r result in *result and a v one in vp[0].
  static const Ins exits[] = {{&&Call, Mop::Call}, {&&Exit, Mop::Exit}};

  Stacks& st = stacks;
  st.text = s->code->program->Syntax.get();
  st.calls[0] = Frame{exits, result};
  Frame* calls = st.calls + 1;
  // Each call nests one deeper than its caller.
  Frame* const deepest = st.calls + 1 + (maxDepth - depth);
  const Ins* pc = entry->code.data();
  int64_t v;    // a value on its way back to the caller
  Value held;  // the same for a v register; declared here, as no jump may leave its scope

  try {
#ifdef VESK_FUZZ_BUDGET
#define BUDGET_CALL \
  if (++s->calls > VESK_FUZZ_BUDGET) throw BudgetExhausted {}
#else
#define BUDGET_CALL
#endif
#define NEXT goto*(++pc)->go
#define TAKE         \
  {                  \
    pc = pc->to;     \
    goto* pc->go;    \
  }
#define R(x) fp[pc->x]
#define V(x) vp[pc->x]
// An instruction sets register a to its value, then dispatches. A lead has
// forms that go straight on to the Call after it, or return the value at
// once where a Return of it follows; a branch has a form that falls through
// to the Return after it. A lead's CallBase form answers the callee's
// opening `if p < k { return p; }` here, p being the argument it computes;
// it is written out in each lead, as a shared tail would cost a jump.
#define OP(op, value) \
  op:                 \
  R(a) = value;       \
  NEXT;
#define LEAD(op, value)                                    \
  OP(op, value)                                            \
  op##Call : R(a) = value;                                 \
  ++pc;                                                    \
  goto Call;                                               \
  op##CallBase : {                                         \
    int64_t* arg = &R(a);                                  \
    v = value;                                             \
    ++pc;                                                  \
    if (calls == deepest) [[unlikely]] tooDeep(Here{pc});  \
    BUDGET_CALL;                                           \
    if (v < pc->k) {                                       \
      R(a) = v;                                            \
      NEXT;                                                \
    }                                                      \
    *arg = v;                                              \
    *calls++ = Frame{pc, fp};                              \
    fp += pc->b;                                           \
    pc = pc->to->to;                                       \
    goto* pc->go;                                          \
  }                                                        \
  op##Return : v = value;                                  \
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
LEAD(DivRR, div(Here{pc}, R(b), R(c)))
LEAD(DivRK, R(b) / pc->k)  // k is neither 0 nor -1
OP(DivKR, div(Here{pc}, pc->k, R(c)))
LEAD(ModRR, mod(Here{pc}, R(b), R(c)))
LEAD(ModRK, R(b) % pc->k)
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
BRANCH(JDivRR, mod(Here{pc}, R(b), R(c)) == 0)
BRANCH(JDivRK, R(b) % pc->k == 0)  // k is neither 0 nor -1
BRANCH(JNDivRR, mod(Here{pc}, R(b), R(c)) != 0)
BRANCH(JNDivRK, R(b) % pc->k != 0)
Jump: TAKE;
JumpIf: if (R(b) != 0) TAKE; NEXT;
JumpIfNot: if (R(b) == 0) TAKE; NEXT;
MoveV: V(a) = V(b); NEXT;
LoadS: V(a) = Value::Adopt(reinterpret_cast<StringObject*>(pc->k)); NEXT;
LoadNull: V(a) = Value::Null(); NEXT;
LoadVoid: V(a) = Value::Void(); NEXT;
BoxInt: V(a) = Value::Int(R(b)); NEXT;
BoxBool: V(a) = Value::Bool(R(b) != 0); NEXT;
UnboxInt: R(a) = V(b).integer(); NEXT;
UnboxBool: R(a) = V(b).boolean(); NEXT;
Concat: {
  std::string_view l = V(b).text(), r = V(c).text();
  budgetText(l.size() + r.size());
  V(a) = Joined(l, r);
  NEXT;
}
Append: append(V(a), std::move(V(b)), V(c).text()); NEXT;
EqV: R(a) = equal(V(b), V(c)); NEXT;
NeV: R(a) = !equal(V(b), V(c)); NEXT;
JNull: if (V(b).kind == Kind::Null) TAKE; NEXT;
JNotNull: if (V(b).kind != Kind::Null) TAKE; NEXT;
JEqV: if (equal(V(b), V(c))) TAKE; NEXT;
JNeV: if (!equal(V(b), V(c))) TAKE; NEXT;
JEqVS: if (isText(V(b), pc->k)) TAKE; NEXT;
JNeVS: if (!isText(V(b), pc->k)) TAKE; NEXT;
Builtin: {
  Value* args = &V(b);
  V(a) = RoutineOf(check::Builtin(pc->k))(Site(*stacks.text, pc->at), *s->output, args);
  // A string the arguments held may grow in place again.
  clear(args, args + pc->c);
  NEXT;
}
CallV:
  vp += pc->c;
Call: {
  if (calls == deepest) [[unlikely]] tooDeep(Here{pc});
  BUDGET_CALL;
  *calls++ = Frame{pc, fp};
  fp += pc->b;
  pc = pc->to;
  goto* pc->go;
}
// The routine calls nothing else, so the depth its Agains take shows only
// here: they count down the room Enter found.
Enter: R(a) = deepest - calls; NEXT;
Again: {
  if (R(a) == 0) [[unlikely]] tooDeep(Here{pc});
  BUDGET_CALL;
  R(a)--;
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
// A routine that holds v registers empties them as it returns.
ReturnI: {
  v = R(a);
  clear(vp, vp + pc->c);
  Frame back = *--calls;
  fp = back.fp;
  pc = back.pc;
  vp -= pc->c;
  R(a) = v;
  NEXT;
}
ReturnV: {
  held = std::move(V(a));
  clear(vp, vp + pc->c);
  Frame back = *--calls;
  fp = back.fp;
  pc = back.pc;
  vp -= pc->c;
  V(a) = std::move(held);
  NEXT;
}
Exit:
  return;
#undef BUDGET_CALL
#undef NEXT
#undef TAKE
#undef R
#undef V
#undef OP
#undef LEAD
#undef BRANCH
  } catch (...) {
    // No frame reaches past the faulting one's; empty what the run left.
    clear(st.values, std::min(vp + s->code->reachV, st.values + st.vsize));
    throw;
  }
}

}  // namespace

std::unique_ptr<State> TakeState() {
  std::vector<std::unique_ptr<State>>& spare = stacks.spare;
  if (spare.empty()) return std::make_unique<State>();
  std::unique_ptr<State> s = std::move(spare.back());
  spare.pop_back();
#ifdef VESK_FUZZ_BUDGET
  s->calls = 0;
#endif
  return s;
}

void KeepState(std::unique_ptr<State> s) {
  s->code.reset();
  std::vector<std::unique_ptr<State>>& spare = stacks.spare;
  if (spare.size() >= Stacks::spares) return;
  spare.reserve(Stacks::spares);
  spare.push_back(std::move(s));
}

Value Execute(State& s, const Function* f, Value* args) {
  const Code& code = *s.code;
  Stacks& st = stacks;
  st.reserve(code.reserveR, code.reserveV);
  int64_t* fp = st.regs;
  Value* vp = st.values;
  int64_t result = 0;
  if (!f) {
    run(&s, code.topRoutine, fp, vp, &result, 0, nullptr);
    vp[0] = Value();
    return Value::Void();
  }
#ifdef VESK_FUZZ_BUDGET
  if (++s.calls > VESK_FUZZ_BUDGET) throw BudgetExhausted{};
#endif
  for (uint32_t i = 0; i < f->params; i++) {
    switch (f->paramCls[i]) {
      case Class::Int: fp[i] = args[i].integer(); break;
      case Class::Bool: fp[i] = args[i].boolean(); break;
      case Class::Any: vp[i] = std::move(args[i]); break;
    }
  }
  run(&s, f->routine, fp, vp, &result, 1, nullptr);
  switch (f->result) {
    case Class::Int: return Value::Int(result);
    case Class::Bool: return Value::Bool(result != 0);
    case Class::Any: break;
  }
  return std::move(vp[0]);
}

void Prepare(RegisterCode& r) {
  Handlers h;
  run(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &h);
  for (Ins& i : r.code) i.go = h.first + h.offsets[size_t(i.op)];
}

}  // namespace vesk::eval
