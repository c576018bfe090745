// The interpreter: a checked program compiled to a tree of resolved nodes, and
// the walker that runs it.
#include "eval/eval.h"

#include <alloca.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "eval/arithmetic.h"
#include "eval/builtins.h"
#include "syntax/parser.h"

namespace vesk::eval {

namespace {

enum class Opcode : uint8_t {
  // Int-valued expressions.
  IntConst, Neg, Add, Sub, Mul, Div, Mod, AddImm, SubImm,
  // Bool-valued expressions.
  BoolConst, Not, And, Or, Lt, Le, Gt, Ge, LtImm, LeImm, GtImm, GeImm,
  EqInt, NeInt, EqBool, NeBool, EqStr, NeStr, Eq, Ne,
  // Expressions of any type.
  NullConst, StrConst, Local, Coalesce, Concat, Call, CallBuiltin,
  UnknownVariable, UnknownFunction, WrongArguments,
  // Statements.
  Let, Eval, If, Return, ReturnVoid, Block,
};

bool intValued(Opcode op) { return op <= Opcode::SubImm; }
bool boolValued(Opcode op) { return op >= Opcode::BoolConst && op <= Opcode::Ne; }

// The static type of an expression as far as the compiler needs it: the
// name picks "+" on strings or integers, and non-null operands of one
// primitive name compare without looking at kinds.
struct ctype {
  check::TypeName name = check::TypeName::Void;
  bool nullable = false;
};

}  // namespace

struct Function;

struct Node {
  Opcode op;
  Builtin builtin = Builtin::Print;
  uint32_t slot = 0;   // Local, Let
  uint32_t count = 0;  // entries of list
  int64_t imm = 0;     // constants and the right operand of the *Imm forms
  const Node* a = nullptr;
  const Node* b = nullptr;
  const Node* c = nullptr;
  const Node* const* list = nullptr;  // a block's statements, a call's arguments
  const Function* fn = nullptr;
  StringObject* str = nullptr;        // StrConst; immortal
  const syntax::Span* at = nullptr;   // where faults of this node are reported
  const std::string* name = nullptr;  // for the faults of unresolved names
};

struct Function {
  const syntax::FunctionDecl* decl;
  uint32_t params = 0;
  uint32_t slots = 0;  // parameters and every let of the body, reused across sibling blocks
  const Node* body = nullptr;
};

struct Code {
  std::shared_ptr<const check::Program> program;
  std::deque<Node> nodes;
  std::deque<std::vector<const Node*>> lists;
  std::deque<Function> functions;
  std::unordered_map<std::string_view, const Function*> byName;
  const Node* top = nullptr;  // the top-level statements, function declarations left out
  uint32_t topSlots = 0;
  uint32_t maxSlots = 0;      // the largest frame of any function
  int deepest = 0;            // the deepest nesting of statements and expressions
  std::vector<StringObject*> constants;

  ~Code() {
    for (StringObject* s : constants) std::free(s);
  }
};

namespace {

// Walks the checked tree once, binding every name to a frame slot the way
// the checker's scopes resolve it.
struct compiler {
  compiler(Code& c, const check::Program& p) : code(c), program(p) {}

  Code& code;
  const check::Program& program;

  struct binding {
    uint32_t slot;
    ctype type;
  };
  std::unordered_map<std::string_view, std::vector<binding>> visible;
  std::vector<std::string_view> declared;  // in order, to undo at scope exit
  uint32_t next = 0;
  uint32_t most = 0;
  int level = 0;

  struct scope {
    size_t declared;
    uint32_t next;
  };

  // Counts the nesting the interpreter will recurse through.
  struct nesting {
    compiler& c;
    explicit nesting(compiler& k) : c(k) { c.code.deepest = std::max(c.code.deepest, ++c.level); }
    ~nesting() { c.level--; }
  };

  Node* node(Opcode op, const syntax::Span& at) {
    Node& n = code.nodes.emplace_back();
    n.op = op;
    n.at = &at;
    return &n;
  }

