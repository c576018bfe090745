// Lowers a checked program to a tree of nodes with every name bound to a
// frame slot, and sizes the stack its calls need.
#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>

#include "eval/builtins.h"
#include "eval/code.h"

namespace vesk::eval {

namespace {

// The static type of an expression as far as the compiler needs it: the
// name picks "+" on strings or integers, and non-null operands of one
// primitive name compare without looking at kinds.
struct ctype {
  check::TypeName name = check::TypeName::Void;
  bool nullable = false;
};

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
      case Op::Mod: t = {TypeName::Int, false}; return make(Opcode::Mod);
      case Op::Not: break;
    }
    throw std::logic_error("prefix operator in a binary expression");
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
    if (const check::BuiltinRule* b = check::FindBuiltin(e.Name)) {
      n = node(Opcode::CallBuiltin, e.At);
      n->builtin = b->Id;
      t = of(b->Result);
    } else {
      // The checker has refused unknown functions and wrong argument counts.
      n = node(Opcode::Call, e.At);
      n->fn = code.byName.at(e.Name);
      t = of(program.Signatures.at(e.Name).Return);
    }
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
        // The checker has refused unknown variables.
        auto it = visible.find(name);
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


}  // namespace vesk::eval
