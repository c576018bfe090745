// The parser: one operation per construct, precedence climbing over the operator table.
#include "syntax/parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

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
  Expr* e;
  int height;
};

// Recovering, a fault in a statement is noted and the parser skips to the
// statement's end and goes on, so that an editor learns what the rest of the
// file declares; a lexical fault ends the text where it is. Otherwise the
// first fault ends parsing, as it does for the command line, on paths that
// recovering leaves alone.
struct parser {
  Program& program;
  Scanner scan;
  Token ahead;    // the next token, read but not yet taken
  int depth = 0;  // grammar operations now active

  TreeRegion& nodes;

  // Lists under construction, nested ones stacked above their parents', so
  // that each list in the tree is copied once into the arena at its final size.
  std::vector<Stmt*> pendingStmts;
  std::vector<Expr*> pendingArgs;
  std::vector<Parameter> pendingParams;

  template <class T, class U>
  void settle(std::vector<U*>& pending, size_t base, List<Ptr<T>>& list) {
    size_t n = pending.size() - base;
    if (n == 0) return;
    auto* items = static_cast<Ptr<T>*>(nodes.Allocate(n * sizeof(Ptr<T>)));
    for (size_t i = 0; i < n; i++) new (items + i) Ptr<T>(pending[base + i]);
    pending.resize(base);
    list.Assign(items, n);
  }

  void settle(std::vector<Parameter>& pending, List<Parameter>& list) {
    size_t n = pending.size();
    auto* items = static_cast<Parameter*>(nodes.Allocate(n * sizeof(Parameter)));
    std::uninitialized_copy(pending.begin(), pending.end(), items);
    pending.clear();
    list.Assign(items, n);
  }

  explicit parser(Program& p, bool recover = false)
      : program(p), scan(p.Source, p.LineStarts), nodes(p.Region), recovering(recover) {
    ahead = scan.Next();
  }

  const bool recovering;
  // When recovering: the first syntax fault, and the lexical one; and every
  // fault after the first, up to a bound.
  std::optional<Diagnostic> syntaxFault, lexicalFault;
  std::vector<Diagnostic> later;
  static constexpr size_t maxLater = 99;

  [[gnu::cold]] void note(Diagnostic& d) {
    // The scanner stops at its fault: the text ends there.
    if (scan.Failed && !lexicalFault) {
      ahead = Token{TokenKind::Eof, d.Span.Start.Offset, 0};
      // Over a syntax fault it is the one the command line reports.
      if (syntaxFault && later.size() < maxLater) later.push_back(std::move(*syntaxFault)), syntaxFault.reset();
      lexicalFault = std::move(d);
    } else if (!syntaxFault && !lexicalFault) {
      syntaxFault = std::move(d);
    } else if (later.size() < maxLater) {
      later.push_back(std::move(d));
    }
  }

  // A statement's ";". Recovering, one missing before a token that begins
  // its line is noted and the statement kept: it ended a line above.
  void endStatement() {
    if (take(TokenKind::Semicolon)) return;
    if (recovering && beginsLine(ahead.Offset)) return missingSemicolon();
    expect(TokenKind::Semicolon);
  }

  bool beginsLine(uint32_t offset) const {
    std::string_view text = program.Source;
    while (offset > 0 && (text[offset - 1] == ' ' || text[offset - 1] == '\t' || text[offset - 1] == '\r')) offset--;
    return offset == 0 || text[offset - 1] == '\n';
  }

  [[gnu::cold, gnu::noinline]] void missingSemicolon() {
    Diagnostic d = Error(span(ahead), "syntax", "expected %s, received %s",
                         {Text(TokenKind::Semicolon), Text(ahead.Kind)});
    note(d);
  }

  // After a fault in a statement: skips to the end of it, past its ";", or
  // to the "}" of the block around it, or to a "fn" outside any braces.
  // Every unmatched "{" skipped is matched before a ";" ends the skip; at
  // the top level a stray "}" is skipped too.
  [[gnu::cold, gnu::noinline]] void skip(Token failedAt, bool inBlock, uint32_t fault) {
    int braces = 0;
    // The token at fault may be taken already, expecting an expression.
    if (ahead.Offset > fault && fault < program.Source.size()) {
      switch (program.Source[fault]) {
        case ';': return;
        case '}':
          if (inBlock) closedAt = fault;
          return;
        case '{': braces = 1; break;
      }
    }
    auto stop = [&] { return braces == 0 && (at(TokenKind::Fn) || (inBlock && at(TokenKind::RBrace))); };
    // A statement that failed at its first token has taken nothing yet; a
    // stray "}" is all there is to skip.
    if (ahead.Offset == failedAt.Offset && !at(TokenKind::Eof) && !stop()) {
      if (next().Kind == TokenKind::RBrace) return;
    }
    while (!at(TokenKind::Eof) && !stop()) {
      if (at(TokenKind::LBrace)) braces++;
      if (at(TokenKind::RBrace) && braces > 0) braces--;
      if (next().Kind == TokenKind::Semicolon && braces == 0) return;
    }
  }

