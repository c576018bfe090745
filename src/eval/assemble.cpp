// Picks out the plain functions of a compiled program and lowers each one's
// nodes to register code.
#include <algorithm>
#include <unordered_set>

#include "eval/code.h"
#include "eval/machine.h"

namespace vesk::eval {

namespace {

bool scalar(check::Type t) {
  return !t.Nullable && (t.Name == check::TypeName::Int || t.Name == check::TypeName::Bool);
}

// The comparisons in one order, so that a comparison's mirror (operands
// swapped) and negation are found by position.
enum class Cmp : uint8_t { Lt, Le, Gt, Ge, Eq, Ne };

Cmp mirror(Cmp c) {
  switch (c) {
    case Cmp::Lt: return Cmp::Gt;
    case Cmp::Le: return Cmp::Ge;
    case Cmp::Gt: return Cmp::Lt;
    case Cmp::Ge: return Cmp::Le;
    case Cmp::Eq: return Cmp::Eq;
    case Cmp::Ne: return Cmp::Ne;
  }
  return c;
}

Cmp negation(Cmp c) {
  switch (c) {
    case Cmp::Lt: return Cmp::Ge;
    case Cmp::Le: return Cmp::Gt;
    case Cmp::Gt: return Cmp::Le;
    case Cmp::Ge: return Cmp::Lt;
    case Cmp::Eq: return Cmp::Ne;
    case Cmp::Ne: return Cmp::Eq;
  }
  return c;
}

// The comparison an opcode makes, if it is one the machine does.
bool comparison(Opcode op, Cmp& c) {
  switch (op) {
    case Opcode::Lt: c = Cmp::Lt; return true;
    case Opcode::Le: c = Cmp::Le; return true;
    case Opcode::Gt: c = Cmp::Gt; return true;
    case Opcode::Ge: c = Cmp::Ge; return true;
    case Opcode::EqInt: case Opcode::EqBool: c = Cmp::Eq; return true;
    case Opcode::NeInt: case Opcode::NeBool: c = Cmp::Ne; return true;
    case Opcode::IntConst: case Opcode::Neg: case Opcode::Add: case Opcode::Sub:
    case Opcode::Mul: case Opcode::Div: case Opcode::Mod: case Opcode::BoolConst:
    case Opcode::Not: case Opcode::And: case Opcode::Or: case Opcode::EqStr: case Opcode::NeStr:
    case Opcode::Eq: case Opcode::Ne: case Opcode::NullConst: case Opcode::StrConst:
    case Opcode::Local: case Opcode::Coalesce: case Opcode::Concat: case Opcode::Call:
    case Opcode::CallBuiltin: case Opcode::Let: case Opcode::Eval: case Opcode::If:
    case Opcode::Return: case Opcode::ReturnVoid: case Opcode::Block:
      break;
  }
  return false;
}

// Each comparison's RR form; its RK form follows it.
Mop valueOf(Cmp c) { return Mop(uint8_t(Mop::LtRR) + 2 * uint8_t(c)); }
Mop jumpOf(Cmp c) { return Mop(uint8_t(Mop::JLtRR) + 2 * uint8_t(c)); }
Mop withConst(Mop rr) { return Mop(uint8_t(rr) + 1); }

// Whether the machine can run a function's nodes, given the functions
// taken for plain so far.
struct qualifier {
  const std::unordered_set<const Function*>& plain;

  bool expr(const Node* e) const {
    if (e->cls == Class::Any) return false;
    Cmp c;
    if (comparison(e->op, c)) return expr(e->a) && expr(e->b);
    switch (e->op) {
      case Opcode::IntConst: case Opcode::BoolConst: case Opcode::Local:
        return true;
      case Opcode::Neg: case Opcode::Not:
        return expr(e->a);
      case Opcode::Add: case Opcode::Sub: case Opcode::Mul: case Opcode::Div: case Opcode::Mod:
      case Opcode::And: case Opcode::Or:
        return expr(e->a) && expr(e->b);
      case Opcode::Call:
        if (!plain.count(e->fn)) return false;
        for (uint32_t i = 0; i < e->count; i++) {
          if (!expr(e->list[i])) return false;
        }
        return true;
      case Opcode::Lt: case Opcode::Le: case Opcode::Gt: case Opcode::Ge: case Opcode::EqInt:
      case Opcode::NeInt: case Opcode::EqBool: case Opcode::NeBool: case Opcode::EqStr:
      case Opcode::NeStr: case Opcode::Eq: case Opcode::Ne: case Opcode::NullConst:
      case Opcode::StrConst: case Opcode::Coalesce: case Opcode::Concat:
      case Opcode::CallBuiltin: case Opcode::Let: case Opcode::Eval: case Opcode::If:
      case Opcode::Return: case Opcode::ReturnVoid: case Opcode::Block:
        break;
    }
    return false;
  }

