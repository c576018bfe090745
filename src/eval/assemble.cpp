// Lowers a compiled program's nodes to register code: every function and
// the top level.
#include "eval/assemble.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "eval/instructions.h"
#include "eval/limits.h"
#include "eval/machine.h"
#include "eval/passes.h"
#include "eval/program.h"
#include "syntax/table.h"

namespace vesk::eval {

namespace {

// A comparison with its operands swapped.
Does mirror(Does c) {
  switch (c) {
    case Does::Lt: return Does::Gt;
    case Does::Le: return Does::Ge;
    case Does::Gt: return Does::Lt;
    case Does::Ge: return Does::Le;
    default: return c;
  }
}

// The comparison that holds where c does not.
Does negation(Does c) {
  switch (c) {
    case Does::Lt: return Does::Ge;
    case Does::Le: return Does::Gt;
    case Does::Gt: return Does::Le;
    case Does::Ge: return Does::Lt;
    case Does::Eq: return Does::Ne;
    case Does::Ne: return Does::Eq;
    case Does::Divides: return Does::NotDivides;
    case Does::NotDivides: return Does::Divides;
    default: return c;
  }
}

// The instruction that does `does` in `form`; the lowering asks only for
// forms the table has.
Mop pick(Does does, Form form) { return Find(does, form).value(); }

// What each opcode is to the assembler and, for operators, what the
// instruction does. Plain roles are those a plain function may hold.
enum class Role : uint8_t {
  Const, Local, Neg, Not, Arith, And, Or, Compare, Call, Let, Eval, Return, If, Block,
  // Beyond plain functions.
  Null, Str, Equal, Coalesce, Concat, Builtin, ReturnVoid,
};

struct Rule {
  NodeKind kind;
  Role role;
  Does does = Does::Add;
  bool commutes = false;
};

constexpr Rule arith(NodeKind kind, Does d, bool commutes = false) {
  return {kind, Role::Arith, d, commutes};
}
constexpr Rule comparing(NodeKind kind, Does d) { return {kind, Role::Compare, d}; }

constexpr Rule rules[] = {
    {NodeKind::IntConst, Role::Const},
    {NodeKind::Neg, Role::Neg},
    arith(NodeKind::Add, Does::Add, true),
    arith(NodeKind::Sub, Does::Sub),
    arith(NodeKind::Mul, Does::Mul, true),
    arith(NodeKind::Div, Does::Div),
    arith(NodeKind::Mod, Does::Mod),
    {NodeKind::BoolConst, Role::Const},
    {NodeKind::Not, Role::Not},
    {NodeKind::And, Role::And},
    {NodeKind::Or, Role::Or},
    comparing(NodeKind::Lt, Does::Lt),
    comparing(NodeKind::Le, Does::Le),
    comparing(NodeKind::Gt, Does::Gt),
    comparing(NodeKind::Ge, Does::Ge),
    comparing(NodeKind::EqInt, Does::Eq),
    comparing(NodeKind::NeInt, Does::Ne),
    comparing(NodeKind::EqBool, Does::Eq),
    comparing(NodeKind::NeBool, Does::Ne),
    {NodeKind::EqStr, Role::Equal, Does::Eq},
    {NodeKind::NeStr, Role::Equal, Does::Ne},
    {NodeKind::Eq, Role::Equal, Does::Eq},
    {NodeKind::Ne, Role::Equal, Does::Ne},
    {NodeKind::NullConst, Role::Null},
    {NodeKind::StrConst, Role::Str},
    {NodeKind::Local, Role::Local},
    {NodeKind::Coalesce, Role::Coalesce},
    {NodeKind::Concat, Role::Concat},
    {NodeKind::Call, Role::Call},
    {NodeKind::CallBuiltin, Role::Builtin},
    {NodeKind::Let, Role::Let},
    {NodeKind::Eval, Role::Eval},
    {NodeKind::If, Role::If},
    {NodeKind::Return, Role::Return},
    {NodeKind::ReturnVoid, Role::ReturnVoid},
    {NodeKind::Block, Role::Block},
};
static_assert(std::size(rules) == size_t(NodeKind::Block) + 1);
static_assert(syntax::InKeyOrder(rules, &Rule::kind));

const Rule& ruleOf(const Node* n) { return rules[size_t(n->kind)]; }
bool constant(const Node* n) { return ruleOf(n).role == Role::Const; }
bool inR(Class c) { return c != Class::Any; }

// A register: its number, in the file its class lives in.
struct Reg {
  Class cls;
  uint32_t at;
};

// Lowers one routine. Registers below `top` and `vtop` hold the bindings and
// the temporaries of the expression being lowered; a call's frame starts at
// the first free register of each file, its arguments in place as its
// parameters.
struct assembler {
  RegisterCode& r;
  bool plain;  // the routine's own: its returns leave the v registers alone
  uint32_t top;
  uint32_t vtop;
  std::vector<Link>& links;
  const Function* self = nullptr;  // the function lowered; none for the top level
  // Where its Agains count down the room for calls, when it calls itself in
  // tail position and nothing else.
  std::optional<uint32_t> count;