  // Parses one statement; on a fault, notes it, drops what the statement had
  // begun and skips past it.
  // A let whose name is parsed and whose statement is not yet: one that
  // fails still declares its name, as a let without a value.
  LetStmt* begunLet = nullptr;

  template <class F>
  [[gnu::cold, gnu::noinline]] void guarded(bool inBlock, F&& parse) {
    size_t stmts = pendingStmts.size(), args = pendingArgs.size(), params = pendingParams.size();
    Token first = ahead;
    try {
      parse();
    } catch (Diagnostic& d) {
      uint32_t fault = d.Span.Start.Offset, faultEnd = d.Span.End.Offset;
      note(d);
      pendingStmts.resize(stmts);
      pendingArgs.resize(args);
      pendingParams.resize(params);
      if (begunLet) {
        // Its extent reaches the fault: the name is not in scope before it.
        begunLet->At.End = std::max(begunLet->At.End, faultEnd);
        begunLet->Value = nullptr;
        pendingStmts.push_back(begunLet);
        begunLet = nullptr;
      }
      try {
        skip(first, inBlock, fault);
      } catch (Diagnostic& e) {
        note(e);
      }
    }
  }

  // A "fn" that a recovering block ended at and took: the next function,
  // after a missing "}", for the top level to go on with.
  std::optional<Token> takenFn;
  // A "}" that a faulty statement took where it wanted an expression: the
  // end of the block the statement is in.
  std::optional<uint32_t> closedAt;

  // A block's statements when recovering. A "fn" in a block is the next
  // function after a missing "}": the fault a statement there raises is
  // noted, and the blocks around end there.
  [[gnu::cold, gnu::noinline]] void recoverBlock(BlockStmt& b, size_t base) {
    while (!at(TokenKind::RBrace) && !at(TokenKind::Eof) && !takenFn) {
      if (at(TokenKind::Fn)) {
        Token fn = ahead;
        try {
          statement();
        } catch (Diagnostic& d) {
          note(d);
        }
        if (ahead.Offset != fn.Offset) takenFn = fn;
        break;
      }
      guarded(true, [&] { pendingStmts.push_back(statement()); });
      if (closedAt) break;
    }
    settle(pendingStmts, base, b.Statements);
    if (closedAt) {
      b.CloseOffset = *closedAt;
      closedAt.reset();
      return;
    }
    if (at(TokenKind::RBrace) && !takenFn) {
      b.CloseOffset = next().Offset;
      return;
    }
    Diagnostic d = Error(span(ahead), "syntax", "expected %s, received %s", {Text(TokenKind::RBrace), Text(ahead.Kind)});
    note(d);
    // Unclosed, the block reaches what ended it, so that a cursor at the
    // end of the text is still inside it.
    b.CloseOffset = ahead.Offset;
  }

  template <class T, class... A>
  T* make(A&&... args) {
    return new (nodes.Allocate(sizeof(T))) T(std::forward<A>(args)...);
  }
  // Where a token's text is.
  const char* textAt(uint32_t offset) const { return program.Source.data() + offset; }

  const Token& peek() const { return ahead; }
  bool at(TokenKind k) const { return ahead.Kind == k; }
  Token next() {
    Token t = ahead;
    if (t.Kind != TokenKind::Eof) ahead = scan.Next();
    return t;
  }
  bool take(TokenKind k) {
    if (!at(k)) return false;
    next();
    return true;
  }
  Token expect(TokenKind k) {
    if (!at(k)) {
      throw Error(span(ahead), "syntax", "expected %s, received %s", {Text(k), Text(ahead.Kind)});
    }
    return next();
  }
  static Place span(const Token& t) { return Place{t.Offset, t.Offset + t.Bytes}; }
  std::string_view lexeme(const Token& t) const {
    return std::string_view(program.Source).substr(t.Offset, t.Bytes);
  }

