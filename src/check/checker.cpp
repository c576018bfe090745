// The static checker: declarations, scopes with null narrowing, statements, expressions, serving.
#include "check/checker.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "check/builtins.h"
#include "check/names.h"
#include "check/raise.h"
#include "check/record.h"
#include "check/signatures.h"
#include "syntax/operators.h"

namespace vesk::check {

using syntax::BinaryExpr;
using syntax::BlockStmt;
using syntax::CallExpr;
using syntax::Expr;
using syntax::ExprKind;
using syntax::FunctionDecl;
using syntax::IdentExpr;
using syntax::IfStmt;
using syntax::LetStmt;
using syntax::Op;
using syntax::ReturnStmt;
using syntax::Place;
using syntax::Span;
using syntax::Stmt;
using syntax::StmtKind;
using syntax::StmtPtr;

namespace {

using raise::arity;
using raise::fail;
using raise::require;

bool inRange(std::string_view raw) {
  int64_t v = 0;
  const char* end = raw.data() + raw.size();
  auto [p, ec] = std::from_chars(raw.data(), end, v);
  return ec == std::errc() && p == end;
}

struct binding {
  Type typ;
  bool unknown = false;  // a faulty let's, when recording: its uses end their statement quietly
  uint32_t model;     // its index in Model::Bindings
  uint32_t name;      // its entry
  uint32_t shadowed;  // the binding of the same name that this one hides, or none
  uint32_t scope;     // the scope that declared it
  // How many of the scopes now entered narrow this binding. A narrowing only
  // ever clears Nullable, so a count says all that a list of types would.
  uint32_t narrowed = 0;
};

// Ends a statement, when recording, without a fault of its own: it uses what
// an earlier fault left unknown, and anything said of it would be that
// fault's echo.
struct quiet {};

// A scope is an id and, for a branch scope of an if statement, the one
// binding it narrows. Its names live on the checker's binding stack from
// the moment it is entered until it is left, and its parent is whatever
// scope was current when it was entered, unless it is a root.
struct scope {
  uint32_t id;
  uint32_t narrow = none;
};

// With recording, what the checker sees also goes into a Record, and a
// fault ends only the top-level statement it is in; without it, the checker
// does no work for an editor.
template <bool recording>
struct checker {
  Model& program;
  const std::string_view text;  // the names' text
  Record* rec = nullptr;
  uint32_t here = 0;  // the current scope's index in rec
  std::optional<syntax::Diagnostic>* fault = nullptr;  // the first, when recording
  nameTable names;
  std::vector<binding> bindings;
  std::vector<Type> args;   // argument types of the calls being typed
  std::vector<Type> given;  // the arguments handed to builtin
  uint32_t scopes = 0;
  uint32_t env = 0;   // the current scope
  uint32_t root = 0;  // the scope without parent that env lies in: global or a function body
  uint32_t frameBase = 0;  // the bindings below root's, whose slots are another frame's
  const Type* result = nullptr;

  explicit checker(Model& p, Record* r = nullptr) : program(p), text(p.Syntax->Source), rec(r) {
    for (const BuiltinRule& b : builtins) names.entries[names.insert(b.Name)].builtin = &b;
    for (const StmtPtr& s : program.Syntax->Statements) {
      if (s->Kind != StmtKind::FunctionDecl) continue;
      const auto& f = static_cast<const FunctionDecl&>(*s);
      entry& e = names.entries[names.insert(f.Name(text))];
      // Only a recording checker meets a function whose declaration failed.
      if (!declared(f)) {
        e.broken = !e.function;
        continue;
      }
      e.function = &program.Signatures.at(std::string(f.Name(text)));
      e.decl = &f;
    }
    env = root = child().id;
    if constexpr (recording) rec->Scopes.push_back({{0, UINT32_MAX}, Record::none});
  }

  bool declared(const FunctionDecl& f) const {
    if constexpr (!recording) return true;
    auto it = program.Functions.find(std::string(f.Name(text)));
    return it != program.Functions.end() && it->second == &f;
  }

  void opened(syntax::Place at, bool isRoot) {
    rec->Scopes.push_back({at, isRoot ? Record::none : here});
    here = uint32_t(rec->Scopes.size() - 1);
  }

  void seen(syntax::Place at, uint32_t ref, Type t, Record::Sort kind) {
    rec->Seens.push_back({at, ref, Pack(t), kind});
  }

  void named(uint32_t model, syntax::Place at, uint32_t visibleFrom, bool parameter) {
    rec->Names.resize(model + 1);
    rec->Names[model] = {at, here, visibleFrom, parameter};
  }

