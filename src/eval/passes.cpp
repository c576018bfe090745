// The assembler's passes around the lowering, over the tree before it and
// over the register code after it.
#include "eval/passes.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "eval/limits.h"

namespace vesk::eval {

namespace {

// Whether a function's nodes are all plain, its calls aside: each callee is
// noted, and must be plain too.
struct qualifier {
  std::vector<const Function*>& callees;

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
        callees.push_back(e->fn);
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

// The calls in e, which is not a statement.
size_t calls(const Node* e) {
  if (!e) return 0;
  size_t n = e->kind == NodeKind::Call || e->kind == NodeKind::CallBuiltin;
  n += calls(e->a) + calls(e->b) + calls(e->c);
  for (uint32_t i = 0; e->list && i < e->count; i++) n += calls(e->list[i]);
  return n;
}

// How s calls: 1 when its only calls are `return f(...)` with arguments
// that call nothing, 0 when it makes none, 2 when it makes others.
int onlyTail(const Node* s, const Function* f) {
  switch (s->kind) {
    case NodeKind::Return:
      if (s->a->kind == NodeKind::Call && s->a->fn == f) return calls(s->a) == 1 ? 1 : 2;
      return calls(s->a) ? 2 : 0;
    case NodeKind::If: {
      if (calls(s->a)) return 2;
      int b = onlyTail(s->b, f), c = s->c ? onlyTail(s->c, f) : 0;
      return std::max(b, c);
    }
    case NodeKind::Block: {
      int most = 0;
      for (uint32_t i = 0; i < s->count; i++) most = std::max(most, onlyTail(s->list[i], f));
      return most;
    }
    default:
      return s->a && calls(s->a) ? 2 : 0;
  }
}

}  // namespace

void bindings(const Node* s, RegisterCode& r) {
  switch (s->kind) {
    case NodeKind::Let:
      if (s->slotCls != Class::Any) r.regs = std::max(r.regs, s->slot + 1);
      else r.vregs = std::max(r.vregs, s->slot + 1);
      return;
    case NodeKind::If:
      bindings(s->b, r);
      if (s->c) bindings(s->c, r);
      return;
    case NodeKind::Block:
      for (uint32_t i = 0; i < s->count; i++) bindings(s->list[i], r);
      return;
    default:
      return;
  }
}

bool runsAgain(const Function& f) { return onlyTail(f.body, &f) == 1; }

bool reads(const Node* e, uint32_t slot) {
  if (!e) return false;
  if (e->kind == NodeKind::Local) return e->slot == slot && e->slotCls != Class::Any;
  if (reads(e->a, slot) || reads(e->b, slot) || reads(e->c, slot)) return true;
  for (uint32_t i = 0; e->list && i < e->count; i++) {
    if (reads(e->list[i], slot)) return true;
  }
  return false;
}

Plainness plainness(const Function& f) {
  Plainness p;
  p.alone = qualifier{p.callees}.stmt(f.body);
  return p;
}

void settle(std::deque<Function>& functions, const std::vector<Plainness>& by) {
  auto plain = [](const Function* f) { return f->plain; };
  for (bool dropped = true; dropped;) {
    dropped = false;
    size_t i = 0;
    for (Function& f : functions) {
      const Plainness& p = by[i++];
      if (f.plain && !(p.alone && std::all_of(p.callees.begin(), p.callees.end(), plain))) {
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

void finish(RegisterCode& r) {
  for (Ins& i : r.code) {
    if (Jumps(i.op)) i.to = &r.code[i.a];
    if (i.op == Mop::Again) i.to = &r.code[1];
    if (i.op == Mop::ReturnI || i.op == Mop::ReturnV) i.c = r.vregs;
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