  std::vector<Ins>& code() { return r.code; }

  // Gives back, as it goes, the temporaries taken while it lived: every
  // lowering leaves top and vtop as it found them.
  struct scratch {
    explicit scratch(assembler& a) : a(a), top(a.top), vtop(a.vtop) {}
    ~scratch() {
      a.top = top;
      a.vtop = vtop;
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    assembler& a;
    uint32_t top, vtop;
  };

  Reg temp(Class c) {
    if (!inR(c)) {
      uint32_t t = vtop++;
      r.vregs = std::max(r.vregs, vtop);
      return {c, t};
    }
    uint32_t t = top++;
    r.regs = std::max(r.regs, top);
    return {c, t};
  }

  size_t emit(Mop op, uint32_t a, uint32_t b, uint32_t c, const Node* at, int64_t k = 0) {
    Ins& i = code().emplace_back();
    i.op = op;
    i.a = a;
    i.b = b;
    i.c = c;
    i.k = k;
    i.placed = at != nullptr;
    if (at) i.at = at->at;
    return code().size() - 1;
  }
  // Jumps hold their target's index until the code is final.
  void land(const std::vector<size_t>& jumps) {
    for (size_t j : jumps) code()[j].a = uint32_t(code().size());
  }

  // The r register that holds e's value once its code has run: a binding's
  // own, or `into` when given, else a new temporary. Nothing that e's
  // siblings read is ever given as `into`.
  uint32_t reg(const Node* e, const Reg* into = nullptr) {
    if (e->kind == NodeKind::Local && inR(e->slotCls)) return e->slot;
    Reg d = into ? *into : temp(e->cls);
    place(e, d);
    return d.at;
  }
  // The same in the v file.
  uint32_t vreg(const Node* e) {
    if (e->kind == NodeKind::Local && !inR(e->slotCls)) return e->slot;
    Reg d = temp(Class::Any);
    place(e, d);
    return d.at;
  }

  // Moves a value between files: from's class is what it holds.
  void convert(Reg from, Reg to, const Node* at) {
    if (inR(to.cls)) {
      emit(to.cls == Class::Int ? Mop::UnboxInt : Mop::UnboxBool, to.at, from.at, 0, at);
    } else {
      emit(from.cls == Class::Int ? Mop::BoxInt : Mop::BoxBool, to.at, from.at, 0, at);
    }
  }

  // Evaluates e into dst, which may be of the other file than e's value.
  void place(const Node* e, Reg dst) {
    // A binding converts straight from its register.
    if (inR(e->cls) != inR(dst.cls) && e->kind != NodeKind::Local) {
      scratch keep(*this);
      Reg t = temp(e->cls);
      into(e, t);
      convert(t, dst, e);
      return;
    }
    into(e, dst);
  }

  // An operator with a constant operand takes it as k: on the right in its
  // RK form, on the left in its KR form, or where it commutes in RK. The
  // left operand is worked out in dst itself, so that a long chain needs no
  // more registers than a short one.
  void binary(const Node* e, Does does, bool commutes, Reg dst) {
    scratch keep(*this);
    // Dividing by a constant in RK needs no checks: 0 and -1 go in a register.
    bool checked = (does == Does::Div || does == Does::Mod) && constant(e->b) &&
                   (e->b->imm == 0 || e->b->imm == -1);
    if (constant(e->b) && !checked) {
      emit(pick(does, Form::RK), dst.at, reg(e->a, &dst), 0, e, e->b->imm);
    } else if (constant(e->a)) {
      uint32_t c = reg(e->b, &dst);
      if (commutes) emit(pick(does, Form::RK), dst.at, c, 0, e, e->a->imm);
      else emit(pick(does, Form::KR), dst.at, 0, c, e, e->a->imm);
    } else {
      uint32_t b = reg(e->a, &dst);
      uint32_t c = reg(e->b);
      emit(pick(does, Form::RR), dst.at, b, c, e);
    }
  }

