// Picks out the plain functions of a compiled program and lowers each one's
// nodes to register code.
#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "eval/code.h"
#include "eval/frames.h"
#include "eval/machine.h"
#include "syntax/table.h"

namespace vesk::eval {

namespace {

bool scalar(check::Type t) {
  return !t.Nullable && (t.Name == check::TypeName::Int || t.Name == check::TypeName::Bool);
}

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

// What the machine makes of each opcode: its part in a plain function and,
// for operators, what the instruction does. Role::None keeps a function out
// of the machine.
enum class Role : uint8_t {
  None, Const, Local, Neg, Not, Arith, And, Or, Compare, Call, Let, Eval, Return, If, Block,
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
    {Opcode::EqStr, Role::None},
    {Opcode::NeStr, Role::None},
    {Opcode::Eq, Role::None},
    {Opcode::Ne, Role::None},
    {Opcode::NullConst, Role::None},
    {Opcode::StrConst, Role::None},
    {Opcode::Local, Role::Local},
    {Opcode::Coalesce, Role::None},
    {Opcode::Concat, Role::None},
    {Opcode::Call, Role::Call},
    {Opcode::CallBuiltin, Role::None},
    {Opcode::Let, Role::Let},
    {Opcode::Eval, Role::Eval},
    {Opcode::If, Role::If},
    {Opcode::Return, Role::Return},
    {Opcode::ReturnVoid, Role::None},
    {Opcode::Block, Role::Block},
};
static_assert(std::size(rules) == size_t(Opcode::Block) + 1);
static_assert(syntax::InKeyOrder(rules, &Rule::op));

const Rule& ruleOf(const Node* n) { return rules[size_t(n->op)]; }
bool constant(const Node* n) { return ruleOf(n).role == Role::Const; }

// Whether the machine can run a function's nodes, given the functions
// taken for plain so far.
struct qualifier {
  const std::unordered_set<const Function*>& plain;

  bool expr(const Node* e) const {
    if (e->cls == Class::Any) return false;
    switch (ruleOf(e).role) {
      case Role::Const: case Role::Local:
        return true;
      case Role::Neg: case Role::Not:
        return expr(e->a);
      case Role::Arith: case Role::And: case Role::Or: case Role::Compare:
        return expr(e->a) && expr(e->b);
      case Role::Call:
        if (!plain.count(e->fn)) return false;
        for (uint32_t i = 0; i < e->count; i++) {
          if (!expr(e->list[i])) return false;
        }
        return true;
      case Role::None: case Role::Let: case Role::Eval: case Role::Return: case Role::If:
      case Role::Block:
        break;
    }
    return false;
  }

  bool stmt(const Node* s) const {
    switch (ruleOf(s).role) {
      case Role::Let: case Role::Eval: case Role::Return:
        return expr(s->a);
      case Role::If:
        return expr(s->a) && stmt(s->b) && (!s->c || stmt(s->c));
      case Role::Block:
        for (uint32_t i = 0; i < s->count; i++) {
          if (!stmt(s->list[i])) return false;
        }
        return true;
      case Role::None: case Role::Const: case Role::Local: case Role::Neg: case Role::Not:
      case Role::Arith: case Role::And: case Role::Or: case Role::Compare: case Role::Call:
        break;
    }
    return false;
  }
};

// A call to link to its callee once every routine's code is final.
struct Link {
  RegisterCode* in;
  size_t at;
  const RegisterCode* callee;
};

// Lowers one plain function. Registers below `top` hold the bindings and
// the temporaries of the expression being lowered; a call's frame starts at
// the first free register, its arguments in place as its parameters.
struct assembler {
  RegisterCode& r;
  uint32_t top;
  std::vector<Link>& links;

  std::vector<Ins>& code() { return r.code; }

