// The interpreter: a checked program compiled to a tree of resolved nodes, and
// the walker that runs it.
#include "eval/eval.h"

#include <alloca.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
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
  IntConst, Neg, Add, Sub, Mul, Div, Mod,
  // Bool-valued expressions.
  BoolConst, Not, And, Or, Lt, Le, Gt, Ge, EqInt, NeInt, EqBool, NeBool, EqStr, NeStr, Eq, Ne,
  // Expressions of any type.
  NullConst, StrConst, Local, Coalesce, Concat, Call, CallBuiltin,
  UnknownVariable, UnknownFunction, WrongArguments,
  // Statements.
  Let, Eval, If, Return, ReturnVoid, Block,
};

// How an expression's value is best produced: as a plain integer or truth
// value where the type is a non-null Int or Bool, else as a Value.
enum class Class : uint8_t { Any, Int, Bool };

bool intValued(Opcode op) { return op <= Opcode::Mod; }
bool boolValued(Opcode op) { return op >= Opcode::BoolConst && op <= Opcode::Ne; }

// Stack bytes one level of nesting may take in the walker's recursion, with
// room for the larger frames of instrumented builds.
#if defined(VESK_SANITIZED)
constexpr size_t perLevel = 2048;
#else
constexpr size_t perLevel = 512;
#endif

// Stack bytes a call takes besides its frame: the routine that makes it and
// the one that enters the callee.
constexpr size_t perCall = 1024;

// A callee with at most this many slots has its frame reserved before its
// arguments are evaluated, straight into it; a larger one only after, so that
// calls nested as arguments hold small frames at most.
constexpr uint32_t smallFrame = 16;

// The stack one thread gives a run besides the deepest call's need, before
// the run continues on a new thread: much more than most programs use, and
// under the 64 MiB beyond which AddressSanitizer stops unwinding a thrown
// fault cleanly. ThreadSanitizer follows at most 64Ki frames per thread,
// and a frame takes at least 16 bytes.
#if defined(VESK_SANITIZED_THREAD)
constexpr size_t segmentBytes = size_t(512) << 10;
#else
constexpr size_t segmentBytes = size_t(32) << 20;
#endif

// The static type of an expression as far as the compiler needs it: the
// name picks "+" on strings or integers, and non-null operands of one
// primitive name compare without looking at kinds.
struct ctype {
  check::TypeName name = check::TypeName::Void;
  bool nullable = false;
};

}  // namespace

struct Function;

using State = Interpreter::State;
struct Node;

// Each node carries the routines that evaluate it in the forms its uses ask
// for, chosen once when the program is compiled: a dispatch costs one
// indirect call, and each routine keeps only the registers it needs.
using IntFn = int64_t (*)(State&, const Node*);
using BoolFn = bool (*)(State&, const Node*);
using AnyFn = void (*)(State&, const Node*, Value& out);
using ExecFn = bool (*)(State&, const Node*);  // true when a return ran

struct Node {
  IntFn asInt = nullptr;
  BoolFn asBool = nullptr;
  AnyFn asAny = nullptr;
  ExecFn run = nullptr;
  Opcode op;
  Class cls = Class::Any;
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
  bool trivial = true;  // no slot ever holds a string, request or response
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
  // Native stack bytes a call may use before the calls it makes check again:
  // its frame, the frames and arguments pending in its deepest expression,
  // and the walker's recursion through that expression; the most of any
  // function, so that a call's test is one comparison.
  size_t callNeed = 0;
  size_t topNeed = 0;         // as callNeed, for the top-level statements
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
  bool trivial = true;
  int level = 0;
  int deepest = 0;        // of the unit being compiled
  size_t pending = 0;     // stack held by the calls whose arguments are being compiled
  size_t mostPending = 0;

  struct scope {
    size_t declared;
    uint32_t next;
  };

  // Counts the nesting the interpreter will recurse through.
  struct nesting {
    compiler& c;
    explicit nesting(compiler& k) : c(k) {
      c.deepest = std::max(c.deepest, ++c.level);
    }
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
    trivial = true;
    deepest = 0;
    pending = mostPending = 0;
  }

  size_t need(size_t frame) const {
    return frame + mostPending + size_t(deepest + 8) * perLevel + perCall;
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
    using check::TypeName;
    if (t.name != TypeName::Int && t.name != TypeName::Bool && t.name != TypeName::Null) {
      trivial = false;
    }
    uint32_t slot = next++;
    most = std::max(most, next);
    visible[name].push_back(binding{slot, t});
    declared.push_back(name);
    return slot;
  }

