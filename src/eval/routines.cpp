// The routines that evaluate compiled nodes, and the choice of routine for
// each node by its opcode and the shapes of its operands.
#include <alloca.h>

#include <functional>
#include <string_view>
#include <vector>

#include "eval/arithmetic.h"
#include "eval/builtins.h"
#include "eval/code.h"
#include "eval/frames.h"

namespace vesk::eval {

namespace {

bool intValued(Opcode op) { return op <= Opcode::Mod; }
bool boolValued(Opcode op) { return op >= Opcode::BoolConst && op <= Opcode::Ne; }

bool equal(const Value& l, const Value& r) {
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


// Evaluates a call's arguments, in the caller's frame, into the values at
// out, which the guard destroys on a fault.
__attribute__((always_inline)) inline void pass(State& s, const Node* n, Value* out,
                                                frameGuard& guard) {
  const Node* const* args = n->list;
  for (uint32_t i = 0; i < n->count; i++) {
    const Node* a = args[i];
    switch (a->cls) {
      case Class::Int:
        new (out + i) Value(Value::Int(a->asInt(s, a)));
        break;
      case Class::Bool:
        new (out + i) Value(Value::Bool(a->asBool(s, a)));
        break;
      case Class::Any:
        new (out + i) Value();
        guard.size = i + 1;
        a->asAny(s, a, out[i]);
    }
    guard.size = i + 1;
  }
}

// The frame of a large callee, reserved once its arguments are ready.
__attribute__((noinline)) void largeFrame(State& s, const Function* f, Value* args,
                                          uint32_t count, const syntax::Span& at, Value& out) {
  uint32_t size = f->slots;
  auto* frame = static_cast<Value*>(alloca(sizeof(Value) * size));
  frameGuard guard{frame, 0, f->trivial};
  for (uint32_t i = 0; i < count; i++) new (frame + i) Value(std::move(args[i]));
  for (uint32_t i = count; i < size; i++) new (frame + i) Value();
  guard.size = size;
  enter(s, f, frame, at, out);
}

__attribute__((noinline)) void callLarge(State& s, const Node* n, Value& out) {
  const Function* f = n->fn;
  auto* args = static_cast<Value*>(alloca(sizeof(Value) * (n->count | 1)));
  frameGuard guard{args, 0, false};
  pass(s, n, args, guard);
  const syntax::Span& at = *n->at;
  if (s.depth >= maxDepth) tooDeep(at);
  if (stackShort(s)) {
    return elsewhere(s, [&] { largeFrame(s, f, args, n->count, at, out); });
  }
  largeFrame(s, f, args, n->count, at, out);
}

// Calls a user function. Inlined into each of its typed entries, so a
// call costs one native frame; that frame is alloca'd and ends with the call.
// Arguments are evaluated before the depth test. Calls of large callees are
// routed to callLarge instead.
__attribute__((always_inline)) inline void call(State& s, const Node* n, Value& out) {
  const Function* f = n->fn;
  uint32_t size = f->slots;
  auto* frame = static_cast<Value*>(alloca(sizeof(Value) * (size | 1)));
  frameGuard guard{frame, 0, f->trivial};
  pass(s, n, frame, guard);
  for (uint32_t i = n->count; i < size; i++) new (frame + i) Value();
  guard.size = size;
  enter(s, f, frame, *n->at, out);
}

// Int-valued routines.
int64_t intConst(State&, const Node* n) { return n->imm; }
int64_t intLocal(State& s, const Node* n) { return s.slots[n->slot].integer(); }
int64_t neg(State& s, const Node* n) { return negate(*n->at, n->a->asInt(s, n->a)); }

// How an operator reads an integer operand: straight from a slot, from the
// constant itself, or through the operand's routine. Picking the way per
// node saves a dispatch for the leaves that most operands are.
struct fromSlot {
  static int64_t get(State& s, const Node* x) { return s.slots[x->slot].integer(); }
};
struct fromConst {
  static int64_t get(State&, const Node* x) { return x->imm; }
};
struct fromAny {
  static int64_t get(State& s, const Node* x) { return x->asInt(s, x); }
};
// A slot's remainder by a constant, the usual left side of a divisibility test.
struct fromRemainder {
  static int64_t get(State& s, const Node* x) {
    return mod(*x->at, s.slots[x->a->slot].integer(), x->b->imm);
  }
};

template <int64_t (*op)(const syntax::Span&, int64_t, int64_t), class L, class R>
int64_t arith(State& s, const Node* n) {
  int64_t l = L::get(s, n->a);
  return op(*n->at, l, R::get(s, n->b));
}
// A call's or any node's value, read as the scalar its context wants; the
// call out of line, so that the routines around it stay small.
template <class T, T (Value::*as)() const>
__attribute__((noinline)) T callAs(State& s, const Node* n) {
  Value r;
  call(s, n, r);
  return (r.*as)();
}
// The same for a small callee whose slots only ever hold integers, truth
// values and null: its frame is a fixed block that needs no destruction, and
// only the slots past the arguments get a kind before the body runs.
template <class T, T (Value::*as)() const>
__attribute__((noinline)) T callPlainAs(State& s, const Node* n) {
  const Function* f = n->fn;
  alignas(Value) unsigned char raw[sizeof(Value) * smallFrame];
  auto* frame = reinterpret_cast<Value*>(raw);
  const Node* const* args = n->list;
  uint32_t i = 0;
  for (; i < n->count; i++) {
    const Node* a = args[i];
    switch (a->cls) {
      case Class::Int: new (frame + i) Value(Value::Int(a->asInt(s, a))); break;
      case Class::Bool: new (frame + i) Value(Value::Bool(a->asBool(s, a))); break;
      case Class::Any: a->asAny(s, a, *new (frame + i) Value()); break;
    }
  }
  for (uint32_t size = f->slots; i < size; i++) new (frame + i) Value();
  // Filled by the callee's return, which the checker puts on every path.
  Value r = Value::Int(0);
  enter(s, f, frame, *n->at, r);
  return (r.*as)();
}
template <class T, T (Value::*as)() const>
T callLargeAs(State& s, const Node* n) {
  Value r;
  callLarge(s, n, r);
  return (r.*as)();
}
template <class T, T (Value::*as)() const>
T anyAs(State& s, const Node* n) {
  return (value(s, n).*as)();
}

// Bool-valued routines.
bool boolConst(State&, const Node* n) { return n->imm != 0; }
bool boolLocal(State& s, const Node* n) { return s.slots[n->slot].boolean(); }
bool notOp(State& s, const Node* n) { return !n->a->asBool(s, n->a); }
bool andOp(State& s, const Node* n) { return n->a->asBool(s, n->a) && n->b->asBool(s, n->b); }
bool orOp(State& s, const Node* n) { return n->a->asBool(s, n->a) || n->b->asBool(s, n->b); }
template <template <class> class Cmp, class L, class R>
bool compare(State& s, const Node* n) {
  int64_t l = L::get(s, n->a);
  return Cmp<int64_t>()(l, R::get(s, n->b));
}
template <bool eq>
bool equalBools(State& s, const Node* n) {
  bool l = n->a->asBool(s, n->a);
  return (l == n->b->asBool(s, n->b)) == eq;
}
// The text of a String operand. A slot or a constant is read where it lies,
// without counting; anything else is evaluated into tmp. Evaluating a later
// operand cannot change a slot of this frame, so the view stays valid.
std::string_view textOf(State& s, const Node* n, Value& tmp) {
  if (n->op == Opcode::Local) return s.slots[n->slot].text();
  if (n->op == Opcode::StrConst) return n->str->view();
  n->asAny(s, n, tmp);
  return tmp.text();
}

template <bool eq>
bool equalStrings(State& s, const Node* n) {
  Value lt, rt;
  std::string_view l = textOf(s, n->a, lt);
  return (l == textOf(s, n->b, rt)) == eq;
}
// A slot against a constant, either way round: neither side needs evaluating.
template <bool eq, bool slotLeft>
bool slotEqualsConst(State& s, const Node* n) {
  const Node* slot = slotLeft ? n->a : n->b;
  const Node* text = slotLeft ? n->b : n->a;
  return (s.slots[slot->slot].text() == text->str->view()) == eq;
}
template <bool eq>
BoolFn routeEqualStrings(const Node& n) {
  if (n.a->op == Opcode::Local && n.b->op == Opcode::StrConst) return slotEqualsConst<eq, true>;
  if (n.a->op == Opcode::StrConst && n.b->op == Opcode::Local) return slotEqualsConst<eq, false>;
  return equalStrings<eq>;
}
template <bool eq>
bool equalValues(State& s, const Node* n) {
  Value l = value(s, n->a);
  Value r = value(s, n->b);
  return equal(l, r) == eq;
}

// Routines for values of any type.
void anyInt(State& s, const Node* n, Value& out) { out = Value::Int(n->asInt(s, n)); }
void anyBool(State& s, const Node* n, Value& out) { out = Value::Bool(n->asBool(s, n)); }
void anyNull(State&, const Node*, Value& out) { out = Value::Null(); }
void anyString(State&, const Node* n, Value& out) { out = Value::Adopt(n->str); }
void anyLocal(State& s, const Node* n, Value& out) { out = s.slots[n->slot]; }
void coalesce(State& s, const Node* n, Value& out) {
  n->a->asAny(s, n->a, out);
  if (out.kind == Kind::Null) n->b->asAny(s, n->b, out);
}
// Only concatenation can grow a string faster than the program is long.
inline void budgetText([[maybe_unused]] size_t bytes) {
#ifdef VESK_FUZZ_BUDGET
  if (bytes > (size_t(1) << 20)) throw BudgetExhausted{};
#endif
}

void concat(State& s, const Node* n, Value& out) {
  Value l, rt;
  if (n->a->op == Opcode::Local || n->a->op == Opcode::StrConst) {
    std::string_view left = textOf(s, n->a, l);
    std::string_view right = textOf(s, n->b, rt);
    budgetText(left.size() + right.size());
    out = Joined(left, right);
    return;
  }
  n->a->asAny(s, n->a, l);
  std::string_view right = textOf(s, n->b, rt);
  budgetText(l.text().size() + right.size());
  // A string only this expression holds (an inner "+" of a chain, a call's
  // result) can grow in place; a shared or constant one must be copied.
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
// out never refers to a slot the call's arguments read (it is a new
// binding, a result or a temporary), so it can be emptied and filled directly.
__attribute__((noinline)) void anyCall(State& s, const Node* n, Value& out) {
  out = Value();
  call(s, n, out);
}
void anyCallLarge(State& s, const Node* n, Value& out) {
  out = Value();
  callLarge(s, n, out);
}
void anyBuiltin(State& s, const Node* n, Value& out) {
  Value args[2];
  arguments(s, n, args);
  out = builtin(n->builtin, *n->at, *s.output, args);
}
// Statements.
bool block(State& s, const Node* n) {
  for (uint32_t i = 0; i < n->count; i++) {
    const Node* st = n->list[i];
    if (st->run(s, st)) return true;
  }
  return false;
}
bool let(State& s, const Node* n) {
  into(s, n->a, s.slots[n->slot]);
  return false;
}
bool evaluate(State& s, const Node* n) {
  Value dropped;
  n->a->asAny(s, n->a, dropped);
  return false;
}
bool ifStmt(State& s, const Node* n) {
  if (n->a->asBool(s, n->a)) return n->b->run(s, n->b);
  return n->c ? n->c->run(s, n->c) : false;
}
// The result slot is empty until the one return of a call fills it.
bool returnInt(State& s, const Node* n) {
  int64_t v = n->a->asInt(s, n->a);
  s.result->setInt(v);
  return true;
}
bool returnBool(State& s, const Node* n) {
  bool v = n->a->asBool(s, n->a);
  s.result->setBool(v);
  return true;
}
bool returnAny(State& s, const Node* n) {
  n->a->asAny(s, n->a, *s.result);
  return true;
}
bool returnVoid(State& s, const Node*) {
  *s.result = Value::Void();
  return true;
}

// An if whose condition compares integers, and a return of an integer
// operation, do the inner operation themselves: one dispatch fewer on the
// commonest statements.
template <template <class> class Cmp, class L, class R>
bool ifCompare(State& s, const Node* n) {
  const Node* c = n->a;
  int64_t l = L::get(s, c->a);
  if (Cmp<int64_t>()(l, R::get(s, c->b))) return n->b->run(s, n->b);
  return n->c ? n->c->run(s, n->c) : false;
}
template <int64_t (*op)(const syntax::Span&, int64_t, int64_t), class L, class R>
bool returnArith(State& s, const Node* n) {
  int64_t v = arith<op, L, R>(s, n->a);
  s.result->setInt(v);
  return true;
}

// The routine of an integer operator for the shapes of its two operands.
template <int64_t (*op)(const syntax::Span&, int64_t, int64_t)>
struct intArith {
  using Fn = IntFn;
  template <class L, class R>
  static constexpr Fn pick = arith<op, L, R>;
};
template <int64_t (*op)(const syntax::Span&, int64_t, int64_t)>
struct returnOf {
  using Fn = ExecFn;
  template <class L, class R>
  static constexpr Fn pick = returnArith<op, L, R>;
};
template <template <class> class Cmp>
struct intCompare {
  using Fn = BoolFn;
  template <class L, class R>
  static constexpr Fn pick = compare<Cmp, L, R>;
};
template <template <class> class Cmp>
struct ifOf {
  using Fn = ExecFn;
  template <class L, class R>
  static constexpr Fn pick = ifCompare<Cmp, L, R>;
};

// n is the binary operator whose operands decide.
template <class Family>
typename Family::Fn shaped(const Node& n) {
  auto left = [&](auto r) -> typename Family::Fn {
    using R = decltype(r);
    if (n.a->op == Opcode::Local) return Family::template pick<fromSlot, R>;
    if (n.a->op == Opcode::IntConst) return Family::template pick<fromConst, R>;
    if (n.a->op == Opcode::Mod && n.a->a->op == Opcode::Local && n.a->b->op == Opcode::IntConst) {
      return Family::template pick<fromRemainder, R>;
    }
    return Family::template pick<fromAny, R>;
  };
  if (n.b->op == Opcode::Local) return left(fromSlot{});
  if (n.b->op == Opcode::IntConst) return left(fromConst{});
  return left(fromAny{});
}

ExecFn routeIf(const Node& n) {
  const Node& c = *n.a;
  switch (c.op) {
    case Opcode::Lt: return shaped<ifOf<std::less>>(c);
    case Opcode::Le: return shaped<ifOf<std::less_equal>>(c);
    case Opcode::Gt: return shaped<ifOf<std::greater>>(c);
    case Opcode::Ge: return shaped<ifOf<std::greater_equal>>(c);
    case Opcode::EqInt: return shaped<ifOf<std::equal_to>>(c);
    case Opcode::NeInt: return shaped<ifOf<std::not_equal_to>>(c);
    case Opcode::IntConst: case Opcode::Neg: case Opcode::Add: case Opcode::Sub:
    case Opcode::Mul: case Opcode::Div: case Opcode::Mod: case Opcode::BoolConst:
    case Opcode::Not: case Opcode::And: case Opcode::Or: case Opcode::EqBool:
    case Opcode::NeBool: case Opcode::EqStr: case Opcode::NeStr: case Opcode::Eq:
    case Opcode::Ne: case Opcode::NullConst: case Opcode::StrConst: case Opcode::Local:
    case Opcode::Coalesce: case Opcode::Concat: case Opcode::Call: case Opcode::CallBuiltin:
    case Opcode::Let: case Opcode::Eval: case Opcode::If: case Opcode::Return:
    case Opcode::ReturnVoid: case Opcode::Block:
      break;
  }
  return ifStmt;
}

ExecFn routeReturn(const Node& n) {
  const Node& v = *n.a;
  switch (v.op) {
    case Opcode::Add: return shaped<returnOf<add>>(v);
    case Opcode::Sub: return shaped<returnOf<sub>>(v);
    case Opcode::Mul: return shaped<returnOf<mul>>(v);
    case Opcode::Div: return shaped<returnOf<div>>(v);
    case Opcode::Mod: return shaped<returnOf<mod>>(v);
    case Opcode::IntConst: case Opcode::Neg: case Opcode::BoolConst: case Opcode::Not:
    case Opcode::And: case Opcode::Or: case Opcode::Lt: case Opcode::Le: case Opcode::Gt:
    case Opcode::Ge: case Opcode::EqInt: case Opcode::NeInt: case Opcode::EqBool:
    case Opcode::NeBool: case Opcode::EqStr: case Opcode::NeStr: case Opcode::Eq:
    case Opcode::Ne: case Opcode::NullConst: case Opcode::StrConst: case Opcode::Local:
    case Opcode::Coalesce: case Opcode::Concat: case Opcode::Call: case Opcode::CallBuiltin:
    case Opcode::Let: case Opcode::Eval: case Opcode::If: case Opcode::Return:
    case Opcode::ReturnVoid: case Opcode::Block:
      break;
  }
  switch (v.cls) {
    case Class::Int: return returnInt;
    case Class::Bool: return returnBool;
    case Class::Any: return returnAny;
  }
  return returnAny;
}

}  // namespace

void route(Node& n) {
  switch (n.op) {
    case Opcode::IntConst: n.asInt = intConst; break;
    case Opcode::Neg: n.asInt = neg; break;
    case Opcode::Add: n.asInt = shaped<intArith<add>>(n); break;
    case Opcode::Sub: n.asInt = shaped<intArith<sub>>(n); break;
    case Opcode::Mul: n.asInt = shaped<intArith<mul>>(n); break;
    case Opcode::Div: n.asInt = shaped<intArith<div>>(n); break;
    case Opcode::Mod: n.asInt = shaped<intArith<mod>>(n); break;
    case Opcode::BoolConst: n.asBool = boolConst; break;
    case Opcode::Not: n.asBool = notOp; break;
    case Opcode::And: n.asBool = andOp; break;
    case Opcode::Or: n.asBool = orOp; break;
    case Opcode::Lt: n.asBool = shaped<intCompare<std::less>>(n); break;
    case Opcode::Le: n.asBool = shaped<intCompare<std::less_equal>>(n); break;
    case Opcode::Gt: n.asBool = shaped<intCompare<std::greater>>(n); break;
    case Opcode::Ge: n.asBool = shaped<intCompare<std::greater_equal>>(n); break;
    case Opcode::EqInt: n.asBool = shaped<intCompare<std::equal_to>>(n); break;
    case Opcode::NeInt: n.asBool = shaped<intCompare<std::not_equal_to>>(n); break;
    case Opcode::EqBool: n.asBool = equalBools<true>; break;
    case Opcode::NeBool: n.asBool = equalBools<false>; break;
    case Opcode::EqStr: n.asBool = routeEqualStrings<true>(n); break;
    case Opcode::NeStr: n.asBool = routeEqualStrings<false>(n); break;
    case Opcode::Eq: n.asBool = equalValues<true>; break;
    case Opcode::Ne: n.asBool = equalValues<false>; break;
    case Opcode::NullConst: n.asAny = anyNull; break;
    case Opcode::StrConst: n.asAny = anyString; break;
    case Opcode::Local:
      n.asAny = anyLocal;
      n.asInt = intLocal;
      n.asBool = boolLocal;
      break;
    case Opcode::Coalesce: n.asAny = coalesce; break;
    case Opcode::Concat: n.asAny = concat; break;
    case Opcode::Call:
      if (n.fn->slots > smallFrame) {
        n.asAny = anyCallLarge;
        n.asInt = callLargeAs<int64_t, &Value::integer>;
        n.asBool = callLargeAs<bool, &Value::boolean>;
      } else if (n.fn->trivial) {
        n.asAny = anyCall;
        n.asInt = callPlainAs<int64_t, &Value::integer>;
        n.asBool = callPlainAs<bool, &Value::boolean>;
      } else {
        n.asAny = anyCall;
        n.asInt = callAs<int64_t, &Value::integer>;
        n.asBool = callAs<bool, &Value::boolean>;
      }
      break;
    case Opcode::CallBuiltin: n.asAny = anyBuiltin; break;
    case Opcode::Let: n.run = let; break;
    case Opcode::Eval: n.run = evaluate; break;
    case Opcode::If: n.run = routeIf(n); break;
    case Opcode::Return: n.run = routeReturn(n); break;
    case Opcode::ReturnVoid: n.run = returnVoid; break;
    case Opcode::Block: n.run = block; break;
  }
  if (intValued(n.op)) n.asAny = anyInt;
  if (boolValued(n.op)) n.asAny = anyBool;
  if (!n.asInt) n.asInt = anyAs<int64_t, &Value::integer>;
  if (!n.asBool) n.asBool = anyAs<bool, &Value::boolean>;
}

}  // namespace vesk::eval