  // A comparison as a value, or as a branch (jump forms JRR, JRK) that jumps
  // when it holds. A constant goes right, the comparison mirrored if need be.
  size_t compare(const Node* e, Does c, uint32_t dst, Form rr, Form rk) {
    scratch keep(*this);
    size_t at;
    if (constant(e->b)) {
      at = emit(pick(c, rk), dst, reg(e->a), 0, e, e->b->imm);
    } else if (constant(e->a)) {
      at = emit(pick(mirror(c), rk), dst, reg(e->b), 0, e, e->a->imm);
    } else {
      uint32_t b = reg(e->a);
      at = emit(pick(c, rr), dst, b, reg(e->b), e);
    }
    return at;
  }

  void call(const Node* e, Reg dst) {
    const Function* f = e->fn;
    scratch keep(*this);
    uint32_t base = top, vbase = vtop;
    for (uint32_t i = 0; i < e->count; i++) {
      // Up to each argument's place in its file.
      Class c = f->paramCls[i];
      while ((inR(c) ? top - base : vtop - vbase) <= i) temp(c);
    }
    for (uint32_t i = 0; i < e->count; i++) {
      Class c = f->paramCls[i];
      place(e->list[i], {c, (inR(c) ? base : vbase) + i});
    }
    size_t at = emit(f->plain ? Mop::Call : Mop::CallV, dst.at, base, vbase, e);
    links.push_back({&r, at, f->routine});
  }

  // Whether e, worked out into a register it reads, reads it before it
  // writes it: one operator on bindings and constants.
  static bool flat(const Node* e) {
    auto leaf = [](const Node* x) { return !x || x->kind == NodeKind::Local || constant(x); };
    Role role = ruleOf(e).role;
    return (role == Role::Arith || role == Role::Neg || role == Role::Not ||
            role == Role::Compare) && leaf(e->a) && leaf(e->b);
  }

  // `return self(args)` in a plain routine: the arguments go to the
  // parameters' registers and the routine runs again in this frame. Each
  // argument is worked out in its order, into its parameter where no other
  // argument reads that, else into a temporary moved there at the end; an
  // argument that is another parameter moves straight there unless that
  // one is itself overwritten by such a move.
  void tail(const Node* e) {
    scratch keep(*this);
    enum How : uint8_t { same, move, inPlace, viaTemp };
    uint32_t n = e->count;
    std::vector<How> how(n, viaTemp);
    std::vector<uint32_t> from(n);
    for (uint32_t i = 0; i < n; i++) {
      const Node* arg = e->list[i];
      if (arg->kind == NodeKind::Local && inR(arg->slotCls)) {
        how[i] = arg->slot == i ? same : move;
        from[i] = arg->slot;
      }
    }
    for (uint32_t i = 0; i < n; i++) {
      if (how[i] == move && from[i] < n && how[from[i]] == move) how[i] = viaTemp;
    }
    for (uint32_t i = 0; i < n; i++) {
      if (how[i] != viaTemp || e->list[i]->kind == NodeKind::Local) continue;
      bool readElsewhere = false;
      for (uint32_t j = 0; j < n; j++) {
        if (j != i && how[j] != same && reads(e->list[j], i)) readElsewhere = true;
      }
      if (!readElsewhere && (!reads(e->list[i], i) || flat(e->list[i]))) how[i] = inPlace;
    }
    for (uint32_t i = 0; i < n; i++) {
      Class c = self->paramCls[i];
      if (how[i] == inPlace) {
        place(e->list[i], {c, i});
      } else if (how[i] == viaTemp) {
        Reg t = temp(c);
        place(e->list[i], t);
        from[i] = t.at;
      }
    }
    for (How kind : {move, viaTemp}) {
      for (uint32_t i = 0; i < n; i++) {
        if (how[i] == kind) emit(Mop::Move, i, from[i], 0, e);
      }
    }
    emit(Mop::Again, *count, 0, 0, e);
  }

