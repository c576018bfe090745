// Walks over one top-level statement's nodes.
#include "lsp/nodes.h"

#include <algorithm>

#include "lsp/lexical.h"

namespace vesk::lsp {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// Where the ")" that closes the "(" after a call's name ends.
uint32_t callEnd(std::string_view text, uint32_t name) {
  int depth = 0;
  uint32_t end = uint32_t(text.size());
  bool done = false;
  for (uint32_t from = name; !done && from < text.size();) {
    uint32_t lineEnd = uint32_t(std::min(text.find('\n', from), text.size()));
    Scan(text, from, lineEnd, [&](const Lexeme& l) {
      if (done || l.Start < name) return;
      if (l.Kind == syntax::TokenKind::LParen) depth++;
      if (l.Kind == syntax::TokenKind::RParen && --depth == 0) end = l.End, done = true;
    });
    from = lineEnd + 1;
  }
  return end;
}

template <class F>
const syntax::Expr* findExpr(const syntax::Expr* e, F&& match) {
  if (!e) return nullptr;
  if (match(*e)) return e;
  switch (e->Kind) {
    case ExprKind::Unary: return findExpr(static_cast<const syntax::UnaryExpr*>(e)->Operand.get(), match);
    case ExprKind::Binary: {
      const auto* b = static_cast<const syntax::BinaryExpr*>(e);
      if (const syntax::Expr* l = findExpr(b->Left.get(), match)) return l;
      return findExpr(b->Right.get(), match);
    }
    case ExprKind::Call:
      for (const syntax::ExprPtr& a : static_cast<const syntax::CallExpr*>(e)->Arguments)
        if (const syntax::Expr* f = findExpr(a.get(), match)) return f;
      return nullptr;
    default: return nullptr;
  }
}

// Calls each for every statement in s, s first; stops at the first true.
template <class F>
const syntax::Stmt* eachStmt(const syntax::Stmt* s, F&& each) {
  if (!s) return nullptr;
  if (each(*s)) return s;
  auto block = [&](const syntax::BlockStmt* b) -> const syntax::Stmt* {
    for (const syntax::StmtPtr& c : b->Statements)
      if (const syntax::Stmt* f = eachStmt(c.get(), each)) return f;
    return nullptr;
  };
  switch (s->Kind) {
    case StmtKind::FunctionDecl: return block(static_cast<const syntax::FunctionDecl*>(s)->Body.get());
    case StmtKind::Block: return block(static_cast<const syntax::BlockStmt*>(s));
    case StmtKind::If: {
      const auto* i = static_cast<const syntax::IfStmt*>(s);
      if (const syntax::Stmt* f = block(i->Then.get())) return f;
      return eachStmt(i->Else.get(), each);
    }
    default: return nullptr;
  }
}

const syntax::Expr* valueOf(const syntax::Stmt& s) {
  switch (s.Kind) {
    case StmtKind::Let: return static_cast<const syntax::LetStmt&>(s).Value.get();
    case StmtKind::Return: return static_cast<const syntax::ReturnStmt&>(s).Value.get();
    case StmtKind::Expr: return static_cast<const syntax::ExprStmt&>(s).Expr.get();
    case StmtKind::If: return static_cast<const syntax::IfStmt&>(s).Condition.get();
    default: return nullptr;
  }
}

}  // namespace

Extent ExprExtent(std::string_view text, const syntax::Expr& e) {
  switch (e.Kind) {
    case ExprKind::Call: return {e.At.Start, callEnd(text, e.At.Start)};
    case ExprKind::Unary: return {e.At.Start, ExprExtent(text, *static_cast<const syntax::UnaryExpr&>(e).Operand).End};
    case ExprKind::Binary: {
      const auto& b = static_cast<const syntax::BinaryExpr&>(e);
      return {ExprExtent(text, *b.Left).Start, ExprExtent(text, *b.Right).End};
    }
    case ExprKind::IntLiteral:
      // A folded "-" is its token; the digits follow.
      if (static_cast<const syntax::IntLiteral&>(e).Raw().starts_with("-")) {
        uint32_t digits = NextToken(text, e.At.End, syntax::TokenKind::Integer);
        size_t end = text.find_first_not_of("0123456789", digits);
        return {e.At.Start, uint32_t(end == std::string_view::npos ? text.size() : end)};
      }
      return {e.At.Start, e.At.End};
    default: return {e.At.Start, e.At.End};
  }
}

const syntax::Expr* ExprAt(const syntax::Stmt& s, Extent at) {
  const syntax::Expr* found = nullptr;
  eachStmt(&s, [&](const syntax::Stmt& st) {
    found = findExpr(valueOf(st), [&](const syntax::Expr& e) { return e.At.Start == at.Start && e.At.End == at.End; });
    return found != nullptr;
  });
  return found;
}

const syntax::Stmt* StmtAt(const syntax::Stmt& s, uint32_t start, StmtKind k) {
  return eachStmt(&s, [&](const syntax::Stmt& st) { return st.Kind == k && st.At.Start == start; });
}

}  // namespace vesk::lsp
