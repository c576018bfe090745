// The assembler's passes around the lowering, over the tree before it and
// over the register code after it.
#include "eval/passes.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "eval/limits.h"

namespace vesk::eval {

namespace {

// Whether a function's nodes are all plain, given the functions taken for
// plain so far.
struct qualifier {
  bool expr(const Node* e) const {
    if (e->cls == Class::Any) return false;
    switch (e->kind) {
      case NodeKind::IntConst: case NodeKind::BoolConst:
        return true;
      case NodeKind::Local:
        return e->slotCls != Class::Any;
      case NodeKind::Neg: case NodeKind::Not:
        return expr(e->a);
      case NodeKind::Add: case NodeKind::Sub: case NodeKind::Mul: case NodeKind::Div:
      case NodeKind::Mod: case NodeKind::And: case NodeKind::Or: case NodeKind::Lt:
      case NodeKind::Le: case NodeKind::Gt: case NodeKind::Ge: case NodeKind::EqInt:
      case NodeKind::NeInt: case NodeKind::EqBool: case NodeKind::NeBool:
        return expr(e->a) && expr(e->b);
      case NodeKind::Call:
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
    switch (s->kind) {
      case NodeKind::Let:
        return s->slotCls != Class::Any && expr(s->a);
      case NodeKind::Eval: case NodeKind::Return:
        return expr(s->a);
      case NodeKind::If:
        return expr(s->a) && stmt(s->b) && (!s->c || stmt(s->c));
      case NodeKind::Block:
        for (uint32_t i = 0; i < s->count; i++) {
          if (!stmt(s->list[i])) return false;
        }
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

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

void normalizeBase(RegisterCode& r) {
  if (r.code.size() < 2 || r.code[1].op != Mop::Return) return;
  Ins& test = r.code[0];
  if (test.op == Mop::JGtRKReturn && test.k != std::numeric_limits<int64_t>::max()) {
    test.op = Mop::JGeRKReturn;
    test.k++;
  }
}

bool opensWithBase(const RegisterCode& r) {
  return r.code.size() >= 2 && r.code[1].op == Mop::Return && r.code[0].op == Mop::JGeRKReturn &&
         r.code[1].a == r.code[0].b;
}

void answerBases(const std::vector<Link>& links) {
  for (const Link& l : links) {
    Ins& call = l.in->code[l.at];
    if (call.op != Mop::Call || l.at == 0) continue;
    Ins& lead = l.in->code[l.at - 1];
    if (Info(lead.op).fuse != Fuse::IntoCall) continue;
    const RegisterCode& callee = *l.callee;
    if (!opensWithBase(callee) || lead.a != call.b + callee.code[0].b) continue;
    lead.op = Fused(Info(lead.op).base, Fuse::IntoCallBase).value();
    call.k = callee.code[0].k;
  }
}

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

}  // namespace vesk::eval