  // e's value into dst, of the file e's value lives in.
  void into(const Node* e, Reg dst) {
    const Rule& rule = ruleOf(e);
    scratch keep(*this);
    switch (rule.role) {
      case Role::Const:
        emit(Mop::LoadK, dst.at, 0, 0, e, e->imm);
        return;
      case Role::Null:
        emit(Mop::LoadNull, dst.at, 0, 0, e);
        return;
      case Role::Str:
        emit(Mop::LoadS, dst.at, 0, 0, e, reinterpret_cast<intptr_t>(e->str));
        return;
      case Role::Local: {
        Reg slot{e->slotCls, e->slot};
        if (inR(slot.cls) != inR(dst.cls)) return convert(slot, dst, e);
        if (e->slot != dst.at) emit(inR(dst.cls) ? Mop::Move : Mop::MoveV, dst.at, e->slot, 0, e);
        return;
      }
      case Role::Neg: case Role::Not:
        emit(pick(rule.role == Role::Neg ? Does::Neg : Does::Not, Form::R), dst.at, reg(e->a), 0,
             e);
        return;
      case Role::Arith:
        return binary(e, rule.does, rule.commutes, dst);
      case Role::Compare:
        compare(e, rule.does, dst.at, Form::RR, Form::RK);
        return;
      case Role::And: case Role::Or: {
        into(e->a, dst);
        size_t j = emit(rule.role == Role::And ? Mop::JumpIfNot : Mop::JumpIf, 0, dst.at, 0, e);
        into(e->b, dst);
        land({j});
        return;
      }
      case Role::Equal: {
        uint32_t b = vreg(e->a);
        uint32_t c = vreg(e->b);
        emit(pick(rule.does, Form::RVV), dst.at, b, c, e);
        return;
      }
      case Role::Coalesce: {
        // Where the result is a Value, the left side is worked out in place.
        if (!inR(dst.cls)) {
          into(e->a, dst);
          size_t kept = emit(Mop::JNotNull, 0, dst.at, 0, e);
          place(e->b, dst);
          land({kept});
          return;
        }
        uint32_t t = vreg(e->a);
        size_t null = emit(Mop::JNull, 0, t, 0, e);
        convert({Class::Any, t}, dst, e);
        size_t past = emit(Mop::Jump, 0, 0, 0, e);
        land({null});
        place(e->b, dst);
        land({past});
        return;
      }
      case Role::Concat: {
        // A binding's string is shared: it is copied. Any other left side is
        // worked out in dst, where a string only it holds grows in place.
        bool shared = e->a->kind == NodeKind::Local && !inR(e->a->slotCls);
        uint32_t b = shared ? e->a->slot : (into(e->a, dst), dst.at);
        uint32_t c = vreg(e->b);
        emit(shared ? Mop::Concat : Mop::Append, dst.at, b, c, e);
        return;
      }
      case Role::Call:
        return call(e, dst);
      case Role::Builtin: {
        uint32_t base = vtop;
        for (uint32_t i = 0; i < e->count; i++) temp(Class::Any);
        for (uint32_t i = 0; i < e->count; i++) place(e->list[i], {Class::Any, base + i});
        emit(Mop::Builtin, dst.at, base, e->count, e, int64_t(e->builtin));
        return;
      }
      // Statements are not expressions.
      case Role::Let: case Role::Eval: case Role::Return: case Role::If: case Role::Block:
      case Role::ReturnVoid:
        return;
    }
  }

  // A test of a remainder against zero, `a % b == 0` or `!= 0`, as one
  // branch taken when it is `when`; false where it does not fit.
  bool divides(const Node* e, bool when, std::vector<size_t>& jumps) {
    if (e->kind != NodeKind::EqInt && e->kind != NodeKind::NeInt) return false;
    bool zeroRight = constant(e->b) && e->b->imm == 0;
    const Node* m = zeroRight ? e->a : e->b;
    if (!(zeroRight || (constant(e->a) && e->a->imm == 0)) || m->kind != NodeKind::Mod ||
        constant(m->a)) {
      return false;
    }
    Does d = (e->kind == NodeKind::EqInt) == when ? Does::Divides : Does::NotDivides;
    scratch keep(*this);
    // Its faults are the remainder's.
    if (constant(m->b)) {
      // 0 and -1 need the checks of a divisor in a register.
      if (m->b->imm == 0 || m->b->imm == -1) return false;
      jumps.push_back(emit(pick(d, Form::JRK), 0, reg(m->a), 0, m, m->b->imm));
      return true;
    }
    uint32_t b = reg(m->a);
    jumps.push_back(emit(pick(d, Form::JRR), 0, b, reg(m->b), m));
    return true;
  }