  bool stmt(const Node* s) const {
    switch (s->op) {
      case Opcode::Let: case Opcode::Eval: case Opcode::Return:
        return expr(s->a);
      case Opcode::If:
        return expr(s->a) && stmt(s->b) && (!s->c || stmt(s->c));
      case Opcode::Block:
        for (uint32_t i = 0; i < s->count; i++) {
          if (!stmt(s->list[i])) return false;
        }
        return true;
      case Opcode::IntConst: case Opcode::Neg: case Opcode::Add: case Opcode::Sub:
      case Opcode::Mul: case Opcode::Div: case Opcode::Mod: case Opcode::BoolConst:
      case Opcode::Not: case Opcode::And: case Opcode::Or: case Opcode::Lt: case Opcode::Le:
      case Opcode::Gt: case Opcode::Ge: case Opcode::EqInt: case Opcode::NeInt:
      case Opcode::EqBool: case Opcode::NeBool: case Opcode::EqStr: case Opcode::NeStr:
      case Opcode::Eq: case Opcode::Ne: case Opcode::NullConst: case Opcode::StrConst:
      case Opcode::Local: case Opcode::Coalesce: case Opcode::Concat: case Opcode::Call:
      case Opcode::CallBuiltin: case Opcode::ReturnVoid:
        break;
    }
    return false;
  }
};

// Lowers one plain function. Registers below `top` hold the bindings and
// the temporaries of the expression being lowered; a call's frame starts at
// the first free register, its arguments in place as its parameters.
struct assembler {
  RegisterCode& r;
  uint32_t top;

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
  void land(const std::vector<size_t>& jumps) {
    for (size_t j : jumps) code()[j].a = uint32_t(int32_t(code().size() - j));
  }

  // The register that holds e's value once its code has run.
  uint32_t reg(const Node* e) {
    if (e->op == Opcode::Local) return e->slot;
    uint32_t d = temp();
    into(e, d);
    return d;
  }

  // An operator with an RR form rr, an RK form after it and, for the
  // operators that are not commutative, a KR form after that.
  void binary(const Node* e, Mop rr, bool commutes, uint32_t dst) {
    uint32_t save = top;
    if (e->b->op == Opcode::IntConst || e->b->op == Opcode::BoolConst) {
      emit(Mop(uint8_t(rr) + 1), dst, reg(e->a), 0, e, e->b->imm);
    } else if (e->a->op == Opcode::IntConst || e->a->op == Opcode::BoolConst) {
      uint32_t c = reg(e->b);
      if (commutes) emit(Mop(uint8_t(rr) + 1), dst, c, 0, e, e->a->imm);
      else emit(Mop(uint8_t(rr) + 2), dst, 0, c, e, e->a->imm);
    } else {
      uint32_t b = reg(e->a);
      uint32_t c = reg(e->b);
      emit(rr, dst, b, c, e);
    }
    top = save;
  }

  void compare(const Node* e, Cmp c, uint32_t dst) {
    uint32_t save = top;
    if (e->b->op == Opcode::IntConst || e->b->op == Opcode::BoolConst) {
      emit(withConst(valueOf(c)), dst, reg(e->a), 0, e, e->b->imm);
    } else if (e->a->op == Opcode::IntConst || e->a->op == Opcode::BoolConst) {
      emit(withConst(valueOf(mirror(c))), dst, reg(e->b), 0, e, e->a->imm);
    } else {
      uint32_t b = reg(e->a);
      emit(valueOf(c), dst, b, reg(e->b), e);
    }
    top = save;
  }

  void into(const Node* e, uint32_t dst) {
    Cmp c;
    if (comparison(e->op, c)) return compare(e, c, dst);
    switch (e->op) {
      case Opcode::IntConst: case Opcode::BoolConst:
        emit(Mop::LoadK, dst, 0, 0, e, e->imm);
        return;
      case Opcode::Local:
        if (e->slot != dst) emit(Mop::Move, dst, e->slot, 0, e);
        return;
      case Opcode::Neg: case Opcode::Not: {
        uint32_t save = top;
        emit(e->op == Opcode::Neg ? Mop::Neg : Mop::Not, dst, reg(e->a), 0, e);
        top = save;
        return;
      }
      case Opcode::Add: return binary(e, Mop::AddRR, true, dst);
      case Opcode::Sub: return binary(e, Mop::SubRR, false, dst);
      case Opcode::Mul: return binary(e, Mop::MulRR, true, dst);
      case Opcode::Div: return binary(e, Mop::DivRR, false, dst);
      case Opcode::Mod: return binary(e, Mop::ModRR, false, dst);
      case Opcode::And: case Opcode::Or: {
        into(e->a, dst);
        size_t j = emit(e->op == Opcode::And ? Mop::JumpIfNot : Mop::JumpIf, 0, dst, 0, e);
        into(e->b, dst);
        land({j});
        return;
      }
      case Opcode::Call: {
        uint32_t save = top;
        uint32_t base = top;
        for (uint32_t i = 0; i < e->count; i++) temp();
        for (uint32_t i = 0; i < e->count; i++) into(e->list[i], base + i);
        size_t at = emit(Mop::Call, dst, base, 0, e);
        code()[at].fn = e->fn->plain;
        top = save;
        return;
      }
      // The qualifier lets no other node through.
      case Opcode::Lt: case Opcode::Le: case Opcode::Gt: case Opcode::Ge: case Opcode::EqInt:
      case Opcode::NeInt: case Opcode::EqBool: case Opcode::NeBool: case Opcode::EqStr:
      case Opcode::NeStr: case Opcode::Eq: case Opcode::Ne: case Opcode::NullConst:
      case Opcode::StrConst: case Opcode::Coalesce: case Opcode::Concat:
      case Opcode::CallBuiltin: case Opcode::Let: case Opcode::Eval: case Opcode::If:
      case Opcode::Return: case Opcode::ReturnVoid: case Opcode::Block:
        return;
    }
  }