  const Node* const* list(std::vector<const Node*> items, uint32_t& count) {
    count = uint32_t(items.size());
    return code.lists.emplace_back(std::move(items)).data();
  }

  void reset() {
    visible.clear();
    declared.clear();
    next = most = 0;
  }

  scope enter() const { return scope{declared.size(), next}; }

  void leave(scope s) {
    while (declared.size() > s.declared) {
      visible[declared.back()].pop_back();
      declared.pop_back();
    }
    // Slots of a finished block are free for the blocks after it.
    next = s.next;
  }

  uint32_t bind(std::string_view name, ctype t) {
    uint32_t slot = next++;
    most = std::max(most, next);
    visible[name].push_back(binding{slot, t});
    declared.push_back(name);
    return slot;
  }

  static ctype typeOf(const syntax::TypeRef& r) {
    using check::TypeName;
    TypeName n = TypeName::Void;
    if (r.Name == "Int") n = TypeName::Int;
    else if (r.Name == "Bool") n = TypeName::Bool;
    else if (r.Name == "String") n = TypeName::String;
    else if (r.Name == "Request") n = TypeName::Request;
    else if (r.Name == "Response") n = TypeName::Response;
    return ctype{n, r.Nullable};
  }

  static ctype builtinType(Builtin b) {
    using check::TypeName;
    switch (b) {
      case Builtin::Print: return {TypeName::Void, false};
      case Builtin::ParseInt: return {TypeName::Int, true};
      case Builtin::Query: return {TypeName::String, true};
      case Builtin::ToString:
      case Builtin::Method:
      case Builtin::Path: return {TypeName::String, false};
      case Builtin::Text:
      case Builtin::Json: return {TypeName::Response, false};
    }
    return {};
  }

  void compile() {
    const syntax::Program& tree = *program.Syntax;
    for (const syntax::StmtPtr& s : tree.Statements) {
      if (s->kind != syntax::StmtKind::FunctionDecl) continue;
      const auto& decl = static_cast<const syntax::FunctionDecl&>(*s);
      Function& f = code.functions.emplace_back(Function{&decl});
      f.params = uint32_t(decl.Params.size());
      code.byName.emplace(decl.Name, &f);
    }
    for (Function& f : code.functions) {
      reset();
      for (const syntax::Parameter& p : f.decl->Params) bind(p.Name, typeOf(p.Type));
      f.body = block(f.decl->Body->Statements, f.decl->Body->At);
      f.slots = most;
      code.maxSlots = std::max(code.maxSlots, most);
    }
    reset();
    std::vector<const Node*> top;
    for (const syntax::StmtPtr& s : tree.Statements) {
      if (s->kind != syntax::StmtKind::FunctionDecl) top.push_back(statement(*s));
    }
    Node* n = node(Opcode::Block, syntax::Span{});
    n->at = nullptr;
    n->list = list(std::move(top), n->count);
    code.top = n;
    code.topSlots = most;
  }

  const Node* block(const std::vector<syntax::StmtPtr>& stmts, const syntax::Span& at) {
    std::vector<const Node*> items;
    items.reserve(stmts.size());
    for (const syntax::StmtPtr& s : stmts) items.push_back(statement(*s));
    Node* n = node(Opcode::Block, at);
    n->list = list(std::move(items), n->count);
    return n;
  }

  const Node* scoped(const syntax::BlockStmt& b) {
    scope s = enter();
    const Node* n = block(b.Statements, b.At);
    leave(s);
    return n;
  }