  scope child() { return scope{scopes++}; }

  struct saved {
    uint32_t env;
    uint32_t mark;
    uint32_t narrow;
    uint32_t here;
  };

  saved enter(const scope& s) {
    saved k{env, uint32_t(bindings.size()), s.narrow, here};
    env = s.id;
    if (s.narrow != none) bindings[s.narrow].narrowed++;
    if constexpr (recording) entered.push_back(k);
    return k;
  }

  // The scopes entered and not yet left, so that a fault can leave them.
  std::vector<saved> entered;

  void exit(const saved& k) {
    leave(k);
    if constexpr (recording) entered.pop_back();
  }

  // Leaves the scopes entered since there were depth of them.
  void unwind(size_t depth) {
    while (entered.size() > depth) {
      saved k = entered.back();
      entered.pop_back();
      leave(k);
    }
  }

  void leave(const saved& k) {
    while (bindings.size() > k.mark) {
      binding& b = bindings.back();
      names.entries[b.name].top = b.shadowed;
      bindings.pop_back();
    }
    if (k.narrow != none) bindings[k.narrow].narrowed--;
    env = k.env;
    here = k.here;
  }

  // The binding visible under name, or none. Bindings of enclosing roots
  // (the globals, seen from a function body) lie below root's and are hidden.
  uint32_t find(std::string_view name) const {
    uint32_t e = names.find(name);
    if (e == none || names.entries[e].top == none) return none;
    uint32_t b = names.entries[e].top;
    return bindings[b].scope >= root ? b : none;
  }

  Type typ(uint32_t b) const {
    const binding& x = bindings[b];
    return x.narrowed ? Type{x.typ.Name, false} : x.typ;
  }

  // Returns the binding's index in the model. Its slot is its depth on the
  // binding stack of its root, so that sibling blocks share slots.
  uint32_t bind(std::string_view name, Type t, Place at) {
    uint32_t i = names.insert(name);
    entry& e = names.entries[i];
    if (e.builtin || e.function || (e.top != none && bindings[e.top].scope == env)) {
      fail(at, "duplicate or reserved binding %s", name);
    }
    auto model = uint32_t(program.Bindings.size());
    program.Bindings.push_back(Binding{name, at, t, uint32_t(bindings.size()) - frameBase});
    bindings.push_back(binding{t, false, model, i, e.top, env});
    e.top = uint32_t(bindings.size() - 1);
    return model;
  }

  // Where the last fault or quiet end was met: a faulty let's name is in
  // scope from there.
  uint32_t faultEnd = 0;

  // Keeps a fault: the first is the command line's, and the record lists all.
  [[gnu::cold]] void noted(syntax::Diagnostic& d) {
    faultEnd = d.Span.End.Offset;
    if (rec->Faults.size() < Record::maxFaults) rec->Faults.push_back(d);
    if (!*fault) *fault = std::move(d);
  }

  void run(const syntax::Program& tree, std::optional<syntax::Diagnostic>& fault) {
    this->fault = &fault;
    for (const StmtPtr& s : tree.Statements) {
      if constexpr (recording) {
        rec->Statements.push_back(uint32_t(rec->Seens.size()));
        saved top{env, uint32_t(bindings.size()), none, here};
        uint32_t topRoot = root, topBase = frameBase;
        try {
          try {
            topLevel(*s);
          } catch (syntax::Diagnostic& d) {
            noted(d);
            throw quiet{};
          }
        } catch (quiet&) {
          // Back to the top level as it was before the statement.
          unwind(0);
          leave(top);
          root = topRoot;
          frameBase = topBase;
          result = nullptr;
          args.clear();
        }
      } else {
        topLevel(*s);
      }
    }
  }

  void topLevel(const Stmt& s) {
    if (s.Kind == StmtKind::FunctionDecl) {
      const auto& f = static_cast<const FunctionDecl&>(s);
      if (declared(f)) function(f);
    } else {
      statement(s);
    }
  }