  static ctype of(check::Type t) { return ctype{t.Name, t.Nullable}; }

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
      const check::Signature& sig = program.Signatures.at(f.decl->Name);
      for (size_t i = 0; i < f.params; i++) bind(f.decl->Params[i].Name, of(sig.Params[i]));
      f.body = block(f.decl->Body->Statements, f.decl->Body->At, false);
      f.slots = most;
      f.trivial = trivial;
      code.callNeed = std::max(code.callNeed, need(sizeof(Value) * (f.slots | 1)));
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
    code.topNeed = need(0);
  }

  // A block of one statement is that statement: slots make the scope static.
  const Node* block(const std::vector<syntax::StmtPtr>& stmts, const syntax::Span& at,
                    bool collapse = true) {
    std::vector<const Node*> items;
    items.reserve(stmts.size());
    for (const syntax::StmtPtr& s : stmts) items.push_back(statement(*s));
    if (collapse && items.size() == 1) return items[0];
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
        // The checker has accepted the annotation, so resolving it cannot fail.
        if (let.Annotation) t = of(check::annotation(*let.Annotation, false));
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
      case Op::Less: t = {TypeName::Bool, false}; return make(Opcode::Lt);
      case Op::LessEq: t = {TypeName::Bool, false}; return make(Opcode::Le);
      case Op::Greater: t = {TypeName::Bool, false}; return make(Opcode::Gt);
      case Op::GreaterEq: t = {TypeName::Bool, false}; return make(Opcode::Ge);
      case Op::Add:
        if (lt.name == TypeName::String) {
          t = {TypeName::String, false};
          return make(Opcode::Concat);
        }
        t = {TypeName::Int, false};
        return make(Opcode::Add);
      case Op::Sub: t = {TypeName::Int, false}; return make(Opcode::Sub);
      case Op::Mul: t = {TypeName::Int, false}; return make(Opcode::Mul);
      case Op::Div: t = {TypeName::Int, false}; return make(Opcode::Div);
      default: t = {TypeName::Int, false}; return make(Opcode::Mod);
    }
  }

  const Node* call(const syntax::CallExpr& e, ctype& t) {
    std::vector<const Node*> args;
    args.reserve(e.Arguments.size());
    // While its arguments are evaluated, a call holds a small callee's frame
    // or a large callee's arguments on the stack.
    size_t held = sizeof(Value) * std::max<size_t>(smallFrame, e.Arguments.size()) + 64;
    pending += held;
    mostPending = std::max(mostPending, pending);
    for (const syntax::ExprPtr& a : e.Arguments) {
      ctype ignored;
      args.push_back(expression(*a, ignored));
    }
    pending -= held;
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
      if (sig != program.Signatures.end()) t = of(sig->second.Return);
    }
    n->name = &e.Name;
    n->list = list(std::move(args), n->count);
    return n;
  }

  const Node* expression(const syntax::Expr& e, ctype& t) {
    Node* n = const_cast<Node*>(typed(e, t));
    if (!t.nullable && t.name == check::TypeName::Int) n->cls = Class::Int;
    if (!t.nullable && t.name == check::TypeName::Bool) n->cls = Class::Bool;
    return n;
  }

  const Node* typed(const syntax::Expr& e, ctype& t) {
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


}  // namespace

namespace {
void route(Node& n);
}  // namespace

std::shared_ptr<const Code> Compile(std::shared_ptr<const check::Program> program) {
  auto code = std::make_shared<Code>();
  code->program = std::move(program);
  compiler c(*code, *code->program);
  c.compile();
  for (Node& n : code->nodes) route(n);
  return code;
}

size_t StackBytes(const Code& code) { return code.topNeed + code.callNeed + segmentBytes; }

// The state of one interpreter: the current frame, where a return puts its
// value, and the call depth; all restored on every way out of a call.
namespace {

// A thread that runs the part of a run too deep for the thread before it.
// It stays for the interpreter's life, so that calls crossing the same depth
// again and again hand over to it rather than each start a thread.
class segment {
 public:
  explicit segment(size_t stackBytes) {
    thread.emplace(stackBytes, [this] { serve(); });
  }
  ~segment() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
    }
    wake.notify_all();
    thread->join();
  }

  // Runs job on this thread and waits; rethrows what it threw.
  void run(const std::function<void()>& job) {
    std::unique_lock<std::mutex> lock(mutex);
    pending = &job;
    wake.notify_all();
    wake.wait(lock, [&] { return pending == nullptr; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return pending || quit; });
      if (!pending) return;
      lock.unlock();
      try {
        (*pending)();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      pending = nullptr;
      wake.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  const std::function<void()>* pending = nullptr;
  bool quit = false;
  std::exception_ptr failure;
  std::optional<StackThread> thread;  // last: started once the rest exists
};

}  // namespace