  const Node* statement(const syntax::Stmt& s) {
    nesting guard(*this);
    switch (s.kind) {
      case syntax::StmtKind::Let: {
        const auto& let = static_cast<const syntax::LetStmt&>(s);
        ctype t;
        const Node* value = expression(*let.Value, t);
        if (let.Annotation) t = typeOf(*let.Annotation);
        Node* n = node(Opcode::Let, s.At);
        n->a = value;
        // Bound after the value, which therefore sees an outer binding of the name.
        n->slot = bind(let.Name, t);
        return n;
      }
      case syntax::StmtKind::Expr: {
        ctype t;
        Node* n = node(Opcode::Eval, s.At);
        n->a = expression(*static_cast<const syntax::ExprStmt&>(s).Expr, t);
        return n;
      }
      case syntax::StmtKind::Return: {
        const auto& r = static_cast<const syntax::ReturnStmt&>(s);
        if (!r.Value) return node(Opcode::ReturnVoid, s.At);
        ctype t;
        Node* n = node(Opcode::Return, s.At);
        n->a = expression(*r.Value, t);
        return n;
      }
      case syntax::StmtKind::Block:
        return scoped(static_cast<const syntax::BlockStmt&>(s));
      case syntax::StmtKind::If: {
        const auto& i = static_cast<const syntax::IfStmt&>(s);
        ctype t;
        Node* n = node(Opcode::If, s.At);
        n->a = expression(*i.Condition, t);
        n->b = scoped(*i.Then);
        if (i.Else) {
          scope e = enter();
          n->c = statement(*i.Else);
          leave(e);
        }
        return n;
      }
      case syntax::StmtKind::FunctionDecl:
        break;
    }
    return block({}, s.At);
  }

  static bool constant(const Node* n) { return n->op == Opcode::IntConst; }

  const Node* binary(const syntax::BinaryExpr& e, ctype& t) {
    using check::TypeName;
    using syntax::Op;
    ctype lt, rt;
    const Node* l = expression(*e.Left, lt);
    const Node* r = expression(*e.Right, rt);
    auto make = [&](Opcode op) {
      Node* n = node(op, e.At);
      n->a = l;
      n->b = r;
      return n;
    };
    // "x op constant" keeps the constant in the node: one visit fewer per use.
    auto withImm = [&](Opcode plain, Opcode imm) {
      if (!constant(r)) return make(plain);
      Node* n = make(imm);
      n->imm = r->imm;
      return n;
    };
    bool plainPair = !lt.nullable && !rt.nullable && lt.name == rt.name;
    switch (e.Op) {
      case Op::Coalesce:
        t = {lt.name, false};
        return make(Opcode::Coalesce);
      case Op::Or:
        t = {TypeName::Bool, false};
        return make(Opcode::Or);
      case Op::And:
        t = {TypeName::Bool, false};
        return make(Opcode::And);
      case Op::Eq:
      case Op::NotEq: {
        t = {TypeName::Bool, false};
        bool eq = e.Op == Op::Eq;
        if (plainPair && lt.name == TypeName::Int) return make(eq ? Opcode::EqInt : Opcode::NeInt);
        if (plainPair && lt.name == TypeName::Bool) return make(eq ? Opcode::EqBool : Opcode::NeBool);
        if (plainPair && lt.name == TypeName::String) return make(eq ? Opcode::EqStr : Opcode::NeStr);
        return make(eq ? Opcode::Eq : Opcode::Ne);
      }
      case Op::Less: t = {TypeName::Bool, false}; return withImm(Opcode::Lt, Opcode::LtImm);
      case Op::LessEq: t = {TypeName::Bool, false}; return withImm(Opcode::Le, Opcode::LeImm);
      case Op::Greater: t = {TypeName::Bool, false}; return withImm(Opcode::Gt, Opcode::GtImm);
      case Op::GreaterEq: t = {TypeName::Bool, false}; return withImm(Opcode::Ge, Opcode::GeImm);
      case Op::Add:
        if (lt.name == TypeName::String) {
          t = {TypeName::String, false};
          return make(Opcode::Concat);
        }
        t = {TypeName::Int, false};
        return withImm(Opcode::Add, Opcode::AddImm);
      case Op::Sub: t = {TypeName::Int, false}; return withImm(Opcode::Sub, Opcode::SubImm);
      case Op::Mul: t = {TypeName::Int, false}; return make(Opcode::Mul);
      case Op::Div: t = {TypeName::Int, false}; return make(Opcode::Div);
      default: t = {TypeName::Int, false}; return make(Opcode::Mod);
    }
  }

