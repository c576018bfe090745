// The index of a checked document: one walk over its tree.
#include "lsp/index.h"

#include <algorithm>
#include <unordered_set>

namespace vesk::lsp {

namespace {

using namespace syntax;

std::string typeText(uint16_t code) { return check::Unpack(code).String(); }

Extent tokenAt(Place s) { return {s.Start, s.End}; }

Extent nameAt(uint32_t offset, std::string_view name) {
  return {offset, offset + uint32_t(name.size())};
}

constexpr std::string_view keywords[] = {"fn", "if", "let", "else", "null", "true", "false", "return"};
constexpr std::string_view typeNames[] = {"Int", "Bool", "String", "Request", "Response"};

}  // namespace

std::string Index::BuiltinSignature(const check::BuiltinRule& b) {
  std::string s = std::string(b.Name) + "(";
  switch (b.Rule) {
    case check::ParamRule::Exact:
      for (size_t i = 0; i < b.Arity; i++) {
        if (i > 0) s += ", ";
        s += b.Params[i].String();
      }
      break;
    case check::ParamRule::PrimitiveOrNull: s += "Int? | Bool? | String? | null"; break;
    case check::ParamRule::NonNullPrimitive: s += "Int | Bool | String"; break;
  }
  return s + ") -> " + b.Result.String();
}

struct walker {
  Index& ix;
  const check::Model& m;

  std::string functionSignature(const FunctionDecl& f) {
    std::string s = "fn " + std::string(f.Name) + "(";
    auto sig = m.Signatures.find(std::string(f.Name));
    for (size_t i = 0; i < f.Params.size(); i++) {
      if (i > 0) s += ", ";
      s += f.Params[i].Name;
      s += ": ";
      if (sig != m.Signatures.end() && i < sig->second.Params.size()) s += sig->second.Params[i].String();
    }
    s += ")";
    if (sig != m.Signatures.end()) s += " -> " + sig->second.Return.String();
    return s;
  }

  void add(Extent at, std::string hover, std::optional<Extent> decl) {
    ix.entities.push_back(Entity{at, std::move(hover), decl});
  }

  int open(Extent at, int parent) {
    ix.scopes.push_back(Index::scope{at, parent, {}});
    return int(ix.scopes.size() - 1);
  }

  void expr(const Expr* e) {
    if (!e) return;
    switch (e->Kind) {
      case ExprKind::IntLiteral:
      case ExprKind::StringLiteral:
      case ExprKind::BoolLiteral:
      case ExprKind::NullLiteral:
        add(tokenAt(e->At), typeText(e->TypeCode), std::nullopt);
        return;
      case ExprKind::Ident: {
        const auto& id = static_cast<const IdentExpr&>(*e);
        std::optional<Extent> decl;
        if (id.Ref < m.Bindings.size()) {
          // A let's binding points at its statement; the editor wants the name.
          decl = ix.bindingNames[id.Ref] ? ix.bindingNames[id.Ref]
                                         : std::optional<Extent>(tokenAt(m.Bindings[id.Ref].At));
        }
        add(tokenAt(e->At), std::string(id.Name) + ": " + typeText(e->TypeCode), decl);
        return;
      }
      case ExprKind::Unary:
        add(tokenAt(e->At), typeText(e->TypeCode), std::nullopt);
        expr(static_cast<const UnaryExpr*>(e)->Operand.get());
        return;
      case ExprKind::Binary: {
        const auto* b = static_cast<const BinaryExpr*>(e);
        expr(b->Left.get());
        add(tokenAt(e->At), typeText(e->TypeCode), std::nullopt);
        expr(b->Right.get());
        return;
      }
      case ExprKind::Call: {
        const auto& c = static_cast<const CallExpr&>(*e);
        Extent at = nameAt(e->At.Start, c.Name);
        const check::Target* t = c.Ref < m.Targets.size() ? &m.Targets[c.Ref] : nullptr;
        if (t && t->Function) {
          add(at, functionSignature(*t->Function), nameAt(t->Function->NameOffset, t->Function->Name));
        } else if (t && t->Builtin) {
          add(at, Index::BuiltinSignature(*t->Builtin), std::nullopt);
        }
        for (const ExprPtr& a : c.Arguments) expr(a.get());
        return;
      }
    }
  }

  void block(const BlockStmt& b, int parent) {
    int s = open({b.At.Start, b.CloseOffset + 1}, parent);
    stmts(b.Statements, s);
  }

  void stmts(const List<StmtPtr>& list, int s) {
    for (const StmtPtr& st : list) stmt(*st, s);
  }