  // A string literal's contents with its escapes replaced: a view of the
  // text when it has none, as most have.
  std::string_view value(const Token& t) {
    std::string_view body = lexeme(t).substr(1, t.Bytes - 2);
    size_t j = body.find('\\');
    if (j == std::string_view::npos) return body;
    char* out = static_cast<char*>(nodes.Allocate(body.size()));
    size_t n = 0;
    for (size_t i = 0;;) {
      body.copy(out + n, j - i, i);
      n += j - i;
      if (j == std::string_view::npos || j >= body.size()) break;
      // The scanner has refused every escape but these.
      switch (char e = body[j + 1]) {
        case 'n': out[n++] = '\n'; break;
        case 'r': out[n++] = '\r'; break;
        case 't': out[n++] = '\t'; break;
        default: out[n++] = e;
      }
      i = j + 2;
      j = body.find('\\', i);
      if (j == std::string_view::npos) j = body.size();
    }
    return std::string_view(out, n);
  }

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
    Token t = expect(TokenKind::Identifier);
    TypeRef r;
    r.Span = span(t);
    r.Nullable = take(TokenKind::Question);
    return r;
  }

  FunctionDecl* function() { return functionFrom(expect(TokenKind::Fn)); }

  FunctionDecl* functionFrom(Token start) {
    auto f = make<FunctionDecl>(span(start));
    Token name = expect(TokenKind::Identifier);
    f->NameOffset = name.Offset;
    f->nameBytes = name.Bytes;
    expect(TokenKind::LParen);
    if (!at(TokenKind::RParen)) {
      do {
        Token n = expect(TokenKind::Identifier);
        expect(TokenKind::Colon);
        Parameter p;
        p.Span = span(n);
        p.Type = typ();
        pendingParams.push_back(p);
        program.Bindings++;
      } while (take(TokenKind::Comma));
      settle(pendingParams, f->Params);
    }
    expect(TokenKind::RParen);
    expect(TokenKind::Arrow);
    f->ReturnType = typ();
    f->Body = block();
    return f;
  }

  // Not a level of its own: a nested block is always reached through statement.
  BlockStmt* block() {
    Token t = expect(TokenKind::LBrace);
    auto b = make<BlockStmt>(span(t));
    size_t base = pendingStmts.size();
    if (recovering) {
      recoverBlock(*b, base);
      return b;
    }
    while (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) pendingStmts.push_back(statement());
    settle(pendingStmts, base, b->Statements);
    b->CloseOffset = expect(TokenKind::RBrace).Offset;
    return b;
  }

  Stmt* statement() {
    level guard(*this, peek());
    Place at = span(peek());
    if (take(TokenKind::Let)) {
      auto s = make<LetStmt>(at);
      program.Bindings++;
      Token name = expect(TokenKind::Identifier);
      s->NameOffset = name.Offset;
      s->nameBytes = name.Bytes;
      if (recovering) begunLet = s;
      if (take(TokenKind::Colon)) {
        s->Annotation = new (nodes.Allocate(sizeof(TypeRef))) TypeRef(typ());
      }
      expect(TokenKind::Assign);
      s->Value = expr(1).e;
      endStatement();
      if (recovering) begunLet = nullptr;
      return s;
    }
    if (take(TokenKind::Return)) {
      auto s = make<ReturnStmt>(at);
      if (!this->at(TokenKind::Semicolon)) s->Value = expr(1).e;
      endStatement();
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
    endStatement();
    return s;
  }

  Parsed expr(int min) {
    level guard(*this, peek());
    Parsed left = unary();
    for (;;) {
      const OperatorRule* rule = binaryRules[size_t(ahead.Kind)];
      if (!rule || rule->Precedence < min) return left;
      Token op = next();
      Parsed right = expr(rule->GroupsRight ? rule->Precedence : rule->Precedence + 1);
      auto b = make<BinaryExpr>(span(op));
      b->Op = rule->Id;
      b->Left = left.e;
      b->Right = right.e;
      // A left-grouping chain grows the tree without growing the recursion.
      int height = 1 + std::max(left.height, right.height);
      if (depth + height > maxNesting) tooDeep(op);
      left = Parsed{b, height};
    }
  }

  Parsed unary() {
    Token t = peek();
    if (take(TokenKind::Minus)) {
      if (at(TokenKind::Integer)) {
        Token n = next();
        auto lit = make<IntLiteral>(span(t));
        if (n.Offset == t.Offset + 1) {
          lit->text = textAt(t.Offset);
        } else {
          char* raw = static_cast<char*>(nodes.Allocate(n.Bytes + 2));
          raw[0] = '-';
          lexeme(n).copy(raw + 1, n.Bytes);
          raw[n.Bytes + 1] = '\0';
          lit->text = raw;
        }
        return Parsed{lit, 1};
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
    u->Operand = operand.e;
    return Parsed{u, operand.height + 1};
  }

  Parsed primary() {
    Token t = next();
    Place at = span(t);
    switch (t.Kind) {
      case TokenKind::Integer: {
        auto e = make<IntLiteral>(at);
        e->text = textAt(t.Offset);
        return Parsed{e, 1};
      }
      case TokenKind::String: {
        auto e = make<StringLiteral>(at);
        std::string_view v = value(t);
        e->value = v.data();
        e->valueBytes = uint32_t(v.size());
        return Parsed{e, 1};
      }
      case TokenKind::True:
      case TokenKind::False: {
        auto e = make<BoolLiteral>(at);
        e->Value = t.Kind == TokenKind::True;
        return Parsed{e, 1};
      }
      case TokenKind::Null:
        return Parsed{make<NullLiteral>(at), 1};
      case TokenKind::Identifier: {
        if (take(TokenKind::LParen)) {
          auto c = make<CallExpr>(at);
          program.Calls++;
          int height = 0;
          if (!this->at(TokenKind::RParen)) {
            size_t base = pendingArgs.size();
            do {
              Parsed a = expr(1);
              height = std::max(height, a.height);
              pendingArgs.push_back(a.e);
            } while (take(TokenKind::Comma));
            settle(pendingArgs, base, c->Arguments);
          }
          expect(TokenKind::RParen);
          return Parsed{c, height + 1};
        }
        auto e = make<IdentExpr>(at);
        return Parsed{e, 1};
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

  void top() {
    if (at(TokenKind::Fn)) {
      pendingStmts.push_back(function());
    } else {
      pendingStmts.push_back(statement());
    }
  }

  void run() {
    while (!at(TokenKind::Eof) || takenFn) {
      if (recovering) {
        guarded(false, [&] {
          if (!takenFn) return top();
          Token fn = *takenFn;
          takenFn.reset();
          pendingStmts.push_back(functionFrom(fn));
        });
      } else {
        top();
      }
    }
    settle(pendingStmts, 0, program.Statements);
  }
};

// The program, and its lines: sized once for the text.
std::shared_ptr<Program> prepare(std::string_view filename, std::string&& source) {
  auto program = std::make_shared<Program>(filename, source);
  // The region holds the text now.
  std::string().swap(source);
  std::string_view text = program->Source;
  size_t lines = 1;
  const char* end = text.data() + text.size();
  for (const char* at = text.data();
       (at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))); at++) {
    lines++;
  }
  program->LineStarts.reserve(lines);
  program->LineStarts.push_back(0);
  return program;
}

bool tooLarge(std::string_view filename, const std::string& source, std::optional<Diagnostic>& err) {
  if (source.size() < std::numeric_limits<uint32_t>::max()) return false;
  err = Error(Span{filename, {0, 1, 1}, {0, 1, 1}}, "syntax", "source file too large");
  return true;
}

}  // namespace

std::shared_ptr<Program> Parse(std::string_view filename, std::string_view source,
                               std::optional<Diagnostic>& err) {
  return Parse(filename, std::string(source), err);
}

std::shared_ptr<Program> Parse(std::string_view filename, std::string&& source,
                               std::optional<Diagnostic>& err) {
  err.reset();
  if (tooLarge(filename, source, err)) return nullptr;
  std::shared_ptr<Program> program = prepare(filename, std::move(source));
  std::optional<parser> p;
  try {
    p.emplace(*program);
    p->run();
    return program;
  } catch (Diagnostic& d) {
    err = std::move(d);
  }
  // A lexical fault anywhere wins over a syntax fault: the rest of the text
  // is lexed for one.
  if (p && !p->scan.Failed) {
    try {
      while (p->scan.Next().Kind != TokenKind::Eof) {
      }
    } catch (Diagnostic& d) {
      err = std::move(d);
    }
  }
  err->Locate(program->Filename, program->Source);
  return nullptr;
}

std::shared_ptr<Program> ParseRecovering(std::string_view filename, std::string source,
                                         std::optional<Diagnostic>& err, std::vector<Diagnostic>* others) {
  err.reset();
  if (tooLarge(filename, source, err)) return nullptr;
  std::shared_ptr<Program> program = prepare(filename, std::move(source));
  std::optional<parser> p;
  try {
    p.emplace(*program, true);
  } catch (Diagnostic& d) {
    // A lexical fault in the first token: nothing parsed.
    err = std::move(d);
    err->Locate(program->Filename, program->Source);
    return program;
  }
  p->run();
  if (p->lexicalFault) err = std::move(p->lexicalFault);
  else if (p->syntaxFault) err = std::move(p->syntaxFault);
  if (err) err->Locate(program->Filename, program->Source);
  if (others) *others = std::move(p->later);
  return program;
}

}  // namespace vesk::syntax