  // Jumps, to be landed by the caller, taken when e is `when`.
  void branch(const Node* e, bool when, std::vector<size_t>& jumps) {
    const Rule& rule = ruleOf(e);
    if (divides(e, when, jumps)) return;
    if (rule.role == Role::Compare) {
      Does c = when ? rule.does : negation(rule.does);
      jumps.push_back(compare(e, c, 0, Form::JRR, Form::JRK));
      return;
    }
    if (rule.role == Role::Equal) {
      Does d = when ? rule.does : negation(rule.does);
      // Strings against a constant compare with it in place. Either side is
      // a String, so the other is too.
      const Node* k = e->b->kind == NodeKind::StrConst ? e->b : e->a;
      if (k->kind == NodeKind::StrConst) {
        scratch keep(*this);
        uint32_t b = vreg(k == e->b ? e->a : e->b);
        jumps.push_back(emit(pick(d, Form::JVS), 0, b, 0, e, reinterpret_cast<intptr_t>(k->str)));
        return;
      }
      scratch keep(*this);
      uint32_t b = vreg(e->a);
      uint32_t c = vreg(e->b);
      jumps.push_back(emit(pick(d, Form::JVV), 0, b, c, e));
      return;
    }
    if (rule.role == Role::Not) return branch(e->a, !when, jumps);
    // a && b is false when either is; a || b is true when either is.
    bool shortcut = rule.role == (when ? Role::Or : Role::And);
    bool stepOver = rule.role == (when ? Role::And : Role::Or);
    if (shortcut) {
      branch(e->a, when, jumps);
      branch(e->b, when, jumps);
      return;
    }
    if (stepOver) {
      std::vector<size_t> past;
      branch(e->a, !when, past);
      branch(e->b, when, jumps);
      land(past);
      return;
    }
    scratch keep(*this);
    jumps.push_back(emit(when ? Mop::JumpIf : Mop::JumpIfNot, 0, reg(e), 0, e));
  }

  // Returns the value of e, or Void when there is none.
  void ret(const Node* e, Class cls, const Node* at) {
    scratch keep(*this);
    if (!e) {
      Reg t = temp(Class::Any);
      emit(Mop::LoadVoid, t.at, 0, 0, at);
      emit(Mop::ReturnV, t.at, 0, 0, at);
    } else if (!inR(cls)) {
      emit(Mop::ReturnV, vreg(e), 0, 0, at);
    } else {
      Reg t{cls, 0};
      uint32_t a = e->kind == NodeKind::Local && inR(e->slotCls) ? e->slot : (t = temp(cls), place(e, t), t.at);
      emit(plain ? Mop::Return : Mop::ReturnI, a, 0, 0, at);
    }
  }

  void stmt(const Node* s, Class result) {
    switch (ruleOf(s).role) {
      case Role::Let:
        return place(s->a, {s->slotCls, s->slot});
      case Role::Eval: {
        scratch keep(*this);
        into(s->a, temp(s->a->cls));
        return;
      }
      case Role::Return:
        if (count && s->a->kind == NodeKind::Call && s->a->fn == self) return tail(s->a);
        return ret(s->a, result, s);
      case Role::ReturnVoid:
        return ret(nullptr, result, s);
      case Role::If: {
        std::vector<size_t> otherwise;
        branch(s->a, false, otherwise);
        stmt(s->b, result);
        if (!s->c) return land(otherwise);
        size_t past = emit(Mop::Jump, 0, 0, 0, s);
        land(otherwise);
        stmt(s->c, result);
        land({past});
        return;
      }
      case Role::Block:
        for (uint32_t i = 0; i < s->count; i++) stmt(s->list[i], result);
        return;
      // Expressions stand as statements only inside Eval.
      default:
        return;
    }
  }

  // A routine that runs itself again opens by finding the room its Agains
  // may take, and they start past that.
  void begin() {
    if (count) emit(Mop::Enter, *count, 0, 0, nullptr);
  }