struct Interpreter::State {
  std::shared_ptr<const Code> code;
  Writer* output;
  Discard sink;
  Value* slots = nullptr;
  Value* result = nullptr;
  int depth = 0;
  uintptr_t low = 0;    // the lowest stack address this thread's part of the run may use
  uintptr_t guard = 0;  // a call entered below this continues on a segment
  std::vector<Value> top;
  std::vector<std::unique_ptr<segment>> segments;
  size_t segmentsInUse = 0;
#ifdef VESK_FUZZ_BUDGET
  uint64_t calls = 0;
#endif
};

namespace {

// The constructed values of an alloca'd frame, destroyed on every way out.
struct frameGuard {
  Value* frame;
  uint32_t size;
  bool trivial;  // only integers and truth values: nothing to release
  ~frameGuard() {
    if (trivial) return;
    for (uint32_t i = 0; i < size; i++) frame[i].~Value();
  }
};

// The frame and result slot of the calling function, put back on every way
// out of a call.
struct restore {
  State& s;
  Value* slots;
  Value* result;
  ~restore() {
    s.slots = slots;
    s.result = result;
    s.depth--;
  }
};

inline void into(State& s, const Node* n, Value& out) {
  switch (n->cls) {
    case Class::Int: out = Value::Int(n->asInt(s, n)); break;
    case Class::Bool: out = Value::Bool(n->asBool(s, n)); break;
    default: n->asAny(s, n, out);
  }
}

inline Value value(State& s, const Node* n) {
  Value v;
  n->asAny(s, n, v);
  return v;
}

void arguments(State& s, const Node* n, Value* out) {
  for (uint32_t i = 0; i < n->count; i++) into(s, n->list[i], out[i]);
}

[[noreturn]] void tooDeep(const syntax::Span& at) {
  throw runtimeError(at, "call depth exceeds 256 active functions");
}

// Runs the statements of a function body until one returns.
inline bool body(State& s, const Node* b) {
  if (b->op != Opcode::Block) return b->run(s, b);
  for (uint32_t i = 0; i < b->count; i++) {
    const Node* st = b->list[i];
    if (st->run(s, st)) return true;
  }
  return false;
}

uintptr_t stackLow();

// Besides what a run may use, a thread's stack holds its thread-local data
// (most of a megabyte under the sanitizers) and its start and, below the
// run, room for a builtin, the throw of a fault and a sanitizer's report.
#if defined(VESK_SANITIZED)
constexpr size_t threadReserve = size_t(2304) << 10;
#else
constexpr size_t threadReserve = size_t(320) << 10;
#endif

bool stackShort(const State& s) { return uintptr_t(__builtin_frame_address(0)) < s.guard; }

void setLow(State& s, uintptr_t low) {
  s.low = low;
  s.guard = low + s.code->callNeed;
}

// Lets the run use the calling thread's stack down to bytes below here.
void claim(State& s, size_t bytes) {
  auto sp = uintptr_t(__builtin_frame_address(0));
  setLow(s, std::max(stackLow(), sp > bytes ? sp - bytes : 0));
}

// Runs fn on the next segment, the rest of the run continuing there until fn
// returns; a fault thrown there is rethrown here. Each thread's part of the
// run stays bounded, however deep the run goes.
template <class Fn>
__attribute__((noinline)) void elsewhere(State& s, Fn fn) {
  size_t bytes = StackBytes(*s.code);
  if (s.segmentsInUse == s.segments.size()) {
    s.segments.push_back(std::make_unique<segment>(bytes + threadReserve));
  }
  segment& next = *s.segments[s.segmentsInUse];
  struct back {
    State& s;
    uintptr_t low;
    ~back() {
      s.segmentsInUse--;
      setLow(s, low);
    }
  } guard{s, s.low};
  s.segmentsInUse++;
  next.run([&] {
    claim(s, bytes);
    // A segment that could not hold one call would hand it on for ever.
    if (stackShort(s)) throw std::runtime_error("no stack for a new thread of the interpreter");
    fn();
  });
}

// Runs f's body in frame. out is empty on entry; a return fills it. Inlined
// into call, so that a call still costs one native frame.
__attribute__((always_inline)) inline void enter(State& s, const Function* f, Value* frame,
                                                 const syntax::Span& at, Value& out) {
  if (s.depth >= MaxDepth) [[unlikely]] tooDeep(at);
  if (stackShort(s)) [[unlikely]] {
    return elsewhere(s, [&] { enter(s, f, frame, at, out); });
  }
#ifdef VESK_FUZZ_BUDGET
  if (++s.calls > VESK_FUZZ_BUDGET) throw BudgetExhausted{};
#endif
  restore r{s, s.slots, s.result};
  s.slots = frame;
  s.result = &out;
  s.depth++;
  if (!body(s, f->body)) out = Value::Void();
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
      default:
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
  if (s.depth >= MaxDepth) tooDeep(at);
  if (stackShort(s)) {
    return elsewhere(s, [&] { largeFrame(s, f, args, n->count, at, out); });
  }
  largeFrame(s, f, args, n->count, at, out);
}

// Calls a user function. Inlined into each of its three typed entries, so a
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
int64_t intLocal(State& s, const Node* n) { return s.slots[n->slot].integer; }
int64_t neg(State& s, const Node* n) { return negate(*n->at, n->a->asInt(s, n->a)); }

// How an operator reads an integer operand: straight from a slot, from the
// constant itself, or through the operand's routine. Picking the way per
// node saves a dispatch for the leaves that most operands are.
struct fromSlot {
  static int64_t get(State& s, const Node* x) { return s.slots[x->slot].integer; }
};
struct fromConst {
  static int64_t get(State&, const Node* x) { return x->imm; }
};
struct fromAny {
  static int64_t get(State& s, const Node* x) { return x->asInt(s, x); }
};

template <int64_t (*op)(const syntax::Span&, int64_t, int64_t), class L, class R>
int64_t arith(State& s, const Node* n) {
  int64_t l = L::get(s, n->a);
  return op(*n->at, l, R::get(s, n->b));
}
__attribute__((noinline)) int64_t intCall(State& s, const Node* n) {
  Value r;
  call(s, n, r);
  return r.integer;
}
int64_t intCallLarge(State& s, const Node* n) {
  Value r;
  callLarge(s, n, r);
  return r.integer;
}
int64_t intAny(State& s, const Node* n) { return value(s, n).integer; }

// Bool-valued routines.
bool boolConst(State&, const Node* n) { return n->imm != 0; }
bool boolLocal(State& s, const Node* n) { return s.slots[n->slot].boolean; }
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
template <bool eq>
bool equalValues(State& s, const Node* n) {
  Value l = value(s, n->a);
  Value r = value(s, n->b);
  return equal(l, r) == eq;
}
__attribute__((noinline)) bool boolCall(State& s, const Node* n) {
  Value r;
  call(s, n, r);
  return r.boolean;
}
bool boolCallLarge(State& s, const Node* n) {
  Value r;
  callLarge(s, n, r);
  return r.boolean;
}
bool boolAny(State& s, const Node* n) { return value(s, n).boolean; }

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
    out = joined(left, right);
    return;
  }
  n->a->asAny(s, n->a, l);
  std::string_view right = textOf(s, n->b, rt);
  budgetText(l.text().size() + right.size());
  // A string only this expression holds (an inner "+" of a chain, a call's
  // result) can grow in place; a shared or constant one must be copied.
  if (!l.isInline() && static_cast<StringObject*>(l.object)->refs == 1) {
    // l keeps the string until it has grown: a failed growth leaves it
    // where l's destructor frees it.
    StringObject* grown = StringObject::Append(static_cast<StringObject*>(l.object), right);
    l.kind = Kind::None;
    out = Value::Adopt(grown);
    return;
  }
  out = joined(l.text(), right);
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
void unresolved(State& s, const Node* n, Value&) {
  if (n->op == Opcode::UnknownVariable) {
    throw runtimeError(*n->at, "unknown variable %s", {*n->name});
  }
  std::vector<Value> args(n->count);
  arguments(s, n, args.data());
  if (n->op == Opcode::UnknownFunction) {
    throw runtimeError(*n->at, "unknown function %s", {*n->name});
  }
  throw runtimeError(*n->at, "wrong argument count for %s", {*n->name});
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
  s.result->kind = Kind::Int;
  s.result->integer = v;
  return true;
}
bool returnBool(State& s, const Node* n) {
  bool v = n->a->asBool(s, n->a);
  s.result->kind = Kind::Bool;
  s.result->boolean = v;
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
  s.result->kind = Kind::Int;
  s.result->integer = v;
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
    default: return ifStmt;
  }
}

