// Lowers a checked program's model to a tree of nodes, then to register code.
#include "eval/compile.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "eval/assemble.h"
#include "eval/program.h"

namespace vesk::eval {

namespace {

// Walks the checked tree once, lowering each node as the checker's model
// says: the slot of each name's binding, the type of each expression, the
// target of each call.
struct compiler {
  compiler(Code& c, const check::Model& m) : code(c), model(m) {}

  Code& code;
  const check::Model& model;

  uint32_t most = 0;  // slots of the unit being compiled
  bool sketch = false;  // string constants are left unmade

  Node* node(NodeKind kind, syntax::Place at) {
    Node* n = new (code.tree->Allocate(sizeof(Node))) Node();
    n->kind = kind;
    n->at = at;
    return n;
  }

  const Node* const* list(const std::vector<const Node*>& items, uint32_t& count) {
    count = uint32_t(items.size());
    auto* out = static_cast<const Node**>(code.tree->Allocate(sizeof(Node*) * items.size()));
    std::copy(items.begin(), items.end(), out);
    return out;
  }

  void occupy(uint32_t slot) { most = std::max(most, slot + 1); }

  static check::Type typeOf(const syntax::Expr& e) { return check::Unpack(e.TypeCode); }

  static Class classOf(check::Type t) {
    if (!t.Nullable && t.Name == check::TypeName::Int) return Class::Int;
    if (!t.Nullable && t.Name == check::TypeName::Bool) return Class::Bool;
    return Class::Any;
  }

  // Every function with its signature, before any body is compiled: a call
  // names its callee.
  void declare() {
    for (const syntax::StmtPtr& s : model.Syntax->Statements) {
      if (s->Kind != syntax::StmtKind::FunctionDecl) continue;
      const auto& decl = static_cast<const syntax::FunctionDecl&>(*s);
      Function& f = code.functions.emplace_back();
      f.decl = &decl;
      f.name = decl.Name(model.Syntax->Source);
      f.params = uint32_t(decl.Params.size());
      code.byName.emplace(f.name, &f);
    }
    for (Function& f : code.functions) {
      const check::Signature& sig = model.Signatures.at(std::string(f.name));
      for (uint32_t i = 0; i < f.params; i++) f.paramCls.push_back(classOf(sig.Params[i]));
      f.result = classOf(sig.Return);
      f.returnsVoid = sig.Return == check::voidType;
    }
  }

  void body(Function& f) {
    most = 0;
    // The checker binds the parameters first, to the first slots.
    for (uint32_t i = 0; i < f.params; i++) occupy(i);
    f.body = block(f.decl->Body->Statements, f.decl->Body->At, false);
    f.slots = most;
  }

  void top() {
    most = 0;
    std::vector<const Node*> top;
    for (const syntax::StmtPtr& s : model.Syntax->Statements) {
      if (s->Kind != syntax::StmtKind::FunctionDecl) top.push_back(statement(*s));
    }
    Node* n = node(NodeKind::Block, syntax::Place{});
    n->list = list(top, n->count);
    code.top = n;
    code.topSlots = most;
  }

  // A block of one statement is that statement: slots make the scope static.
  const Node* block(const syntax::List<syntax::StmtPtr>& stmts, syntax::Place at,
                    bool collapse = true) {
    std::vector<const Node*> items;
    items.reserve(stmts.size());
    for (const syntax::StmtPtr& s : stmts) items.push_back(statement(*s));
    if (collapse && items.size() == 1) return items[0];
    Node* n = node(NodeKind::Block, at);
    n->list = list(items, n->count);
    return n;
  }

  const Node* scoped(const syntax::BlockStmt& b) { return block(b.Statements, b.At); }

  const Node* statement(const syntax::Stmt& s) {
    switch (s.Kind) {
      case syntax::StmtKind::Let: {
        const auto& let = static_cast<const syntax::LetStmt&>(s);
        const check::Binding& b = model.Bindings[let.Ref];
        Node* n = node(NodeKind::Let, s.At);
        n->a = expression(*let.Value);
        n->slot = b.Slot;
        n->slotCls = classOf(b.Type);
        occupy(b.Slot);
        return n;
      }
      case syntax::StmtKind::Expr: {
        Node* n = node(NodeKind::Eval, s.At);
        n->a = expression(*static_cast<const syntax::ExprStmt&>(s).Expr);
        return n;
      }
      case syntax::StmtKind::Return: {
        const auto& r = static_cast<const syntax::ReturnStmt&>(s);
        if (!r.Value) return node(NodeKind::ReturnVoid, s.At);
        Node* n = node(NodeKind::Return, s.At);
        n->a = expression(*r.Value);
        return n;
      }
      case syntax::StmtKind::Block:
        return scoped(static_cast<const syntax::BlockStmt&>(s));
      case syntax::StmtKind::If: {
        const auto& i = static_cast<const syntax::IfStmt&>(s);
        Node* n = node(NodeKind::If, s.At);
        n->a = expression(*i.Condition);
        n->b = scoped(*i.Then);
        if (i.Else) n->c = statement(*i.Else);
        return n;
      }
      case syntax::StmtKind::FunctionDecl:
        break;
    }
    return block(syntax::List<syntax::StmtPtr>(), s.At);
  }