  // The checker has made every path of a function with a result return; a
  // last return keeps the machine inside the routine all the same. A Void
  // function, and the top level, end by returning Void.
  void end(Class result, bool hasValue) {
    if (!hasValue) return ret(nullptr, Class::Any, nullptr);
    Reg t = temp(result);
    if (inR(result)) {
      emit(Mop::LoadK, t.at, 0, 0, nullptr);
      emit(plain ? Mop::Return : Mop::ReturnI, t.at, 0, 0, nullptr);
    } else {
      emit(Mop::LoadNull, t.at, 0, 0, nullptr);
      emit(Mop::ReturnV, t.at, 0, 0, nullptr);
    }
  }
};

}  // namespace

void Assemble(Code& code, Trees& trees) {
  std::vector<Plainness> by(code.functions.size());
  size_t i = 0;
  for (Function& f : code.functions) {
    f.plain = inR(f.result) && std::all_of(f.paramCls.begin(), f.paramCls.end(), inR);
    if (f.plain) {
      trees.Grow(&f, true);
      by[i] = plainness(f);
      trees.Fell();
    }
    i++;
  }
  settle(code.functions, by);
  by = {};
  // Every routine exists before any is lowered: a call names its callee's.
  // Each starts with its bindings' registers, in the files of their types.
  for (Function& f : code.functions) f.routine = &code.registerCodes.emplace_back();
  // Most routines are short: one block each, grown only for long ones.
  for (RegisterCode& r : code.registerCodes) r.code.reserve(32);
  std::vector<Link> links;
  auto routine = code.registerCodes.begin();
  for (Function& f : code.functions) {
    RegisterCode& r = *routine++;
    trees.Grow(&f, false);
    r.regs = r.vregs = 0;
    for (uint32_t i = 0; i < f.params; i++) {
      if (inR(f.paramCls[i])) r.regs = std::max(r.regs, i + 1);
      else r.vregs = std::max(r.vregs, i + 1);
    }
    bindings(f.body, r);
    // A plain routine whose only calls are of itself in tail position runs
    // again in its frame, counting its depth in a register past its bindings.
    std::optional<uint32_t> count;
    if (f.plain && runsAgain(f)) count = r.regs++;
    assembler a{r, f.plain, r.regs, r.vregs, links, &f, count};
    a.begin();
    a.stmt(f.body, f.result);
    a.end(f.result, !f.returnsVoid);
    trees.Fell();
    // Held for as long as the program runs or serves, and nothing is added
    // now: let go of the room it grew by before the next one grows.
    r.code.shrink_to_fit();
  }
  RegisterCode& top = code.registerCodes.emplace_back();
  top.code.reserve(32);
  {
    trees.Grow(nullptr, false);
    bindings(code.top, top);
    assembler a{top, false, top.regs, top.vregs, links, nullptr, std::nullopt};
    a.stmt(code.top, Class::Any);
    a.end(Class::Any, false);
    trees.Fell();
    top.code.shrink_to_fit();
  }
  code.topRoutine = &top;
  for (RegisterCode& r : code.registerCodes) {
    fuse(r.code);
    finish(r);
    normalizeBase(r);
  }
  // A frame reaches over its own registers and its callees' frames.
  for (RegisterCode& r : code.registerCodes) {
    r.reach = r.regs;
    r.vreach = r.vregs;
  }
  for (const Link& l : links) {
    Ins& call = l.in->code[l.at];
    call.to = l.callee->code.data();
    l.in->reach = std::max(l.in->reach, call.b + l.callee->regs);
    if (call.op == Mop::CallV) l.in->vreach = std::max(l.in->vreach, call.c + l.callee->vregs);
  }
  answerBases(links);
  for (RegisterCode& r : code.registerCodes) Prepare(r);
  size_t most = 1, vmost = 1;
  for (const RegisterCode& r : code.registerCodes) {
    most = std::max<size_t>(most, r.reach);
    vmost = std::max<size_t>(vmost, r.vreach);
  }
  // The top level and its calls nest, each frame starting within its
  // caller's reach: at most maxDepth calls, fewer where no call recurses.
  size_t frames = 2 + std::min<size_t>(maxDepth, nesting(links));
  code.reserveR = frames * most;
  code.reserveV = frames * vmost;
  code.reachV = vmost;
}

}  // namespace vesk::eval