  const Node* call(const syntax::CallExpr& e, ctype& t) {
    std::vector<const Node*> args;
    args.reserve(e.Arguments.size());
    for (const syntax::ExprPtr& a : e.Arguments) {
      ctype ignored;
      args.push_back(expression(*a, ignored));
    }
    Node* n;
    if (std::optional<Builtin> b = builtinNamed(e.Name)) {
      n = node(Opcode::CallBuiltin, e.At);
      n->builtin = *b;
      t = builtinType(*b);
    } else if (auto it = code.byName.find(e.Name); it == code.byName.end()) {
      n = node(Opcode::UnknownFunction, e.At);
    } else if (it->second->params != args.size()) {
      n = node(Opcode::WrongArguments, e.At);
    } else {
      n = node(Opcode::Call, e.At);
      n->fn = it->second;
      auto sig = program.Signatures.find(e.Name);
      if (sig != program.Signatures.end()) t = {sig->second.Return.Name, sig->second.Return.Nullable};
    }
    n->name = &e.Name;
    n->list = list(std::move(args), n->count);
    return n;
  }

  const Node* expression(const syntax::Expr& e, ctype& t) {
    using check::TypeName;
    nesting guard(*this);
    switch (e.kind) {
      case syntax::ExprKind::IntLiteral: {
        const std::string& raw = static_cast<const syntax::IntLiteral&>(e).Raw;
        Node* n = node(Opcode::IntConst, e.At);
        // The checker has refused literals out of range.
        std::from_chars(raw.data(), raw.data() + raw.size(), n->imm);
        t = {TypeName::Int, false};
        return n;
      }
      case syntax::ExprKind::StringLiteral: {
        Node* n = node(Opcode::StrConst, e.At);
        n->str = StringObject::MakeImmortal(static_cast<const syntax::StringLiteral&>(e).Value);
        code.constants.push_back(n->str);
        t = {TypeName::String, false};
        return n;
      }
      case syntax::ExprKind::BoolLiteral: {
        Node* n = node(Opcode::BoolConst, e.At);
        n->imm = static_cast<const syntax::BoolLiteral&>(e).Value;
        t = {TypeName::Bool, false};
        return n;
      }
      case syntax::ExprKind::NullLiteral:
        t = {TypeName::Null, false};
        return node(Opcode::NullConst, e.At);
      case syntax::ExprKind::Ident: {
        const std::string& name = static_cast<const syntax::IdentExpr&>(e).Name;
        auto it = visible.find(name);
        if (it == visible.end() || it->second.empty()) {
          Node* n = node(Opcode::UnknownVariable, e.At);
          n->name = &name;
          return n;
        }
        Node* n = node(Opcode::Local, e.At);
        n->slot = it->second.back().slot;
        t = it->second.back().type;
        return n;
      }
      case syntax::ExprKind::Unary: {
        const auto& u = static_cast<const syntax::UnaryExpr&>(e);
        ctype ot;
        Node* n = node(u.Op == syntax::Op::Not ? Opcode::Not : Opcode::Neg, e.At);
        n->a = expression(*u.Operand, ot);
        t = {u.Op == syntax::Op::Not ? TypeName::Bool : TypeName::Int, false};
        return n;
      }
      case syntax::ExprKind::Binary:
        return binary(static_cast<const syntax::BinaryExpr&>(e), t);
      case syntax::ExprKind::Call:
        return call(static_cast<const syntax::CallExpr&>(e), t);
    }
    return node(Opcode::NullConst, e.At);
  }
};

bool equal(const Value& l, const Value& r) {
  if (l.kind != r.kind) return false;
  switch (l.kind) {
    case Kind::Null: return true;
    case Kind::Int: return l.integer == r.integer;
    case Kind::Bool: return l.boolean == r.boolean;
    case Kind::String: return l.text() == r.text();
    default: return false;
  }
}

// Stack bytes one level of nesting may take in the walker's recursion, with
// room for the larger frames of instrumented builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t perLevel = 2048;
#else
constexpr size_t perLevel = 512;
#endif

}  // namespace

std::shared_ptr<const Code> Compile(std::shared_ptr<const check::Program> program) {
  auto code = std::make_shared<Code>();
  code->program = std::move(program);
  compiler c(*code, *code->program);
  c.compile();
  return code;
}

size_t StackBytes(const Code& code) {
  size_t frame = code.maxSlots * sizeof(Value) + 512;
  size_t perCall = frame + size_t(code.deepest + 8) * perLevel;
  size_t top = code.topSlots * sizeof(Value) + size_t(code.deepest + 8) * perLevel;
  return size_t(MaxDepth + 1) * perCall + top + (size_t(1) << 20);
}

// The state of one interpreter: the current frame and call depth, restored
// on every way out of a call.
struct Interpreter::State {
  std::shared_ptr<const Code> code;
  Writer* output;
  Discard sink;
  Value* slots = nullptr;
  int depth = 0;
  std::vector<Value> top;
  Value ret;  // what the last return statement produced