  Node* binary(const syntax::BinaryExpr& e) {
    using check::TypeName;
    using syntax::Op;
    const Node* l = expression(*e.Left);
    const Node* r = expression(*e.Right);
    check::Type lt = typeOf(*e.Left), rt = typeOf(*e.Right);
    auto make = [&](NodeKind kind) {
      Node* n = node(kind, e.At);
      n->a = l;
      n->b = r;
      return n;
    };
    // Non-null operands of one primitive type compare without looking at kinds.
    bool plainPair = !lt.Nullable && !rt.Nullable && lt.Name == rt.Name;
    switch (e.Op) {
      case Op::Coalesce:
        return make(NodeKind::Coalesce);
      case Op::Or:
        return make(NodeKind::Or);
      case Op::And:
        return make(NodeKind::And);
      case Op::Eq:
      case Op::NotEq: {
        bool eq = e.Op == Op::Eq;
        if (plainPair && lt.Name == TypeName::Int) return make(eq ? NodeKind::EqInt : NodeKind::NeInt);
        if (plainPair && lt.Name == TypeName::Bool) return make(eq ? NodeKind::EqBool : NodeKind::NeBool);
        if (plainPair && lt.Name == TypeName::String) return make(eq ? NodeKind::EqStr : NodeKind::NeStr);
        return make(eq ? NodeKind::Eq : NodeKind::Ne);
      }
      case Op::Less: return make(NodeKind::Lt);
      case Op::LessEq: return make(NodeKind::Le);
      case Op::Greater: return make(NodeKind::Gt);
      case Op::GreaterEq: return make(NodeKind::Ge);
      case Op::Add:
        return make(typeOf(e).Name == TypeName::String ? NodeKind::Concat : NodeKind::Add);
      case Op::Sub: return make(NodeKind::Sub);
      case Op::Mul: return make(NodeKind::Mul);
      case Op::Div: return make(NodeKind::Div);
      case Op::Mod: return make(NodeKind::Mod);
      case Op::Not: break;
    }
    throw std::logic_error("prefix operator in a binary expression");
  }

  Node* call(const syntax::CallExpr& e) {
    std::vector<const Node*> args;
    args.reserve(e.Arguments.size());
    for (const syntax::ExprPtr& a : e.Arguments) args.push_back(expression(*a));
    Node* n;
    const check::Target& target = model.Targets[e.Ref];
    if (target.Builtin) {
      n = node(NodeKind::CallBuiltin, e.At);
      n->builtin = target.Builtin->Id;
    } else {
      n = node(NodeKind::Call, e.At);
      n->fn = code.byName.at(target.Function->Name(model.Syntax->Source));
    }
    n->list = list(args, n->count);
    return n;
  }

  // An expression's value is produced as a plain integer or truth value
  // where its type is a non-null Int or Bool.
  const Node* expression(const syntax::Expr& e) {
    Node* n = lower(e);
    n->cls = classOf(typeOf(e));
    return n;
  }

  Node* lower(const syntax::Expr& e) {
    switch (e.Kind) {
      case syntax::ExprKind::IntLiteral: {
        std::string_view raw = static_cast<const syntax::IntLiteral&>(e).Raw();
        Node* n = node(NodeKind::IntConst, e.At);
        // The checker has refused literals out of range.
        std::from_chars(raw.data(), raw.data() + raw.size(), n->imm);
        return n;
      }
      case syntax::ExprKind::StringLiteral: {
        Node* n = node(NodeKind::StrConst, e.At);
        if (sketch) return n;
        n->str = StringObject::MakeImmortal(static_cast<const syntax::StringLiteral&>(e).Value());
        code.constants.push_back(n->str);
        return n;
      }
      case syntax::ExprKind::BoolLiteral: {
        Node* n = node(NodeKind::BoolConst, e.At);
        n->imm = static_cast<const syntax::BoolLiteral&>(e).Value;
        return n;
      }
      case syntax::ExprKind::NullLiteral:
        return node(NodeKind::NullConst, e.At);
      case syntax::ExprKind::Ident: {
        Node* n = node(NodeKind::Local, e.At);
        const check::Binding& b = model.Bindings[static_cast<const syntax::IdentExpr&>(e).Ref];
        n->slot = b.Slot;
        n->slotCls = classOf(b.Type);
        return n;
      }
      case syntax::ExprKind::Unary: {
        const auto& u = static_cast<const syntax::UnaryExpr&>(e);
        Node* n = node(u.Op == syntax::Op::Not ? NodeKind::Not : NodeKind::Neg, e.At);
        n->a = expression(*u.Operand);
        return n;
      }
      case syntax::ExprKind::Binary:
        return binary(static_cast<const syntax::BinaryExpr&>(e));
      case syntax::ExprKind::Call:
        return call(static_cast<const syntax::CallExpr&>(e));
    }
    return node(NodeKind::NullConst, e.At);
  }
};

// Each tree made when the assembler asks for it, in an arena of its own
// that goes with it: what compiling holds at once is the largest function's
// nodes, not the program's.
class grown final : public Trees {
 public:
  grown(Code& code, compiler& c) : code(code), c(c) {}

  void Grow(Function* f, bool sketch) override {
    code.tree = std::make_unique<syntax::Arena>();
    c.sketch = sketch;
    if (f) c.body(*f);
    else c.top();
    last = f;
  }
  void Fell() override {
    code.tree.reset();
    if (last) last->body = nullptr;
    else code.top = nullptr;
  }

 private:
  Code& code;
  compiler& c;
  Function* last = nullptr;
};

// The whole tree made beforehand and kept.
class kept final : public Trees {
 public:
  void Grow(Function*, bool) override {}
  void Fell() override {}
};

}  // namespace

std::shared_ptr<const Code> Compile(std::shared_ptr<const check::Model> program, Tree tree) {
  auto code = std::make_shared<Code>();
  code->program = std::move(program);
  compiler c(*code, *code->program);
  c.declare();
  if (tree == Tree::Keep) {
    code->tree = std::make_unique<syntax::Arena>();
    for (Function& f : code->functions) c.body(f);
    c.top();
    kept trees;
    Assemble(*code, trees);
  } else {
    grown trees(*code, c);
    Assemble(*code, trees);
  }
  return code;
}

}  // namespace vesk::eval
