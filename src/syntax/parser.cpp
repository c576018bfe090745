// The parser: one operation per construct, precedence climbing over the operator table.
#include "syntax/parser.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "syntax/lexer.h"
#include "syntax/operators.h"

namespace vesk::syntax {

namespace {

// The binary operator each token kind stands for, with its row; a token that
// is none has no row and ends an expression.
constexpr auto binaryRules = [] {
  std::array<const OperatorRule*, size_t(TokenKind::Eof) + 1> rules{};
  for (const OperatorRule& r : operators) {
    if (r.Precedence > 0) rules[size_t(r.Token)] = &r;
  }
  return rules;
}();

// An expression and the height of its tree.
struct Parsed {
  ExprPtr e;
  int height;
};

struct parser {
  const Tokens& toks;
  const std::vector<Token>& tokens;
  size_t index = 0;
  int depth = 0;  // grammar operations now active

  Arena& nodes;

  // Lists under construction, nested ones stacked above their parents', so that
  // each list in the tree is allocated once at its final size rather than
  // regrown element by element.
  std::vector<StmtPtr> pendingStmts;
  std::vector<ExprPtr> pendingArgs;
  std::vector<Parameter> pendingParams;

  template <class T>
  static void settle(std::vector<T>& pending, size_t base, std::vector<T>& into) {
    into.assign(std::make_move_iterator(pending.begin() + ptrdiff_t(base)),
                std::make_move_iterator(pending.end()));
    pending.resize(base);
  }

  parser(const Tokens& t, Arena& a) : toks(t), tokens(t.List), nodes(a) {}

  template <class T, class... A>
  std::unique_ptr<T> make(A&&... args) {
    return std::unique_ptr<T>(new (nodes) T(std::forward<A>(args)...));
  }

  const Token& peek() const { return tokens[index]; }
  bool at(TokenKind k) const { return tokens[index].Kind == k; }
  const Token& next() {
    const Token& t = tokens[index];
    if (t.Kind != TokenKind::Eof) index++;
    return t;
  }
  bool take(TokenKind k) {
    if (!at(k)) return false;
    next();
    return true;
  }
  const Token& expect(TokenKind k) {
    if (!at(k)) {
      throw Error(span(peek()), "syntax", "expected %s, received %s",
                  {Text(k), Text(peek().Kind)});
    }
    return next();
  }
  Span span(const Token& t) const { return toks.SpanOf(t); }
  std::string lexeme(const Token& t) const { return std::string(toks.Lexeme(t)); }

  [[noreturn]] void tooDeep(const Token& at) {
    throw Error(span(at), "syntax", "nesting deeper than %d levels", {maxNesting});
  }

  // Guards the parser's own recursion. The bound is reported at the first
  // token of the construct that would pass it.
  struct level {
    parser& p;
    level(parser& q, const Token& first) : p(q) {
      if (++p.depth > maxNesting) p.tooDeep(first);
    }
    ~level() { p.depth--; }
  };

  TypeRef typ() {
    const Token& t = expect(TokenKind::Identifier);
    TypeRef r;
    r.Name = lexeme(t);
    r.Span = span(t);
    r.Nullable = take(TokenKind::Question);
    return r;
  }

  StmtPtr function() {
    const Token& start = expect(TokenKind::Fn);
    auto f = make<FunctionDecl>(span(start));
    const Token& name = expect(TokenKind::Identifier);
    f->Name = lexeme(name);
    f->NameOffset = name.Offset;
    expect(TokenKind::LParen);
    if (!at(TokenKind::RParen)) {
      do {
        const Token& n = expect(TokenKind::Identifier);
        expect(TokenKind::Colon);
        Parameter p;
        p.Name = lexeme(n);
        p.Span = span(n);
        p.Type = typ();
        pendingParams.push_back(std::move(p));
      } while (take(TokenKind::Comma));
      settle(pendingParams, 0, f->Params);
    }
    expect(TokenKind::RParen);
    expect(TokenKind::Arrow);
    f->ReturnType = typ();
    f->Body = block();
    return f;
  }

  // Not a level of its own: a nested block is always reached through statement.
  std::unique_ptr<BlockStmt> block() {
    const Token& t = expect(TokenKind::LBrace);
    auto b = make<BlockStmt>(span(t));
    size_t base = pendingStmts.size();
    while (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) pendingStmts.push_back(statement());
    settle(pendingStmts, base, b->Statements);
    b->CloseOffset = expect(TokenKind::RBrace).Offset;
    return b;
  }

  StmtPtr statement() {
    level guard(*this, peek());
    const Token& t = peek();
    Span at = span(t);
    if (take(TokenKind::Let)) {
      auto s = make<LetStmt>(at);
      const Token& name = expect(TokenKind::Identifier);
      s->Name = lexeme(name);
      s->NameOffset = name.Offset;
      if (take(TokenKind::Colon)) s->Annotation = typ();
      expect(TokenKind::Assign);
      s->Value = expr(1).e;
      expect(TokenKind::Semicolon);
      return s;
    }
    if (take(TokenKind::Return)) {
      auto s = make<ReturnStmt>(at);
      if (!this->at(TokenKind::Semicolon)) s->Value = expr(1).e;
      expect(TokenKind::Semicolon);
      return s;
    }
    if (take(TokenKind::If)) {
      auto s = make<IfStmt>(at);
      s->Condition = expr(1).e;
      s->Then = block();
      if (take(TokenKind::Else)) {
        if (this->at(TokenKind::If)) {
          s->Else = statement();
        } else {
          s->Else = block();
        }
      }
      return s;
    }
    if (this->at(TokenKind::LBrace)) return block();
    auto s = make<ExprStmt>(at);
    s->Expr = expr(1).e;
    expect(TokenKind::Semicolon);
    return s;
  }