  void stmt(const Stmt& st, int s) {
    switch (st.Kind) {
      case StmtKind::FunctionDecl: {
        const auto& f = static_cast<const FunctionDecl&>(st);
        std::string sig = functionSignature(f);
        Extent name = nameAt(f.NameOffset, f.Name);
        add(name, sig, name);
        Extent body{f.Body->At.Start, f.Body->CloseOffset + 1};
        ix.symbols.push_back(Symbol{std::string(f.Name), sig, true, {f.At.Start, body.End}, name});
        int fs = open(body, -1);
        auto types = m.Signatures.find(std::string(f.Name));
        for (size_t i = 0; i < f.Params.size(); i++) {
          const Parameter& p = f.Params[i];
          std::string t = types != m.Signatures.end() && i < types->second.Params.size()
                              ? types->second.Params[i].String()
                              : std::string(p.Type.Name);
          std::string detail = std::string(p.Name) + ": " + t;
          add(tokenAt(p.Span), detail, tokenAt(p.Span));
          ix.scopes[size_t(fs)].decls.push_back({p.Name, body.Start, detail});
        }
        // The body's braces open no scope of their own.
        stmts(f.Body->Statements, fs);
        return;
      }
      case StmtKind::Let: {
        const auto& l = static_cast<const LetStmt&>(st);
        expr(l.Value.get());
        Extent name = nameAt(l.NameOffset, l.Name);
        std::string detail(l.Name);
        if (l.Ref < m.Bindings.size()) {
          detail += ": " + m.Bindings[l.Ref].Type.String();
          ix.bindingNames[l.Ref] = name;
        }
        add(name, detail, name);
        ix.scopes[size_t(s)].decls.push_back({l.Name, name.End, detail});
        if (s == 0) ix.symbols.push_back(Symbol{std::string(l.Name), detail, false, {l.At.Start, name.End}, name});
        return;
      }
      case StmtKind::If: {
        const auto& i = static_cast<const IfStmt&>(st);
        expr(i.Condition.get());
        block(*i.Then, s);
        if (i.Else) {
          if (i.Else->Kind == StmtKind::Block) block(static_cast<const BlockStmt&>(*i.Else), s);
          else stmt(*i.Else, s);
        }
        return;
      }
      case StmtKind::Return:
        expr(static_cast<const ReturnStmt&>(st).Value.get());
        return;
      case StmtKind::Expr:
        expr(static_cast<const ExprStmt&>(st).Expr.get());
        return;
      case StmtKind::Block:
        block(static_cast<const BlockStmt&>(st), s);
        return;
    }
  }
};

Index::Index(std::shared_ptr<const check::Model> m) : model(std::move(m)) {
  bindingNames.resize(model->Bindings.size());
  scopes.push_back(scope{{0, UINT32_MAX}, -1, {}});
  walker w{*this, *model};
  // Lets are walked before the names that use them, so their names are known.
  w.stmts(model->Syntax->Statements, 0);
  std::stable_sort(entities.begin(), entities.end(),
                   [](const Entity& a, const Entity& b) { return a.At.Start < b.At.Start; });
}

const Entity* Index::At(uint32_t offset) const {
  auto it = std::upper_bound(entities.begin(), entities.end(), offset,
                             [](uint32_t o, const Entity& e) { return o < e.At.Start; });
  if (it == entities.begin()) return nullptr;
  const Entity& e = *std::prev(it);
  if (offset <= e.At.End) return &e;
  return nullptr;
}

std::vector<Candidate> Index::InScope(uint32_t offset) const {
  std::vector<Candidate> out;
  std::unordered_set<std::string_view> seen;
  // The innermost scope holding offset: scopes nest, and each comes after
  // the ones that hold it.
  int inner = 0;
  for (size_t i = 1; i < scopes.size(); i++) {
    if (scopes[i].at.Start < offset && offset <= scopes[i].at.End - 1) inner = int(i);
  }
  for (int s = inner; s >= 0; s = scopes[size_t(s)].parent) {
    const scope& sc = scopes[size_t(s)];
    for (auto d = sc.decls.rbegin(); d != sc.decls.rend(); ++d) {
      if (d->visibleFrom <= offset && seen.insert(d->name).second)
        out.push_back({std::string(d->name), d->detail, Candidate::Sort::Variable});
    }
  }
  for (const Symbol& f : symbols)
    if (f.Function) out.push_back({f.Name, f.Detail, Candidate::Sort::Function});
  for (const check::BuiltinRule& b : check::builtins)
    out.push_back({std::string(b.Name), BuiltinSignature(b), Candidate::Sort::Builtin});
  for (std::string_view k : keywords) out.push_back({std::string(k), "", Candidate::Sort::Keyword});
  for (std::string_view t : typeNames) out.push_back({std::string(t), "", Candidate::Sort::Type});
  return out;
}

}  // namespace vesk::lsp