  void function(const FunctionDecl& f) {
    const Signature& sig = program.Signatures.at(std::string(f.Name(text)));
    uint32_t outerEnv = env, outerRoot = root, outerBase = frameBase;
    uint32_t mark = uint32_t(bindings.size()), outerHere = here;
    env = root = child().id;
    frameBase = mark;
    result = &sig.Return;
    if constexpr (recording) {
      syntax::Place name{f.NameOffset, f.NameOffset + uint32_t(f.Name(text).size())};
      seen(name, Record::none, sig.Return, Record::Sort::Function);
      opened({f.Body->At.Start, f.Body->CloseOffset + 1}, true);
    }
    for (size_t i = 0; i < f.Params.size(); i++) {
      uint32_t b = bind(f.Params[i].Name(text), sig.Params[i], f.Params[i].Span);
      if constexpr (recording) {
        named(b, f.Params[i].Span, f.Body->At.Start, true);
        seen(f.Params[i].Span, b, sig.Params[i], Record::Sort::Parameter);
      }
    }
    // The braces of the body open no scope of their own.
    bool returns = sequence(f.Body->Statements);
    if (sig.Return != voidType && !returns) {
      throw syntax::Error(f.At, "type", "function %s must return %s on every path",
                          {f.Name(text), sig.Return.String()});
    }
    leave(saved{outerEnv, mark, none, outerHere});
    root = outerRoot;
    frameBase = outerBase;
    result = nullptr;
  }

  // Every statement is checked, also those after a return.
  bool sequence(const syntax::List<StmtPtr>& stmts) {
    bool returns = false;
    for (const StmtPtr& s : stmts) {
      if constexpr (recording) {
        returns = guarded(*s) || returns;
      } else {
        returns = statement(*s) || returns;
      }
    }
    return returns;
  }

  // A statement whose fault is noted and ends only itself, so that the
  // statements after it are checked as if it were not there.
  bool guarded(const Stmt& s) {
    size_t depth = entered.size(), argc = args.size();
    saved k{env, uint32_t(bindings.size()), none, here};
    try {
      try {
        return statement(s);
      } catch (syntax::Diagnostic& d) {
        noted(d);
        throw quiet{};
      }
    } catch (quiet&) {
      unwind(depth);
      leave(k);
      args.resize(argc);
      // Whether it would have returned is not known; saying it did keeps a
      // fault in a return from raising "must return" as well.
      return s.Kind != StmtKind::Let && s.Kind != StmtKind::Expr;
    }
  }

  bool block(const BlockStmt& b, const scope& s) {
    saved k = enter(s);
    if constexpr (recording) opened({b.At.Start, b.CloseOffset + 1}, false);
    bool returns = sequence(b.Statements);
    exit(k);
    return returns;
  }

  bool statement(const Stmt& s) {
    switch (s.Kind) {
      case StmtKind::Let:
        let(static_cast<const LetStmt&>(s));
        return false;
      case StmtKind::Expr:
        expression(*static_cast<const syntax::ExprStmt&>(s).Expr);
        return false;
      case StmtKind::Return:
        ret(static_cast<const ReturnStmt&>(s));
        return true;
      case StmtKind::Block:
        return block(static_cast<const BlockStmt&>(s), child());
      case StmtKind::If:
        return branch(static_cast<const IfStmt&>(s));
      case StmtKind::FunctionDecl:
        break;
    }
    fail(s.At, "invalid statement");
  }

  void let(const LetStmt& s) {
    if constexpr (!recording) {
      s.Ref = declare(s);
    } else {
      size_t argc = args.size();
      bool unknown = false, faulted = false;
      try {
        try {
          if (!s.Value) throw quiet{};  // it did not parse: its fault is the parser's
          s.Ref = declare(s);
        } catch (syntax::Diagnostic& d) {
          noted(d);
          throw quiet{};
        }
      } catch (quiet&) {
        // The name is still declared, so that its uses raise nothing more:
        // with the type written, or none known.
        args.resize(argc);
        faulted = true;
        if (!bindable(s.Name(text))) return;
        Type t = voidType;
        unknown = !s.Annotation || !resolves(*s.Annotation, t);
        s.Ref = bind(s.Name(text), t, s.At);
        bindings.back().unknown = unknown;
      }
      syntax::Place name{s.NameOffset, s.NameOffset + uint32_t(s.Name(text).size())};
      uint32_t from = name.End;
      if (faulted) from = std::max({from, faultEnd, s.At.End}) + 1;
      named(s.Ref, name, from, false);
      rec->Names[s.Ref].Unknown = unknown;
      seen(name, s.Ref, program.Bindings[s.Ref].Type, Record::Sort::Let);
    }
  }

  // Whether bind would take the name here.
  bool bindable(std::string_view name) const {
    uint32_t i = names.find(name);
    if (i == none) return true;
    const entry& e = names.entries[i];
    return !e.builtin && !e.function && (e.top == none || bindings[e.top].scope != env);
  }

  // A written type, as Annotation resolves it, without raising.
  bool resolves(const syntax::TypeRef& r, Type& out) const {
    try {
      out = Annotation(text, r, false);
      return true;
    } catch (syntax::Diagnostic&) {
      return false;
    }
  }