  Parsed expr(int min) {
    level guard(*this, peek());
    Parsed left = unary();
    for (;;) {
      const Token& op = peek();
      const OperatorRule* rule = binaryRules[size_t(op.Kind)];
      if (!rule || rule->Precedence < min) return left;
      next();
      Parsed right = expr(rule->GroupsRight ? rule->Precedence : rule->Precedence + 1);
      auto b = make<BinaryExpr>(span(op));
      b->Op = rule->Id;
      b->Left = std::move(left.e);
      b->Right = std::move(right.e);
      // A left-grouping chain grows the tree without growing the recursion.
      int height = 1 + std::max(left.height, right.height);
      if (depth + height > maxNesting) tooDeep(op);
      left = Parsed{std::move(b), height};
    }
  }

  Parsed unary() {
    const Token& t = peek();
    if (take(TokenKind::Minus)) {
      if (at(TokenKind::Integer)) {
        const Token& n = next();
        auto lit = make<IntLiteral>(span(t));
        lit->Raw.reserve(n.Bytes + 1);
        lit->Raw += '-';
        lit->Raw += toks.Lexeme(n);
        return Parsed{std::move(lit), 1};
      }
      return prefix(t, Op::Sub);
    }
    if (take(TokenKind::Bang)) return prefix(t, Op::Not);
    return primary();
  }

  Parsed prefix(const Token& t, Op op) {
    level guard(*this, t);
    auto u = make<UnaryExpr>(span(t));
    u->Op = op;
    Parsed operand = unary();
    u->Operand = std::move(operand.e);
    return Parsed{std::move(u), operand.height + 1};
  }

  Parsed primary() {
    const Token& t = next();
    Span at = span(t);
    switch (t.Kind) {
      case TokenKind::Integer: {
        auto e = make<IntLiteral>(at);
        e->Raw = lexeme(t);
        return Parsed{std::move(e), 1};
      }
      case TokenKind::String: {
        auto e = make<StringLiteral>(at);
        e->Value = toks.Value(t);
        return Parsed{std::move(e), 1};
      }
      case TokenKind::True:
      case TokenKind::False: {
        auto e = make<BoolLiteral>(at);
        e->Value = t.Kind == TokenKind::True;
        return Parsed{std::move(e), 1};
      }
      case TokenKind::Null:
        return Parsed{make<NullLiteral>(at), 1};
      case TokenKind::Identifier: {
        if (take(TokenKind::LParen)) {
          auto c = make<CallExpr>(at);
          c->Name = lexeme(t);
          int height = 0;
          if (!this->at(TokenKind::RParen)) {
            size_t base = pendingArgs.size();
            do {
              Parsed a = expr(1);
              height = std::max(height, a.height);
              pendingArgs.push_back(std::move(a.e));
            } while (take(TokenKind::Comma));
            settle(pendingArgs, base, c->Arguments);
          }
          expect(TokenKind::RParen);
          return Parsed{std::move(c), height + 1};
        }
        auto e = make<IdentExpr>(at);
        e->Name = lexeme(t);
        return Parsed{std::move(e), 1};
      }
      case TokenKind::LParen: {
        Parsed v = expr(1);
        expect(TokenKind::RParen);
        return v;
      }
      case TokenKind::Fn: case TokenKind::If: case TokenKind::Let: case TokenKind::Else:
      case TokenKind::Return: case TokenKind::Eq: case TokenKind::NotEq: case TokenKind::LessEq:
      case TokenKind::GreaterEq: case TokenKind::AndAnd: case TokenKind::OrOr:
      case TokenKind::Arrow: case TokenKind::QuestionQuestion: case TokenKind::RParen:
      case TokenKind::LBrace: case TokenKind::RBrace: case TokenKind::Colon:
      case TokenKind::Comma: case TokenKind::Semicolon: case TokenKind::Question:
      case TokenKind::Plus: case TokenKind::Minus: case TokenKind::Star: case TokenKind::Slash:
      case TokenKind::Percent: case TokenKind::Bang: case TokenKind::Less:
      case TokenKind::Greater: case TokenKind::Assign: case TokenKind::Eof:
        break;
    }
    throw Error(at, "syntax", "expected expression, received %s", {Text(t.Kind)});
  }
};

}  // namespace

std::shared_ptr<Program> Parse(std::string_view filename, std::string_view source,
                               std::optional<Diagnostic>& err) {
  err.reset();
  auto program = std::make_shared<Program>(filename);
  // The tokens view the program's own copy of the name, which the tree keeps.
  std::optional<Tokens> tokens = Lex(program->Filename, source, err);
  if (!tokens) return nullptr;
  try {
    parser p(*tokens, program->NodeArena);
    while (!p.at(TokenKind::Eof)) {
      if (p.at(TokenKind::Fn)) {
        program->Statements.push_back(p.function());
      } else {
        program->Statements.push_back(p.statement());
      }
    }
  } catch (const Diagnostic& d) {
    err = d;
    return nullptr;
  }
  return program;
}

}  // namespace vesk::syntax