  int64_t evalInt(const Node* n);
  bool evalBool(const Node* n);
  Value eval(const Node* n);
  bool exec(const Node* n);
  Value callNode(const Node* n);
  Value enter(const Function* f, Value* frame, const syntax::Span& at);
  void arguments(const Node* n, Value* into);
};

namespace {

// Values in an alloca'd frame, destroyed on every way out.
struct frameGuard {
  Value* frame;
  uint32_t size;
  ~frameGuard() {
    for (uint32_t i = 0; i < size; i++) frame[i].~Value();
  }
};

}  // namespace

void Interpreter::State::arguments(const Node* n, Value* into) {
  for (uint32_t i = 0; i < n->count; i++) into[i] = eval(n->list[i]);
}

int64_t Interpreter::State::evalInt(const Node* n) {
  switch (n->op) {
    case Opcode::IntConst: return n->imm;
    case Opcode::Local: return slots[n->slot].integer;
    case Opcode::Neg: return negate(*n->at, evalInt(n->a));
    case Opcode::Add: {
      int64_t l = evalInt(n->a);
      return add(*n->at, l, evalInt(n->b));
    }
    case Opcode::Sub: {
      int64_t l = evalInt(n->a);
      return sub(*n->at, l, evalInt(n->b));
    }
    case Opcode::Mul: {
      int64_t l = evalInt(n->a);
      return mul(*n->at, l, evalInt(n->b));
    }
    case Opcode::Div: {
      int64_t l = evalInt(n->a);
      return div(*n->at, l, evalInt(n->b));
    }
    case Opcode::Mod: {
      int64_t l = evalInt(n->a);
      return mod(*n->at, l, evalInt(n->b));
    }
    case Opcode::AddImm: return add(*n->at, evalInt(n->a), n->imm);
    case Opcode::SubImm: return sub(*n->at, evalInt(n->a), n->imm);
    case Opcode::Call: return callNode(n).integer;
    default: return eval(n).integer;
  }
}

bool Interpreter::State::evalBool(const Node* n) {
  switch (n->op) {
    case Opcode::BoolConst: return n->imm != 0;
    case Opcode::Local: return slots[n->slot].boolean;
    case Opcode::Not: return !evalBool(n->a);
    case Opcode::And: return evalBool(n->a) && evalBool(n->b);
    case Opcode::Or: return evalBool(n->a) || evalBool(n->b);
    case Opcode::Lt: {
      int64_t l = evalInt(n->a);
      return l < evalInt(n->b);
    }
    case Opcode::Le: {
      int64_t l = evalInt(n->a);
      return l <= evalInt(n->b);
    }
    case Opcode::Gt: {
      int64_t l = evalInt(n->a);
      return l > evalInt(n->b);
    }
    case Opcode::Ge: {
      int64_t l = evalInt(n->a);
      return l >= evalInt(n->b);
    }
    case Opcode::LtImm: return evalInt(n->a) < n->imm;
    case Opcode::LeImm: return evalInt(n->a) <= n->imm;
    case Opcode::GtImm: return evalInt(n->a) > n->imm;
    case Opcode::GeImm: return evalInt(n->a) >= n->imm;
    case Opcode::EqInt:
    case Opcode::NeInt: {
      int64_t l = evalInt(n->a);
      return (l == evalInt(n->b)) == (n->op == Opcode::EqInt);
    }
    case Opcode::EqBool:
    case Opcode::NeBool: {
      bool l = evalBool(n->a);
      return (l == evalBool(n->b)) == (n->op == Opcode::EqBool);
    }
    case Opcode::EqStr:
    case Opcode::NeStr: {
      Value l = eval(n->a);
      Value r = eval(n->b);
      return (l.text() == r.text()) == (n->op == Opcode::EqStr);
    }
    case Opcode::Eq:
    case Opcode::Ne: {
      Value l = eval(n->a);
      Value r = eval(n->b);
      return equal(l, r) == (n->op == Opcode::Eq);
    }
    case Opcode::Call: return callNode(n).boolean;
    default: return eval(n).boolean;
  }
}

Value Interpreter::State::eval(const Node* n) {
  if (intValued(n->op)) return Value::Int(evalInt(n));
  if (boolValued(n->op)) return Value::Bool(evalBool(n));
  switch (n->op) {
    case Opcode::NullConst: return Value::Null();
    case Opcode::StrConst: return Value::Adopt(n->str);
    case Opcode::Local: return slots[n->slot];
    case Opcode::Coalesce: {
      Value l = eval(n->a);
      if (l.kind != Kind::Null) return l;
      return eval(n->b);
    }
    case Opcode::Concat: {
      Value l = eval(n->a);
      Value r = eval(n->b);
      auto* s = static_cast<StringObject*>(l.object);
      // A string only this expression holds (an inner "+" of a chain) can
      // grow in place; a shared or constant one must be copied.
      if (s->refs == 1) {
        l.object = nullptr;
        l.kind = Kind::None;
        return Value::Adopt(StringObject::Append(s, r.text()));
      }
      return Value::Adopt(StringObject::Make(s->view(), r.text()));
    }
    case Opcode::Call: return callNode(n);
    case Opcode::CallBuiltin: {
      Value args[2];
      arguments(n, args);
      return builtin(n->builtin, *n->at, *output, args);
    }
    case Opcode::UnknownVariable:
      throw runtimeError(*n->at, "unknown variable %s", {*n->name});
    case Opcode::UnknownFunction:
    case Opcode::WrongArguments: {
      std::vector<Value> args(n->count);
      arguments(n, args.data());
      if (n->op == Opcode::UnknownFunction) {
        throw runtimeError(*n->at, "unknown function %s", {*n->name});
      }
      throw runtimeError(*n->at, "wrong argument count for %s", {*n->name});
    }
    default: return Value();
  }
}

// Kept out of line: its frame is alloca'd and must end with the call.
__attribute__((noinline)) Value Interpreter::State::callNode(const Node* n) {
  const Function* f = n->fn;
  uint32_t size = f->slots;
  auto* frame = static_cast<Value*>(alloca(sizeof(Value) * (size ? size : 1)));
  for (uint32_t i = 0; i < size; i++) new (frame + i) Value();
  frameGuard guard{frame, size};
  // Arguments are evaluated in the caller's frame, before the depth test.
  arguments(n, frame);
  return enter(f, frame, *n->at);
}

Value Interpreter::State::enter(const Function* f, Value* frame, const syntax::Span& at) {
  if (depth >= MaxDepth) [[unlikely]] {
    throw runtimeError(at, "call depth exceeds 256 active functions");
  }
  struct restore {
    State& s;
    Value* slots;
    ~restore() {
      s.slots = slots;
      s.depth--;
    }
  } r{*this, slots};
  slots = frame;
  depth++;
  if (exec(f->body)) return std::move(ret);
  return Value::Void();
}

bool Interpreter::State::exec(const Node* n) {
  switch (n->op) {
    case Opcode::Block:
      for (uint32_t i = 0; i < n->count; i++) {
        if (exec(n->list[i])) return true;
      }
      return false;
    case Opcode::Let:
      slots[n->slot] = eval(n->a);
      return false;
    case Opcode::Eval:
      eval(n->a);
      return false;
    case Opcode::If:
      if (evalBool(n->a)) return exec(n->b);
      return n->c ? exec(n->c) : false;
    case Opcode::Return:
      ret = eval(n->a);
      return true;
    case Opcode::ReturnVoid:
      ret = Value::Void();
      return true;
    default:
      return false;
  }
}

Interpreter::Interpreter(std::shared_ptr<const Code> code, Writer* output)
    : state(std::make_unique<State>()) {
  state->code = std::move(code);
  state->output = output ? output : &state->sink;
  state->top.resize(state->code->topSlots);
  state->slots = state->top.data();
}

Interpreter::~Interpreter() = default;
// The state moves as one heap object, so an output pointing at its own sink stays valid.
Interpreter::Interpreter(Interpreter&& o) noexcept = default;

std::optional<syntax::Diagnostic> Interpreter::Run() {
  State& s = *state;
  try {
    s.exec(s.code->top);
  } catch (const syntax::Diagnostic& d) {
    return d;
  }
  return std::nullopt;
}

Value Interpreter::Call(std::string_view name, std::vector<Value> args,
                        std::optional<syntax::Diagnostic>& err) {
  err.reset();
  State& s = *state;
  syntax::Position first{0, 1, 1};
  syntax::Span at{s.code->program->Syntax->Filename, first, first};
  try {
    if (std::optional<Value> v = builtin(at, name, args, *s.output)) return std::move(*v);
    auto it = s.code->byName.find(name);
    if (it == s.code->byName.end()) throw runtimeError(at, "unknown function %s", {name});
    const Function* f = it->second;
    if (args.size() != f->params) throw runtimeError(at, "wrong argument count for %s", {name});
    std::vector<Value> frame(std::max<size_t>(f->slots, 1));
    std::move(args.begin(), args.end(), frame.begin());
    return s.enter(f, frame.data(), at);
  } catch (const syntax::Diagnostic& d) {
    err = d;
    return Value();
  }
}

Interpreter New(std::shared_ptr<const Code> code, Writer* output) {
  return Interpreter(std::move(code), output);
}

struct StackThread::Impl {
  pthread_t thread;
  std::function<void()> fn;
  std::exception_ptr failure;  // what fn threw, rethrown by join
  bool joinable = true;
};

namespace {
void* start(void* arg) {
  auto* handed = static_cast<std::shared_ptr<StackThread::Impl>*>(arg);
  std::shared_ptr<StackThread::Impl> self = std::move(*handed);
  delete handed;
  try {
    self->fn();
  } catch (...) {
    self->failure = std::current_exception();
  }
  return nullptr;
}
}  // namespace

StackThread::StackThread(size_t stackBytes, std::function<void()> fn)
    : impl(std::make_shared<Impl>()) {
  impl->fn = std::move(fn);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<size_t>(stackBytes, PTHREAD_STACK_MIN));
  auto* handed = new std::shared_ptr<Impl>(impl);
  int rc = pthread_create(&impl->thread, &attr, start, handed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handed;
    impl.reset();
    throw std::runtime_error(std::string("pthread_create: ") + std::strerror(rc));
  }
}

StackThread::StackThread(StackThread&&) noexcept = default;
StackThread& StackThread::operator=(StackThread&& o) noexcept {
  if (joinable()) pthread_join(impl->thread, nullptr);
  impl = std::move(o.impl);
  return *this;
}
StackThread::~StackThread() {
  if (joinable()) pthread_join(impl->thread, nullptr);
}
bool StackThread::joinable() const { return impl && impl->joinable; }
void StackThread::join() {
  pthread_join(impl->thread, nullptr);
  impl->joinable = false;
  if (impl->failure) std::rethrow_exception(impl->failure);
}
void StackThread::detach() {
  pthread_detach(impl->thread);
  impl.reset();
}

}  // namespace vesk::eval