  uint32_t declare(const LetStmt& s) {
    // The value comes first, so it sees an outer binding of the same name.
    Type t = expression(*s.Value);
    if (t == voidType) fail(s.At, "cannot store Void");
    if (s.Annotation) {
      Type want = Annotation(text, *s.Annotation, false);
      require(s.At, want, t);
      t = want;
    } else if (t == nullType) {
      fail(s.At, "null binding requires an explicit nullable type");
    }
    return bind(s.Name(text), t, s.At);
  }

  void ret(const ReturnStmt& s) {
    if (!result) fail(s.At, "return outside a function");
    if (!s.Value) {
      require(s.At, *result, voidType);
      return;
    }
    Type t = expression(*s.Value);
    if (*result == voidType) fail(s.At, "Void function cannot return a value");
    require(s.At, *result, t);
  }

  bool branch(const IfStmt& s) {
    require(s.Condition->At, boolType, expression(*s.Condition));
    scope thenEnv = child(), elseEnv = child();
    narrow(*s.Condition, thenEnv, elseEnv);
    bool a = block(*s.Then, thenEnv);
    bool b = false;
    if (s.Else) {
      saved k = enter(elseEnv);
      if constexpr (recording) {
        if (s.Else->Kind != StmtKind::Block) opened({s.Else->At.Start, s.Else->At.Start}, false);
      }
      b = statement(*s.Else);
      exit(k);
    }
    return a && b;
  }

  // x != null narrows x in the then-branch, x == null in the else-branch;
  // nothing else narrows (no "&&", "||" or "!").
  void narrow(const Expr& cond, scope& thenEnv, scope& elseEnv) const {
    if (cond.Kind != ExprKind::Binary) return;
    const auto& c = static_cast<const BinaryExpr&>(cond);
    if (c.Op != Op::Eq && c.Op != Op::NotEq) return;
    const Expr* name = nullptr;
    if (c.Left->Kind == ExprKind::Ident && c.Right->Kind == ExprKind::NullLiteral) {
      name = c.Left.get();
    } else if (c.Right->Kind == ExprKind::Ident && c.Left->Kind == ExprKind::NullLiteral) {
      name = c.Right.get();
    }
    if (!name) return;
    uint32_t b = find(static_cast<const IdentExpr&>(*name).Name(text));
    if (b == none) return;
    (c.Op == Op::NotEq ? thenEnv : elseEnv).narrow = b;
  }

  Type expression(const Expr& e) {
    Type t = typed(e);
    e.TypeCode = Pack(t);
    if constexpr (recording) record(e, t);
    return t;
  }

  void record(const Expr& e, Type t) {
    switch (e.Kind) {
      case ExprKind::Ident:
        return seen(e.At, static_cast<const IdentExpr&>(e).Ref, t, Record::Sort::Variable);
      case ExprKind::Call: {
        const auto& c = static_cast<const CallExpr&>(e);
        return seen({e.At.Start, e.At.Start + uint32_t(c.Name(text).size())}, c.Ref, t, Record::Sort::Call);
      }
      case ExprKind::Unary:
      case ExprKind::Binary:
        return seen(e.At, Record::none, t, Record::Sort::Operator);
      default:
        return seen(e.At, Record::none, t, Record::Sort::Literal);
    }
  }

  Type typed(const Expr& e) {
    switch (e.Kind) {
      case ExprKind::IntLiteral:
        if (!inRange(static_cast<const syntax::IntLiteral&>(e).Raw())) {
          fail(e.At, "integer literal is outside signed 64-bit range");
        }
        return intType;
      case ExprKind::StringLiteral:
        return stringType;
      case ExprKind::BoolLiteral:
        return boolType;
      case ExprKind::NullLiteral:
        return nullType;
      case ExprKind::Ident: {
        const auto& id = static_cast<const IdentExpr&>(e);
        std::string_view name = id.Name(text);
        uint32_t b = find(name);
        if (b == none) fail(e.At, "unknown variable %s; function values are not supported", name);
        id.Ref = bindings[b].model;
        if constexpr (recording) {
          if (bindings[b].unknown) {
            seen(e.At, id.Ref, voidType, Record::Sort::Variable);
            faultEnd = e.At.End;
            throw quiet{};
          }
        }
        return typ(b);
      }
      case ExprKind::Unary: {
        const auto& u = static_cast<const syntax::UnaryExpr&>(e);
        Type want = syntax::RuleOf(u.Op).Operands == syntax::Operands::Bool ? boolType : intType;
        require(e.At, want, expression(*u.Operand));
        return want;
      }
      case ExprKind::Binary:
        return binary(static_cast<const BinaryExpr&>(e));
      case ExprKind::Call:
        return call(static_cast<const CallExpr&>(e));
    }
    fail(e.At, "invalid expression");
  }