ExecFn routeReturn(const Node& n) {
  const Node& v = *n.a;
  switch (v.op) {
    case Opcode::Add: return shaped<returnOf<add>>(v);
    case Opcode::Sub: return shaped<returnOf<sub>>(v);
    case Opcode::Mul: return shaped<returnOf<mul>>(v);
    case Opcode::Div: return shaped<returnOf<div>>(v);
    case Opcode::Mod: return shaped<returnOf<mod>>(v);
    default:
      return v.cls == Class::Int ? returnInt : v.cls == Class::Bool ? returnBool : returnAny;
  }
}

// Picks the routines of every node by its opcode.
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
    case Opcode::EqStr: n.asBool = equalStrings<true>; break;
    case Opcode::NeStr: n.asBool = equalStrings<false>; break;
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
        n.asInt = intCallLarge;
        n.asBool = boolCallLarge;
      } else {
        n.asAny = anyCall;
        n.asInt = intCall;
        n.asBool = boolCall;
      }
      break;
    case Opcode::CallBuiltin: n.asAny = anyBuiltin; break;
    case Opcode::UnknownVariable:
    case Opcode::UnknownFunction:
    case Opcode::WrongArguments: n.asAny = unresolved; break;
    case Opcode::Let: n.run = let; break;
    case Opcode::Eval: n.run = evaluate; break;
    case Opcode::If: n.run = routeIf(n); break;
    case Opcode::Return: n.run = routeReturn(n); break;
    case Opcode::ReturnVoid: n.run = returnVoid; break;
    case Opcode::Block: n.run = block; break;
  }
  if (intValued(n.op)) n.asAny = anyInt;
  if (boolValued(n.op)) n.asAny = anyBool;
  if (!n.asInt) n.asInt = intAny;
  if (!n.asBool) n.asBool = boolAny;
}

}  // namespace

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
  claim(s, StackBytes(*s.code));
  const Node* top = s.code->top;
  try {
    // The top-level statements need room of their own above the calls'
    // guard; on a thread short of it they run on a segment.
    if (uintptr_t(__builtin_frame_address(0)) < s.guard + s.code->topNeed) {
      elsewhere(s, [&] { top->run(s, top); });
    } else {
      top->run(s, top);
    }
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
  claim(s, StackBytes(*s.code));
  try {
    if (std::optional<Value> v = builtin(at, name, args, *s.output)) return std::move(*v);
    auto it = s.code->byName.find(name);
    if (it == s.code->byName.end()) throw runtimeError(at, "unknown function %s", {name});
    const Function* f = it->second;
    if (args.size() != f->params) throw runtimeError(at, "wrong argument count for %s", {name});
    std::vector<Value> frame(std::max<size_t>(f->slots, 1));
    std::move(args.begin(), args.end(), frame.begin());
    Value out;
    enter(s, f, frame.data(), at, out);
    return out;
  } catch (const syntax::Diagnostic& d) {
    err = d;
    return Value();
  }
}

Interpreter New(std::shared_ptr<const Code> code, Writer* output) {
  return Interpreter(std::move(code), output);
}

namespace {
// The lowest address the calling thread's stack may be used down to, looked
// up once per thread: for the main thread the lookup reads the process's maps.
uintptr_t stackLow() {
  thread_local uintptr_t low = 0;
  if (low) return low;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return low = UINTPTR_MAX / 2;
  void* bottom = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &bottom, &size);
  pthread_attr_destroy(&attr);
  // Keep clear of the guard page and of what the system reserves below, and
  // leave room for a builtin, the throw of a fault and a sanitizer's report.
  constexpr uintptr_t margin = uintptr_t(256) << 10;
  return low = reinterpret_cast<uintptr_t>(bottom) + margin;
}
}  // namespace

size_t StackLeft() {
  auto sp = uintptr_t(__builtin_frame_address(0));
  uintptr_t low = stackLow();
  return sp > low ? sp - low : 0;
}

void OnStack(size_t bytes, const std::function<void()>& fn) {
  if (StackLeft() >= bytes) {
    fn();
    return;
  }
  StackThread(bytes, fn).join();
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