  uint32_t temp() {
    uint32_t t = top++;
    r.regs = std::max(r.regs, top);
    return t;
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

  // The register that holds e's value once its code has run.
  uint32_t reg(const Node* e) {
    if (e->op == Opcode::Local) return e->slot;
    uint32_t d = temp();
    into(e, d);
    return d;
  }

  // An operator with a constant operand takes it as k: on the right in its
  // RK form, on the left in its KR form, or where it commutes in RK.
  void binary(const Node* e, Does does, bool commutes, uint32_t dst) {
    uint32_t save = top;
    if (constant(e->b)) {
      emit(pick(does, Form::RK), dst, reg(e->a), 0, e, e->b->imm);
    } else if (constant(e->a)) {
      uint32_t c = reg(e->b);
      if (commutes) emit(pick(does, Form::RK), dst, c, 0, e, e->a->imm);
      else emit(pick(does, Form::KR), dst, 0, c, e, e->a->imm);
    } else {
      uint32_t b = reg(e->a);
      uint32_t c = reg(e->b);
      emit(pick(does, Form::RR), dst, b, c, e);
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

  void into(const Node* e, uint32_t dst) {
    const Rule& rule = ruleOf(e);
    switch (rule.role) {
      case Role::Const:
        emit(Mop::LoadK, dst, 0, 0, e, e->imm);
        return;
      case Role::Local:
        if (e->slot != dst) emit(Mop::Move, dst, e->slot, 0, e);
        return;
      case Role::Neg: case Role::Not: {
        uint32_t save = top;
        emit(pick(rule.role == Role::Neg ? Does::Neg : Does::Not, Form::R), dst, reg(e->a), 0, e);
        top = save;
        return;
      }
      case Role::Arith:
        return binary(e, rule.does, rule.commutes, dst);
      case Role::Compare:
        compare(e, rule.does, dst, Form::RR, Form::RK);
        return;
      case Role::And: case Role::Or: {
        into(e->a, dst);
        size_t j = emit(rule.role == Role::And ? Mop::JumpIfNot : Mop::JumpIf, 0, dst, 0, e);
        into(e->b, dst);
        land({j});
        return;
      }
      case Role::Call: {
        uint32_t save = top;
        uint32_t base = top;
        for (uint32_t i = 0; i < e->count; i++) temp();
        for (uint32_t i = 0; i < e->count; i++) into(e->list[i], base + i);
        links.push_back({&r, emit(Mop::Call, dst, base, 0, e), e->fn->plain});
        top = save;
        return;
      }
      // The qualifier lets no other node into an expression.
      case Role::None: case Role::Let: case Role::Eval: case Role::Return: case Role::If:
      case Role::Block:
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
    uint32_t save = top;
    jumps.push_back(emit(when ? Mop::JumpIf : Mop::JumpIfNot, 0, reg(e), 0, e));
    top = save;
  }

  void stmt(const Node* s) {
    switch (ruleOf(s).role) {
      case Role::Let:
        return into(s->a, s->slot);
      case Role::Eval: {
        uint32_t save = top;
        into(s->a, temp());
        top = save;
        return;
      }
      case Role::Return: {
        uint32_t save = top;
        emit(Mop::Return, reg(s->a), 0, 0, s);
        top = save;
        return;
      }
      case Role::If: {
        std::vector<size_t> otherwise;
        branch(s->a, false, otherwise);
        stmt(s->b);
        if (!s->c) return land(otherwise);
        size_t past = emit(pick(Does::Jump, Form::J), 0, 0, 0, s);
        land(otherwise);
        stmt(s->c);
        land({past});
        return;
      }
      case Role::Block:
        for (uint32_t i = 0; i < s->count; i++) stmt(s->list[i]);
        return;
      // The qualifier lets no other node into a statement's place.
      case Role::None: case Role::Const: case Role::Local: case Role::Neg: case Role::Not:
      case Role::Arith: case Role::And: case Role::Or: case Role::Compare: case Role::Call:
        return;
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
    if (fits) ins.op = Fused(ins.op, then).value();
  }
}

// Points each jump at its target, now that the code no longer moves.
void aim(std::vector<Ins>& code) {
  for (Ins& i : code) {
    if (Jumps(i.op)) i.to = &code[i.a];
  }
}

// Frames wider than this stay on the tree: the machine reserves room for the
// deepest nesting of the widest frame before it runs, so that a call needs no
// check for room, and this bounds what it reserves.
constexpr uint32_t widest = 256;

// Drops the functions whose bodies need more than plain ones, until none does.
void settle(std::unordered_set<const Function*>& plain) {
  for (bool dropped = true; dropped;) {
    dropped = false;
    qualifier q{plain};
    for (auto it = plain.begin(); it != plain.end();) {
      if (q.stmt((*it)->body)) {
        ++it;
      } else {
        it = plain.erase(it);
        dropped = true;
      }
    }
  }
}

// Lowers the plain functions to routines; the functions whose frames reach
// further than widest.
std::vector<const Function*> lower(Code& code, const std::unordered_set<const Function*>& plain) {
  // Every routine exists before any is lowered: a call names its callee's.
  std::vector<std::pair<const Function*, RegisterCode*>> lowered;
  for (Function& f : code.functions) {
    if (!plain.count(&f)) continue;
    f.plain = &code.registerCodes.emplace_back();
    lowered.emplace_back(&f, &code.registerCodes.back());
  }
  std::vector<Link> links;
  for (auto [f, routine] : lowered) {
    RegisterCode& r = *routine;
    assembler a{r, f->slots, links};
    r.regs = f->slots;
    a.stmt(f->body);
    // The checker has made every path return; a last return keeps the
    // machine inside the routine all the same.
    uint32_t zero = a.temp();
    a.emit(Mop::LoadK, zero, 0, 0, nullptr);
    a.emit(Mop::Return, zero, 0, 0, nullptr);
    fuse(r.code);
    aim(r.code);
    Prepare(r);
  }
  // A frame reaches over its own registers and its callees' frames.
  std::unordered_map<const RegisterCode*, uint32_t> reach;
  for (auto [f, routine] : lowered) reach[routine] = routine->regs;
  for (const Link& l : links) {
    Ins& call = l.in->code[l.at];
    call.to = l.callee->code.data();
    reach[l.in] = std::max(reach[l.in], call.b + l.callee->regs);
  }
  std::vector<const Function*> wide;
  uint32_t most = 0;
  for (auto [f, routine] : lowered) {
    if (reach[routine] > widest) wide.push_back(f);
    most = std::max(most, reach[routine]);
  }
  // A run nests at most maxDepth frames, each starting within its caller's
  // reach.
  for (auto [f, routine] : lowered) routine->reserve = (maxDepth + 1) * most;
  return wide;
}

}  // namespace

void Assemble(Code& code) {
  std::unordered_set<const Function*> plain;
  for (const Function& f : code.functions) {
    const check::Signature& sig = code.program->Signatures.at(std::string(f.decl->Name));
    if (f.trivial && scalar(sig.Return) && std::all_of(sig.Params.begin(), sig.Params.end(), scalar)) {
      plain.insert(&f);
    }
  }
  for (;;) {
    settle(plain);
    std::vector<const Function*> wide = lower(code, plain);
    if (wide.empty()) return;
    // Their callers are no longer plain either; lower again without them.
    for (const Function* f : wide) plain.erase(f);
    code.registerCodes.clear();
    for (Function& f : code.functions) f.plain = nullptr;
  }
}

}  // namespace vesk::eval
