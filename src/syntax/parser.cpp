// The parser: one operation per construct, precedence climbing for operators.
#include "syntax/parser.h"

#include <algorithm>
#include <array>

#include "syntax/lexer.h"

namespace vesk::syntax {

namespace {

// Binding strength of each binary operator by token kind; 0 ends an expression.
constexpr auto precedence = [] {
  std::array<int, size_t(TokenKind::Eof) + 1> p{};
  p[size_t(TokenKind::QuestionQuestion)] = 1;
  p[size_t(TokenKind::OrOr)] = 2;
  p[size_t(TokenKind::AndAnd)] = 3;
  p[size_t(TokenKind::Eq)] = 4;
  p[size_t(TokenKind::NotEq)] = 4;
  p[size_t(TokenKind::Less)] = 5;
  p[size_t(TokenKind::LessEq)] = 5;
  p[size_t(TokenKind::Greater)] = 5;
  p[size_t(TokenKind::GreaterEq)] = 5;
  p[size_t(TokenKind::Plus)] = 6;
  p[size_t(TokenKind::Minus)] = 6;
  p[size_t(TokenKind::Star)] = 7;
  p[size_t(TokenKind::Slash)] = 7;
  p[size_t(TokenKind::Percent)] = 7;
  return p;
}();

Op binaryOp(TokenKind k) {
  switch (k) {
    case TokenKind::QuestionQuestion: return Op::Coalesce;
    case TokenKind::OrOr: return Op::Or;
    case TokenKind::AndAnd: return Op::And;
    case TokenKind::Eq: return Op::Eq;
    case TokenKind::NotEq: return Op::NotEq;
    case TokenKind::Less: return Op::Less;
    case TokenKind::LessEq: return Op::LessEq;
    case TokenKind::Greater: return Op::Greater;
    case TokenKind::GreaterEq: return Op::GreaterEq;
    case TokenKind::Plus: return Op::Add;
    case TokenKind::Minus: return Op::Sub;
    case TokenKind::Star: return Op::Mul;
    case TokenKind::Slash: return Op::Div;
    default: return Op::Mod;
  }
}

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

  Arena& arena;

  parser(const Tokens& t, Arena& a) : toks(t), tokens(t.list), arena(a) {}

  template <class T, class... A>
  std::unique_ptr<T> make(A&&... args) {
    return std::unique_ptr<T>(new (arena) T(std::forward<A>(args)...));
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
    throw Error(span(at), "syntax", "nesting deeper than %d levels", {MaxNesting});
  }

  // Guards the parser's own recursion. The bound is reported at the first
  // token of the construct that would pass it.
  struct level {
    parser& p;
    level(parser& q, const Token& first) : p(q) {
      if (++p.depth > MaxNesting) p.tooDeep(first);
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
    f->Name = lexeme(expect(TokenKind::Identifier));
    expect(TokenKind::LParen);
    if (!at(TokenKind::RParen)) {
      do {
        const Token& n = expect(TokenKind::Identifier);
        expect(TokenKind::Colon);
        Parameter p;
        p.Name = lexeme(n);
        p.Span = span(n);
        p.Type = typ();
        f->Params.push_back(std::move(p));
      } while (take(TokenKind::Comma));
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
    while (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) b->Statements.push_back(statement());
    expect(TokenKind::RBrace);
    return b;
  }

  StmtPtr statement() {
    level guard(*this, peek());
    const Token& t = peek();
    Span at = span(t);
    if (take(TokenKind::Let)) {
      auto s = make<LetStmt>(at);
      s->Name = lexeme(expect(TokenKind::Identifier));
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
      int strength = precedence[size_t(op.Kind)];
      if (strength < min) return left;
      next();
      // "??" groups to the right, every other operator to the left.
      Parsed right = expr(op.Kind == TokenKind::QuestionQuestion ? strength : strength + 1);
      auto b = make<BinaryExpr>(span(op));
      b->Op = binaryOp(op.Kind);
      b->Left = std::move(left.e);
      b->Right = std::move(right.e);
      // A left-grouping chain grows the tree without growing the recursion.
      int height = 1 + std::max(left.height, right.height);
      if (depth + height > MaxNesting) tooDeep(op);
      left = Parsed{std::move(b), height};
    }
  }

  Parsed unary() {
    const Token& t = peek();
    if (take(TokenKind::Minus)) {
      if (at(TokenKind::Integer)) {
        const Token& n = next();
        auto lit = make<IntLiteral>(span(t));
        lit->Raw.reserve(n.bytes + 1);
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
            do {
              Parsed a = expr(1);
              height = std::max(height, a.height);
              c->Arguments.push_back(std::move(a.e));
            } while (take(TokenKind::Comma));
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
      default:
        throw Error(at, "syntax", "expected expression, received %s", {Text(t.Kind)});
    }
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
    parser p(*tokens, program->arena);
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