  // Jumps, to be landed by the caller, taken when e is `when`.
  void branch(const Node* e, bool when, std::vector<size_t>& jumps) {
    Cmp c;
    if (comparison(e->op, c)) {
      if (!when) c = negation(c);
      uint32_t save = top;
      if (e->b->op == Opcode::IntConst || e->b->op == Opcode::BoolConst) {
        jumps.push_back(emit(withConst(jumpOf(c)), 0, reg(e->a), 0, e, e->b->imm));
      } else if (e->a->op == Opcode::IntConst || e->a->op == Opcode::BoolConst) {
        jumps.push_back(emit(withConst(jumpOf(mirror(c))), 0, reg(e->b), 0, e, e->a->imm));
      } else {
        uint32_t b = reg(e->a);
        jumps.push_back(emit(jumpOf(c), 0, b, reg(e->b), e));
      }
      top = save;
      return;
    }
    if (e->op == Opcode::Not) return branch(e->a, !when, jumps);
    // a && b is false when either is; a || b is true when either is.
    bool shortcut = e->op == (when ? Opcode::Or : Opcode::And);
    bool stepOver = e->op == (when ? Opcode::And : Opcode::Or);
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
    switch (s->op) {
      case Opcode::Let:
        return into(s->a, s->slot);
      case Opcode::Eval: {
        uint32_t save = top;
        into(s->a, temp());
        top = save;
        return;
      }
      case Opcode::Return: {
        uint32_t save = top;
        emit(Mop::Return, reg(s->a), 0, 0, s);
        top = save;
        return;
      }
      case Opcode::If: {
        std::vector<size_t> otherwise;
        branch(s->a, false, otherwise);
        stmt(s->b);
        if (!s->c) return land(otherwise);
        size_t past = emit(Mop::Jump, 0, 0, 0, s);
        land(otherwise);
        stmt(s->c);
        land({past});
        return;
      }
      case Opcode::Block:
        for (uint32_t i = 0; i < s->count; i++) stmt(s->list[i]);
        return;
      case Opcode::IntConst: case Opcode::Neg: case Opcode::Add: case Opcode::Sub:
      case Opcode::Mul: case Opcode::Div: case Opcode::Mod: case Opcode::BoolConst:
      case Opcode::Not: case Opcode::And: case Opcode::Or: case Opcode::Lt: case Opcode::Le:
      case Opcode::Gt: case Opcode::Ge: case Opcode::EqInt: case Opcode::NeInt:
      case Opcode::EqBool: case Opcode::NeBool: case Opcode::EqStr: case Opcode::NeStr:
      case Opcode::Eq: case Opcode::Ne: case Opcode::NullConst: case Opcode::StrConst:
      case Opcode::Local: case Opcode::Coalesce: case Opcode::Concat: case Opcode::Call:
      case Opcode::CallBuiltin: case Opcode::ReturnVoid:
        return;
    }
  }
};

}  // namespace

void Assemble(Code& code) {
  std::unordered_set<const Function*> plain;
  for (const Function& f : code.functions) {
    const check::Signature& sig = code.program->Signatures.at(f.decl->Name);
    if (f.trivial && scalar(sig.Return) && std::all_of(sig.Params.begin(), sig.Params.end(), scalar)) {
      plain.insert(&f);
    }
  }
  // Drop the functions whose bodies need more, until none does.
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
  for (const Function* f : plain) const_cast<Function*>(f)->plain = &code.registerCodes.emplace_back();
  for (const Function* f : plain) {
    RegisterCode& r = const_cast<RegisterCode&>(*f->plain);
    assembler a{r, f->slots};
    r.regs = f->slots;
    a.stmt(f->body);
    // The checker has made every path return; a last return keeps the
    // machine inside the routine all the same.
    uint32_t zero = a.temp();
    a.emit(Mop::LoadK, zero, 0, 0, nullptr);
    a.emit(Mop::Return, zero, 0, 0, nullptr);
  }
}

}  // namespace vesk::eval
