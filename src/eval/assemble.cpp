// Lowers a compiled program's nodes to register code: every function and
// the top level.
#include <algorithm>
#include <deque>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eval/code.h"
#include "eval/machine.h"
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
  Opcode op;
  Role role;
  Does does = Does::Add;
  bool commutes = false;
};

constexpr Rule arith(Opcode op, Does d, bool commutes = false) {
  return {op, Role::Arith, d, commutes};
}
constexpr Rule comparing(Opcode op, Does d) { return {op, Role::Compare, d}; }

constexpr Rule rules[] = {
    {Opcode::IntConst, Role::Const},
    {Opcode::Neg, Role::Neg},
    arith(Opcode::Add, Does::Add, true),
    arith(Opcode::Sub, Does::Sub),
    arith(Opcode::Mul, Does::Mul, true),
    arith(Opcode::Div, Does::Div),
    arith(Opcode::Mod, Does::Mod),
    {Opcode::BoolConst, Role::Const},
    {Opcode::Not, Role::Not},
    {Opcode::And, Role::And},
    {Opcode::Or, Role::Or},
    comparing(Opcode::Lt, Does::Lt),
    comparing(Opcode::Le, Does::Le),
    comparing(Opcode::Gt, Does::Gt),
    comparing(Opcode::Ge, Does::Ge),
    comparing(Opcode::EqInt, Does::Eq),
    comparing(Opcode::NeInt, Does::Ne),
    comparing(Opcode::EqBool, Does::Eq),
    comparing(Opcode::NeBool, Does::Ne),
    {Opcode::EqStr, Role::Equal, Does::Eq},
    {Opcode::NeStr, Role::Equal, Does::Ne},
    {Opcode::Eq, Role::Equal, Does::Eq},
    {Opcode::Ne, Role::Equal, Does::Ne},
    {Opcode::NullConst, Role::Null},
    {Opcode::StrConst, Role::Str},
    {Opcode::Local, Role::Local},
    {Opcode::Coalesce, Role::Coalesce},
    {Opcode::Concat, Role::Concat},
    {Opcode::Call, Role::Call},
    {Opcode::CallBuiltin, Role::Builtin},
    {Opcode::Let, Role::Let},
    {Opcode::Eval, Role::Eval},
    {Opcode::If, Role::If},
    {Opcode::Return, Role::Return},
    {Opcode::ReturnVoid, Role::ReturnVoid},
    {Opcode::Block, Role::Block},
};
static_assert(std::size(rules) == size_t(Opcode::Block) + 1);
static_assert(syntax::InKeyOrder(rules, &Rule::op));

const Rule& ruleOf(const Node* n) { return rules[size_t(n->op)]; }
bool constant(const Node* n) { return ruleOf(n).role == Role::Const; }
bool inR(Class c) { return c != Class::Any; }

// Whether a function's nodes are all plain, given the functions taken for
// plain so far.
struct qualifier {

  bool expr(const Node* e) const {
    if (e->cls == Class::Any) return false;
    switch (ruleOf(e).role) {
      case Role::Const:
        return true;
      case Role::Local:
        return e->slotCls != Class::Any;
      case Role::Neg: case Role::Not:
        return expr(e->a);
      case Role::Arith: case Role::And: case Role::Or: case Role::Compare:
        return expr(e->a) && expr(e->b);
      case Role::Call:
        if (!e->fn->plain) return false;
        for (uint32_t i = 0; i < e->count; i++) {
          if (!expr(e->list[i])) return false;
        }
        return true;
      default:
        return false;
    }
  }

  bool stmt(const Node* s) const {
    switch (ruleOf(s).role) {
      case Role::Let:
        return s->slotCls != Class::Any && expr(s->a);
      case Role::Eval: case Role::Return:
        return expr(s->a);
      case Role::If:
        return expr(s->a) && stmt(s->b) && (!s->c || stmt(s->c));
      case Role::Block:
        for (uint32_t i = 0; i < s->count; i++) {
          if (!stmt(s->list[i])) return false;
        }
        return true;
      default:
        return false;
    }
  }
};

