// A tree walker over compiled nodes: every value a Value, every call a
// native recursion, no shortcuts; what it prints and how it fails is what
// the machine must print and fail with.
#include "host/stack.h"
#include "support/walk.h"

#include <vector>

#include "eval/arithmetic.h"
#include "eval/builtins.h"
#include "eval/limits.h"
#include "eval/program.h"

namespace vesk::test {

namespace {

using eval::Class;
using eval::Kind;
using eval::Node;
using eval::NodeKind;
using eval::Value;

bool equal(const Value& l, const Value& r) {
  if (l.kind != r.kind) return false;
  switch (l.kind) {
    case Kind::Null: return true;
    case Kind::Int: return l.integer() == r.integer();
    case Kind::Bool: return l.boolean() == r.boolean();
    case Kind::String: return l.text() == r.text();
    default: return false;
  }
}

#if defined(VESK_SANITIZED)
constexpr size_t deepest = size_t(48) << 20;
#else
constexpr size_t deepest = size_t(960) << 20;
#endif
constexpr size_t stackBytes = size_t(1) << 30;

struct walker {
  const syntax::Program& text;
  host::Writer& output;
  std::vector<Value>* slots;
  uintptr_t floor = 0;  // the walk declines below this stack address
  int depth = 0;
#ifdef VESK_FUZZ_BUDGET
  uint64_t calls = 0;
#endif

  int64_t integer(const Node* n) { return eval(n).integer(); }
  bool truth(const Node* n) { return eval(n).boolean(); }

  Value eval(const Node* n) {
    if (uintptr_t(__builtin_frame_address(0)) < floor) throw TooDeep{};
    eval::Site at(text, n->at);
    switch (n->kind) {
      case NodeKind::IntConst: return Value::Int(n->imm);
      case NodeKind::BoolConst: return Value::Bool(n->imm != 0);
      case NodeKind::NullConst: return Value::Null();
      case NodeKind::StrConst: return Value::Adopt(n->str);
      case NodeKind::Local: return (*slots)[n->slot];
      case NodeKind::Neg: return Value::Int(eval::negate(at, integer(n->a)));
      case NodeKind::Not: return Value::Bool(!truth(n->a));
      case NodeKind::And: return Value::Bool(truth(n->a) && truth(n->b));
      case NodeKind::Or: return Value::Bool(truth(n->a) || truth(n->b));
      case NodeKind::Coalesce: {
        Value v = eval(n->a);
        return v.kind == Kind::Null ? eval(n->b) : v;
      }
      case NodeKind::Concat: {
        Value l = eval(n->a);
        Value r = eval(n->b);
#ifdef VESK_FUZZ_BUDGET
        if (l.text().size() + r.text().size() > (size_t(1) << 20)) throw eval::BudgetExhausted{};
#endif
        return eval::Joined(l.text(), r.text());
      }
      case NodeKind::EqStr: case NodeKind::Eq: case NodeKind::EqInt: case NodeKind::EqBool: {
        Value l = eval(n->a);
        return Value::Bool(equal(l, eval(n->b)));
      }
      case NodeKind::NeStr: case NodeKind::Ne: case NodeKind::NeInt: case NodeKind::NeBool: {
        Value l = eval(n->a);
        return Value::Bool(!equal(l, eval(n->b)));
      }
      case NodeKind::Call: return call(n);
      case NodeKind::CallBuiltin: {
        Value args[2];
        for (uint32_t i = 0; i < n->count; i++) args[i] = eval(n->list[i]);
        return eval::RoutineOf(n->builtin)(at, output, args);
      }
      default: break;
    }
    // The integer operators.
    int64_t l = integer(n->a);
    int64_t r = integer(n->b);
    switch (n->kind) {
      case NodeKind::Add: return Value::Int(eval::add(at, l, r));
      case NodeKind::Sub: return Value::Int(eval::sub(at, l, r));
      case NodeKind::Mul: return Value::Int(eval::mul(at, l, r));
      case NodeKind::Div: return Value::Int(eval::div(at, l, r));
      case NodeKind::Mod: return Value::Int(eval::mod(at, l, r));
      case NodeKind::Lt: return Value::Bool(l < r);
      case NodeKind::Le: return Value::Bool(l <= r);
      case NodeKind::Gt: return Value::Bool(l > r);
      default: return Value::Bool(l >= r);
    }
  }

  Value call(const Node* n) {
    const eval::Function& f = *n->fn;
    std::vector<Value> frame(f.slots);
    for (uint32_t i = 0; i < n->count; i++) frame[i] = eval(n->list[i]);
    if (depth >= eval::maxDepth) {
      throw eval::runtimeError(eval::Site(text, n->at), "call depth exceeds 256 active functions");
    }
#ifdef VESK_FUZZ_BUDGET
    if (++calls > VESK_FUZZ_BUDGET) throw eval::BudgetExhausted{};
#endif
    std::vector<Value>* caller = slots;
    slots = &frame;
    depth++;
    Value result = Value::Void();
    try {
      exec(f.body, result);
    } catch (...) {
      slots = caller;
      depth--;
      throw;
    }
    slots = caller;
    depth--;
    return result;
  }

  // True when a return ran, its value in result.
  bool exec(const Node* n, Value& result) {
    if (uintptr_t(__builtin_frame_address(0)) < floor) throw TooDeep{};
    switch (n->kind) {
      case NodeKind::Let: (*slots)[n->slot] = eval(n->a); return false;
      case NodeKind::Eval: eval(n->a); return false;
      case NodeKind::If:
        if (truth(n->a)) return exec(n->b, result);
        return n->c && exec(n->c, result);
      case NodeKind::Return: result = eval(n->a); return true;
      case NodeKind::ReturnVoid: result = Value::Void(); return true;
      case NodeKind::Block:
        for (uint32_t i = 0; i < n->count; i++) {
          if (exec(n->list[i], result)) return true;
        }
        return false;
      default: return false;
    }
  }
};

}  // namespace

std::optional<syntax::Diagnostic> Walk(const std::shared_ptr<const eval::Code>& code,
                                       host::Writer* output) {
  host::Discard sink;
  std::vector<Value> top(code->topSlots);
  walker w{*code->program->Syntax, output ? *output : sink, &top};
  std::optional<syntax::Diagnostic> fault;
  // 256 calls of the deepest nesting the parser takes, a few hundred bytes a level.
  host::StackThread(stackBytes, [&] {
    w.floor = uintptr_t(__builtin_frame_address(0)) - deepest;
    try {
      Value ignored;
      w.exec(code->top, ignored);
    } catch (const syntax::Diagnostic& d) {
      fault = d;
    }
  }).join();
  return fault;
}

}  // namespace vesk::test
