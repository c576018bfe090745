// The formatter's oracles: the position-free outline of a syntax tree, and the comments of a text.
#include "support/outline.h"

#include <optional>

#include "fmt/trivia.h"
#include "syntax/lexer.h"

namespace vesk::test {

namespace {

using namespace syntax;

// Names are read from the program's text.
struct outliner {
  // The view owns nothing: the source it points at must stay alive while the outliner runs, and
  // must be the text the tree was parsed from, as the names are cut out of it.
  std::string_view text;

  void type(std::string& out, const TypeRef& t) {
    out += t.Name(text);
    if (t.Nullable) out += '?';
  }

  // Appends one expression, with parentheses around each operator and call, so that grouping shows
  // without any rule of precedence. 1 + 2 * 3 gives (+ 1 (* 2 3)) and (1 + 2) * 3 gives (* (+ 1 2)
  // 3), so a formatter that drops needed parentheses changes the outline.
  void expr(std::string& out, const Expr& e) {
    switch (e.Kind) {
      case ExprKind::IntLiteral:
        out += static_cast<const IntLiteral&>(e).Raw();
        return;
      case ExprKind::StringLiteral:
        // Length first, so that no byte of the value can pass for structure.
        out += '"';
        // The size counts bytes and stands in for a closing quote: the value a" b is written as
        // "4:a" b, and the four bytes after the colon are the value whatever they hold.
        out += std::to_string(static_cast<const StringLiteral&>(e).Value().size());
        out += ':';
        out += static_cast<const StringLiteral&>(e).Value();
        return;
      case ExprKind::BoolLiteral:
        out += static_cast<const BoolLiteral&>(e).Value ? "true" : "false";
        return;
      case ExprKind::NullLiteral:
        out += "null";
        return;
      case ExprKind::Ident:
        out += static_cast<const IdentExpr&>(e).Name(text);
        return;
      case ExprKind::Unary:
        out += "(";
        out += Text(e.Op);
        out += " ";
        expr(out, *static_cast<const UnaryExpr&>(e).Operand);
        out += ")";
        return;
      case ExprKind::Binary: {
        const auto& b = static_cast<const BinaryExpr&>(e);
        out += "(";
        out += Text(e.Op);
        out += " ";
        expr(out, *b.Left);
        out += " ";
        expr(out, *b.Right);
        out += ")";
        return;
      }
      case ExprKind::Call: {
        const auto& c = static_cast<const CallExpr&>(e);
        out += "(call ";
        out += c.Name(text);
        for (const ExprPtr& a : c.Arguments) {
          out += " ";
          expr(out, *a);
        }
        out += ")";
        return;
      }
    }
  }

  // Appends a statement with its own indent, two spaces a level, and its own line end. Nested
  // statements go through here again one level deeper: fn f(x: Int) -> Int { return x; } gives "fn
  // f x:Int -> Int", then "block" after two spaces and "return x" after four.
  void stmt(std::string& out, const Stmt& s, int depth) {
    out.append(size_t(depth) * 2, ' ');
    switch (s.Kind) {
      case StmtKind::FunctionDecl: {
        const auto& f = static_cast<const FunctionDecl&>(s);
        out += "fn ";
        out += f.Name(text);
        for (const Parameter& p : f.Params) {
          out += " ";
          out += p.Name(text);
          out += ":";
          type(out, p.Type);
        }
        out += " -> ";
        type(out, f.ReturnType);
        out += "\n";
        stmt(out, *f.Body, depth + 1);
        return;
      }
      case StmtKind::Let: {
        const auto& l = static_cast<const LetStmt&>(s);
        out += "let ";
        out += l.Name(text);
        // Written only when present, so let x: Int = 1 and let x = 1 differ, as "let x:Int 1" and
        // "let x 1".
        if (l.Annotation) {
          out += ":";
          type(out, *l.Annotation);
        }
        out += " ";
        expr(out, *l.Value);
        out += "\n";
        return;
      }
      case StmtKind::If: {
        const auto& i = static_cast<const IfStmt&>(s);
        out += "if ";
        expr(out, *i.Condition);
        out += "\n";
        stmt(out, *i.Then, depth + 1);
        if (i.Else) {
          // The indent written on entry covers only the "if" line, so the else line needs one of
          // its own to stand level with it.
          out.append(size_t(depth) * 2, ' ');
          out += "else\n";
          stmt(out, *i.Else, depth + 1);
        }
        return;
      }
      case StmtKind::Return: {
        const auto& r = static_cast<const ReturnStmt&>(s);
        out += "return";
        if (r.Value) {
          out += " ";
          expr(out, *r.Value);
        }
        out += "\n";
        return;
      }
      case StmtKind::Expr:
        out += "do ";
        expr(out, *static_cast<const ExprStmt&>(s).Expr);
        out += "\n";
        return;
      case StmtKind::Block:
        out += "block\n";
        // An empty block still leaves its "block" line, so it differs from no statement at all.
        for (const StmtPtr& c : static_cast<const BlockStmt&>(s).Statements) stmt(out, *c, depth + 1);
        return;
    }
  }
};

}  // namespace

std::string Outline(const syntax::Program& program) {
  std::string out;
  outliner o{program.Source};
  for (const StmtPtr& s : program.Statements) o.stmt(out, *s, 0);
  return out;
}

// Lexes the text and gathers the comments from the gaps between tokens. The results are views into
// source and must not outlive it.
std::vector<std::string_view> Comments(std::string_view source) {
  std::vector<std::string_view> out;
  std::optional<syntax::Diagnostic> err;
  std::optional<syntax::Tokens> toks = syntax::Lex("", source, err);
  // The diagnostic is dropped, so a text that fails to lex gives the same empty list as one
  // without comments; a caller that cares must tell them apart itself.
  if (!toks) return out;
  // One gap serves all rounds and is read whole after each scan, so ScanGap has to start it afresh
  // or earlier comments would be listed again.
  fmt::Gap gap;
  uint32_t from = 0;
  for (const syntax::Token& t : toks->List) {
    fmt::ScanGap(source, from, t.Offset, gap);
    for (const fmt::Comment& c : gap.Comments) out.push_back(source.substr(c.Offset, c.Bytes));
    // A token at offset 4 of 3 bytes moves the next scan to 7. Its own bytes are skipped, so a //
    // inside a string literal is not taken for a comment.
    from = t.Offset + t.Bytes;
  }
  return out;
}

}  // namespace vesk::test