// A call to link to its callee once every routine's code is final.
struct Link {
  RegisterCode* in;
  size_t at;
  const RegisterCode* callee;
};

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

  std::vector<Ins>& code() { return r.code; }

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
    i.at = at ? at->at : nullptr;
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
    if (e->op == Opcode::Local && inR(e->slotCls)) return e->slot;
    Reg d = into ? *into : temp(e->cls);
    place(e, d);
    return d.at;
  }
  // The same in the v file.
  uint32_t vreg(const Node* e) {
    if (e->op == Opcode::Local && !inR(e->slotCls)) return e->slot;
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
    if (inR(e->cls) != inR(dst.cls) && e->op != Opcode::Local) {
      uint32_t save = top, vsave = vtop;
      Reg t = temp(e->cls);
      into(e, t);
      convert(t, dst, e);
      top = save;
      vtop = vsave;
      return;
    }
    into(e, dst);
  }

  // An operator with a constant operand takes it as k: on the right in its
  // RK form, on the left in its KR form, or where it commutes in RK. The
  // left operand is worked out in dst itself, so that a long chain needs no
  // more registers than a short one.
  void binary(const Node* e, Does does, bool commutes, Reg dst) {
    uint32_t save = top;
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
    top = save;
  }

  // A comparison as a value, or as a branch (jump forms JRR, JRK) that jumps
  // when it holds. A constant goes right, the comparison mirrored if need be.
  size_t compare(const Node* e, Does c, uint32_t dst, Form rr, Form rk) {
    uint32_t save = top;
    size_t at;
    if (constant(e->b)) {
      at = emit(pick(c, rk), dst, reg(e->a), 0, e, e->b->imm);
    } else if (constant(e->a)) {
      at = emit(pick(mirror(c), rk), dst, reg(e->b), 0, e, e->a->imm);
    } else {
      uint32_t b = reg(e->a);
      at = emit(pick(c, rr), dst, b, reg(e->b), e);
    }
    top = save;
    return at;
  }

  void call(const Node* e, Reg dst) {
    const Function* f = e->fn;
    uint32_t save = top, vsave = vtop;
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
    top = save;
    vtop = vsave;
  }

  // e's value into dst, of the file e's value lives in.
  void into(const Node* e, Reg dst) {
    const Rule& rule = ruleOf(e);
    uint32_t save = top, vsave = vtop;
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
        top = save;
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
        top = save;
        vtop = vsave;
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
        top = save;
        vtop = vsave;
        return;
      }
      case Role::Concat: {
        // A binding's string is shared: it is copied. Any other left side is
        // worked out in dst, where a string only it holds grows in place.
        bool shared = e->a->op == Opcode::Local && !inR(e->a->slotCls);
        uint32_t b = shared ? e->a->slot : (into(e->a, dst), dst.at);
        uint32_t c = vreg(e->b);
        emit(shared ? Mop::Concat : Mop::Append, dst.at, b, c, e);
        vtop = vsave;
        top = save;
        return;
      }
      case Role::Call:
        return call(e, dst);
      case Role::Builtin: {
        uint32_t base = vtop;
        for (uint32_t i = 0; i < e->count; i++) temp(Class::Any);
        for (uint32_t i = 0; i < e->count; i++) place(e->list[i], {Class::Any, base + i});
        emit(Mop::Builtin, dst.at, base, e->count, e, int64_t(e->builtin));
        top = save;
        vtop = vsave;
        return;
      }
      // Statements are not expressions.
      case Role::Let: case Role::Eval: case Role::Return: case Role::If: case Role::Block:
      case Role::ReturnVoid:
        return;
    }
  }

  // Jumps, to be landed by the caller, taken when e is `when`.
  void branch(const Node* e, bool when, std::vector<size_t>& jumps) {
    const Rule& rule = ruleOf(e);
    if (rule.role == Role::Compare) {
      Does c = when ? rule.does : negation(rule.does);
      jumps.push_back(compare(e, c, 0, Form::JRR, Form::JRK));
      return;
    }
    if (rule.role == Role::Equal) {
      Does d = when ? rule.does : negation(rule.does);
      // Strings against a constant compare with it in place. Either side is
      // a String, so the other is too.
      const Node* k = e->b->op == Opcode::StrConst ? e->b : e->a;
      if (k->op == Opcode::StrConst) {
        uint32_t save = top, vsave = vtop;
        uint32_t b = vreg(k == e->b ? e->a : e->b);
        jumps.push_back(emit(pick(d, Form::JVS), 0, b, 0, e, reinterpret_cast<intptr_t>(k->str)));
        top = save;
        vtop = vsave;
        return;
      }
      uint32_t save = top, vsave = vtop;
      uint32_t b = vreg(e->a);
      uint32_t c = vreg(e->b);
      jumps.push_back(emit(pick(d, Form::JVV), 0, b, c, e));
      top = save;
      vtop = vsave;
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
    uint32_t save = top, vsave = vtop;
    jumps.push_back(emit(when ? Mop::JumpIf : Mop::JumpIfNot, 0, reg(e), 0, e));
    top = save;
    vtop = vsave;
  }

  // Returns the value of e, or Void when there is none.
  void ret(const Node* e, Class cls, const Node* at) {
    uint32_t save = top, vsave = vtop;
    if (!e) {
      Reg t = temp(Class::Any);
      emit(Mop::LoadVoid, t.at, 0, 0, at);
      emit(Mop::ReturnV, t.at, 0, 0, at);
    } else if (!inR(cls)) {
      emit(Mop::ReturnV, vreg(e), 0, 0, at);
    } else {
      Reg t{cls, 0};
      uint32_t a = e->op == Opcode::Local && inR(e->slotCls) ? e->slot : (t = temp(cls), place(e, t), t.at);
      emit(plain ? Mop::Return : Mop::ReturnI, a, 0, 0, at);
    }
    top = save;
    vtop = vsave;
  }

  void stmt(const Node* s, Class result) {
    switch (ruleOf(s).role) {
      case Role::Let:
        return place(s->a, {s->slotCls, s->slot});
      case Role::Eval: {
        uint32_t save = top, vsave = vtop;
        into(s->a, temp(s->a->cls));
        top = save;
        vtop = vsave;
        return;
      }
      case Role::Return:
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

// Gives each instruction that a Call, or a Return of its value, follows the
// form that goes straight on to it. Nothing moves, so jumps to the second
// still land.
void fuse(std::vector<Ins>& code) {
  for (size_t i = 0; i + 1 < code.size(); i++) {
    Mop then = code[i + 1].op;
    if (then != Mop::Call && then != Mop::Return) continue;
    Ins& ins = code[i];
    // A lead fused with a Return returns its own value, not the register;
    // a branch fused with one falls through to it.
    Fuse kind = Info(ins.op).fuse;
    bool fits = kind == Fuse::Lead ? then == Mop::Call || code[i + 1].a == ins.a
                                   : kind == Fuse::Branch && then == Mop::Return;
    if (fits) ins.op = Fused(ins.op, then == Mop::Call ? Fuse::IntoCall : Fuse::IntoReturn).value();
  }
}

// Points each jump at its target, now that the code no longer moves, and
// tells each return that releases v registers how many there are.
void finish(RegisterCode& r) {
  for (Ins& i : r.code) {
    if (Jumps(i.op)) i.to = &r.code[i.a];
    if (i.op == Mop::ReturnI || i.op == Mop::ReturnV) i.c = r.vregs;
  }
}

// Whether a routine opens with `if p < k { return p; }`, p a parameter, as
// JGeRKReturn p k then Return p; `p <= k` becomes `p < k + 1` first.
bool opensWithBase(RegisterCode& r) {
  if (r.code.size() < 2 || r.code[1].op != Mop::Return) return false;
  Ins& test = r.code[0];
  if (test.op == Mop::JGtRKReturn && test.k != std::numeric_limits<int64_t>::max()) {
    test.op = Mop::JGeRKReturn;
    test.k++;
  }
  return test.op == Mop::JGeRKReturn && r.code[1].a == test.b;
}

// Gives a lead that computes the tested argument of such a callee, just
// before the call, the form that answers the test at the call; the call
// keeps the test's k at hand.
void answerBases(const std::vector<Link>& links) {
  for (const Link& l : links) {
    Ins& call = l.in->code[l.at];
    if (call.op != Mop::Call || l.at == 0) continue;
    Ins& lead = l.in->code[l.at - 1];
    if (Info(lead.op).fuse != Fuse::IntoCall) continue;
    auto& callee = const_cast<RegisterCode&>(*l.callee);
    if (!opensWithBase(callee) || lead.a != call.b + callee.code[0].b) continue;
    lead.op = Fused(Info(lead.op).base, Fuse::IntoCallBase).value();
    call.k = callee.code[0].k;
  }
}

// Counts the registers of the lets in s into r, in the files of their types.
void bindings(const Node* s, RegisterCode& r) {
  switch (s->op) {
    case Opcode::Let:
      if (inR(s->slotCls)) r.regs = std::max(r.regs, s->slot + 1);
      else r.vregs = std::max(r.vregs, s->slot + 1);
      return;
    case Opcode::If:
      bindings(s->b, r);
      if (s->c) bindings(s->c, r);
      return;
    case Opcode::Block:
      for (uint32_t i = 0; i < s->count; i++) bindings(s->list[i], r);
      return;
    default:
      return;
  }
}

// Drops the functions whose bodies need more than plain ones, until none does.
void settle(std::deque<Function>& functions) {
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (Function& f : functions) {
      if (f.plain && !qualifier{}.stmt(f.body)) {
        f.plain = false;
        dropped = true;
      }
    }
  }
}

// The longest chain of calls the routines can make, or maxDepth where one
// can recur.
size_t nesting(const std::vector<Link>& links) {
  std::unordered_map<const RegisterCode*, std::vector<const RegisterCode*>> callees;
  for (const Link& l : links) callees[l.in].push_back(l.callee);
  // 0: not yet seen; 1: on the current chain; 2 + n: done, n calls deep below.
  std::unordered_map<const RegisterCode*, size_t> state;
  auto deepest = [&](auto& self, const RegisterCode* r) -> size_t {
    size_t& st = state[r];
    if (st == 1) return maxDepth;
    if (st >= 2) return st - 2;
    st = 1;
    size_t most = 0;
    for (const RegisterCode* c : callees[r]) {
      most = std::max(most, 1 + self(self, c));
      if (most >= maxDepth) break;
    }
    most = std::min<size_t>(most, maxDepth);
    state[r] = 2 + most;
    return most;
  };
  size_t most = 0;
  for (const Link& l : links) {
    most = std::max(most, deepest(deepest, l.in));
    if (most >= maxDepth) break;
  }
  return most;
}

}  // namespace

void Assemble(Code& code) {
  for (Function& f : code.functions) {
    f.plain = inR(f.result) && std::all_of(f.paramCls.begin(), f.paramCls.end(), inR);
  }
  settle(code.functions);
  // Every routine exists before any is lowered: a call names its callee's.
  // Each starts with its bindings' registers, in the files of their types.
  for (Function& f : code.functions) f.routine = &code.registerCodes.emplace_back();
  // Most routines are short: one block each, grown only for long ones.
  for (RegisterCode& r : code.registerCodes) r.code.reserve(32);
  std::vector<Link> links;
  for (Function& f : code.functions) {
    auto& r = const_cast<RegisterCode&>(*f.routine);
    r.regs = r.vregs = 0;
    for (uint32_t i = 0; i < f.params; i++) {
      if (inR(f.paramCls[i])) r.regs = std::max(r.regs, i + 1);
      else r.vregs = std::max(r.vregs, i + 1);
    }
    bindings(f.body, r);
    assembler a{r, f.plain, r.regs, r.vregs, links};
    a.stmt(f.body, f.result);
    a.end(f.result, !f.returnsVoid);
  }
  RegisterCode& top = code.registerCodes.emplace_back();
  top.code.reserve(32);
  {
    bindings(code.top, top);
    assembler a{top, false, top.regs, top.vregs, links};
    a.stmt(code.top, Class::Any);
    a.end(Class::Any, false);
  }
  code.topRoutine = &top;
  for (RegisterCode& r : code.registerCodes) {
    fuse(r.code);
    finish(r);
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