  Type binary(const BinaryExpr& e) {
    Type l = expression(*e.Left);
    Type r = expression(*e.Right);
    Place at = e.At;
    const syntax::OperatorRule& rule = syntax::RuleOf(e.Op);
    switch (rule.Operands) {
      case syntax::Operands::Nullable:
        if (!l.Nullable) fail(at, "left operand of ?? must be nullable");
        require(at, Type{l.Name, false}, r);
        break;
      case syntax::Operands::Bool:
        require(at, boolType, l);
        require(at, boolType, r);
        break;
      case syntax::Operands::Comparable:
        if (!Comparable(l, r)) fail(at, "cannot compare %s and %s", l, r);
        break;
      case syntax::Operands::IntOrString:
        if (l == stringType && r == stringType) break;
        [[fallthrough]];
      case syntax::Operands::Int:
        require(at, intType, l);
        require(at, intType, r);
        break;
    }
    switch (rule.Result) {
      case syntax::Result::Int: return intType;
      case syntax::Result::Bool: return boolType;
      case syntax::Result::Operand: return l == stringType ? stringType : intType;
      case syntax::Result::NonNullLeft: return Type{l.Name, false};
    }
    fail(at, "invalid expression");
  }

  uint32_t target(Target t) {
    program.Targets.push_back(t);
    return uint32_t(program.Targets.size() - 1);
  }

  Type call(const CallExpr& e) {
    size_t base = args.size();
    // Each argument is tested for Void before the next one is typed.
    for (const syntax::ExprPtr& a : e.Arguments) {
      Type t = expression(*a);
      if (t == voidType) fail(a->At, "Void cannot be used as an argument");
      args.push_back(t);
    }
    uint32_t found = names.find(e.Name(text));
    const entry* n = found == none ? nullptr : &names.entries[found];
    Type t = voidType;
    if (n && n->builtin) {
      given.assign(args.begin() + long(base), args.end());
      t = TypeCall(*n->builtin, e.At, given);
      e.Ref = target(Target{n->builtin, nullptr});
    } else {
      if constexpr (recording) {
        if (n && n->broken) throw quiet{};
      }
      if (!n || !n->function) fail(e.At, "unknown function %s", e.Name(text));
      const Signature& sig = *n->function;
      size_t count = args.size() - base;
      if (count != sig.Params.size()) arity(e.At, e.Name(text), sig.Params.size(), count);
      for (size_t i = 0; i < count; i++) require(e.Arguments[i]->At, sig.Params[i], args[base + i]);
      t = sig.Return;
      e.Ref = target(Target{nullptr, n->decl});
    }
    args.resize(base);
    return t;
  }
};

}  // namespace

std::shared_ptr<const Model> Check(std::shared_ptr<const syntax::Program> p,
                                     std::optional<syntax::Diagnostic>& err) {
  err.reset();
  try {
    auto program = std::make_shared<Model>();
    program->Syntax = p;
    program->Bindings.reserve(p->Bindings);
    program->Targets.reserve(p->Calls);
    syntax::Prefault(program->Bindings.data(), p->Bindings * sizeof(Binding));
    syntax::Prefault(program->Targets.data(), p->Calls * sizeof(Target));
    DeclareFunctions(*program);
    checker<false> c(*program);
    std::optional<syntax::Diagnostic> unused;
    c.run(*program->Syntax, unused);
    return program;
  } catch (syntax::Diagnostic& d) {
    d.Locate(p->Filename, p->Source);
    err = std::move(d);
    return nullptr;
  }
}

std::shared_ptr<const Model> Check(std::shared_ptr<const syntax::Program> p,
                                   std::optional<syntax::Diagnostic>& err, Record& record) {
  err.reset();
  auto program = std::make_shared<Model>();
  program->Syntax = p;
  program->Bindings.reserve(p->Bindings);
  program->Targets.reserve(p->Calls);
  record.Names.reserve(p->Bindings);
  record.Statements.reserve(p->Statements.size());
  // At most one entry for each node and binding, and no node is smaller
  // than a Seen: reserved at once, a large file's entries are never copied
  // while the old and the new copy are both held, and the pages reserved
  // and not reached are never touched.
  record.Seens.reserve(p->Region.Used() / sizeof(Record::Seen) + p->Bindings);
  DeclareFunctions(*program, &err, &record);
  checker<true> c(*program, &record);
  c.run(*program->Syntax, err);
  if (err) err->Locate(p->Filename, p->Source);
  return program;
}

}  // namespace vesk::check
