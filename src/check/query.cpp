// Finding the expression at a source position by walking the checked tree.
#include "check/query.h"

#include <optional>

namespace vesk::check {

namespace {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

struct finder {
  uint32_t offset;

  // Tokens lie on one line, so the offset of the line and column is within
  // a token's bytes exactly when they are within its columns.
  bool holds(syntax::Place at) const { return at.Start <= offset && offset < at.End; }

  const Expr* expr(const Expr* e) const {
    if (!e) return nullptr;
    if (holds(e->At)) return e;
    switch (e->Kind) {
      case ExprKind::IntLiteral:
      case ExprKind::StringLiteral:
      case ExprKind::BoolLiteral:
      case ExprKind::NullLiteral:
      case ExprKind::Ident:
        return nullptr;
      case ExprKind::Unary:
        return expr(static_cast<const syntax::UnaryExpr*>(e)->Operand.get());
      case ExprKind::Binary: {
        const auto* b = static_cast<const syntax::BinaryExpr*>(e);
        if (const Expr* found = expr(b->Left.get())) return found;
        return expr(b->Right.get());
      }
      case ExprKind::Call:
        for (const syntax::ExprPtr& a : static_cast<const syntax::CallExpr*>(e)->Arguments) {
          if (const Expr* found = expr(a.get())) return found;
        }
        return nullptr;
    }
    return nullptr;
  }

  const Expr* stmts(const syntax::List<syntax::StmtPtr>& list) const {
    for (const syntax::StmtPtr& s : list) {
      if (const Expr* found = stmt(s.get())) return found;
    }
    return nullptr;
  }

  const Expr* stmt(const Stmt* s) const {
    if (!s) return nullptr;
    switch (s->Kind) {
      case StmtKind::FunctionDecl:
        return stmts(static_cast<const syntax::FunctionDecl*>(s)->Body->Statements);
      case StmtKind::Let:
        return expr(static_cast<const syntax::LetStmt*>(s)->Value.get());
      case StmtKind::If: {
        const auto* i = static_cast<const syntax::IfStmt*>(s);
        if (const Expr* found = expr(i->Condition.get())) return found;
        if (const Expr* found = stmts(i->Then->Statements)) return found;
        return stmt(i->Else.get());
      }
      case StmtKind::Return:
        return expr(static_cast<const syntax::ReturnStmt*>(s)->Value.get());
      case StmtKind::Expr:
        return expr(static_cast<const syntax::ExprStmt*>(s)->Expr.get());
      case StmtKind::Block:
        return stmts(static_cast<const syntax::BlockStmt*>(s)->Statements);
    }
    return nullptr;
  }
};

}  // namespace

const Expr* ExprAt(const Model& model, uint32_t line, uint32_t column) {
  std::optional<uint32_t> offset = model.Syntax->OffsetOf(line, column);
  if (!offset) return nullptr;
  return finder{*offset}.stmts(model.Syntax->Statements);
}

}  // namespace vesk::check
