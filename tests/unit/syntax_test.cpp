// Token positions, tree shapes and spans, parser faults and the nesting bound.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "syntax/file.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

using namespace vesk::syntax;

namespace {

std::string pos(const Position& p) {
  return std::to_string(p.Offset) + "/" + std::to_string(p.Line) + ":" + std::to_string(p.Column);
}

// One token per line: kind, lexeme in brackets, value after "=" for strings,
// then start and end as offset/line:column.
std::string describe(const Tokens& toks) {
  std::string out;
  for (const Token& t : toks.List) {
    Span s = toks.SpanOf(t);
    out += Text(t.Kind);
    out += " [";
    out += toks.Lexeme(t);
    out += "]";
    if (t.Kind == TokenKind::String) {
      out += " =";
      out += toks.Value(t);
    }
    out += ' ';
    out += pos(s.Start);
    out += '-';
    out += pos(s.End);
    out += '\n';
  }
  return out;
}

// Just the kinds, separated by blanks.
std::string kinds(const Tokens& toks) {
  std::string out;
  for (const Token& t : toks.List) {
    if (!out.empty()) out += ' ';
    out += Text(t.Kind);
  }
  return out;
}

std::string sexp(std::string_view text, const Expr& e);

std::string sexp(std::string_view text, const Stmt& s);

std::string typeText(std::string_view text, const TypeRef& t) { return std::string(t.Name(text)) + (t.Nullable ? "?" : ""); }

std::string sexp(std::string_view text, const Expr& e) {
  switch (e.Kind) {
    case ExprKind::IntLiteral:
      return std::string(static_cast<const IntLiteral&>(e).Raw());
    case ExprKind::StringLiteral:
      return "\"" + std::string(static_cast<const StringLiteral&>(e).Value()) + "\"";
    case ExprKind::BoolLiteral:
      return static_cast<const BoolLiteral&>(e).Value ? "true" : "false";
    case ExprKind::NullLiteral:
      return "null";
    case ExprKind::Ident:
      return std::string(static_cast<const IdentExpr&>(e).Name(text));
    case ExprKind::Unary: {
      auto& u = static_cast<const UnaryExpr&>(e);
      return "(" + std::string(Text(u.Op)) + " " + sexp(text, *u.Operand) + ")";
    }
    case ExprKind::Binary: {
      auto& b = static_cast<const BinaryExpr&>(e);
      return "(" + std::string(Text(b.Op)) + " " + sexp(text, *b.Left) + " " + sexp(text, *b.Right) + ")";
    }
    case ExprKind::Call: {
      auto& c = static_cast<const CallExpr&>(e);
      std::string out = "(" + std::string(c.Name(text));
      for (auto& a : c.Arguments) out += " " + sexp(text, *a);
      return out + ")";
    }
  }
  return "?";
}

std::string sexp(std::string_view text, const Stmt& s) {
  switch (s.Kind) {
    case StmtKind::FunctionDecl: {
      auto& f = static_cast<const FunctionDecl&>(s);
      std::string params;
      for (auto& p : f.Params) params += (params.empty() ? "(" : " (") + std::string(p.Name(text)) + " " + typeText(text, p.Type) + ")";
      return "(fn " + std::string(f.Name(text)) + " (" + params + ") " + typeText(text, f.ReturnType) + " " + sexp(text, *f.Body) + ")";
    }
    case StmtKind::Let: {
      auto& l = static_cast<const LetStmt&>(s);
      return "(let " + std::string(l.Name(text)) + (l.Annotation ? " " + typeText(text, *l.Annotation) : "") + " " +
             (l.Value ? sexp(text, *l.Value) : "?") + ")";
    }
    case StmtKind::If: {
      auto& i = static_cast<const IfStmt&>(s);
      return "(if " + sexp(text, *i.Condition) + " " + sexp(text, *i.Then) + (i.Else ? " " + sexp(text, *i.Else) : "") +
             ")";
    }
    case StmtKind::Return: {
      auto& r = static_cast<const ReturnStmt&>(s);
      return r.Value ? "(return " + sexp(text, *r.Value) + ")" : "(return)";
    }
    case StmtKind::Expr:
      return sexp(text, *static_cast<const ExprStmt&>(s).Expr);
    case StmtKind::Block: {
      std::string out = "(block";
      for (auto& x : static_cast<const BlockStmt&>(s).Statements) out += " " + sexp(text, *x);
      return out + ")";
    }
  }
  return "?";
}

std::string sexp(const Program& p) {
  std::string out;
  for (auto& s : p.Statements) {
    if (!out.empty()) out += ' ';
    out += sexp(p.Source, *s);
  }
  return out;
}

std::string parsed(const std::string& src) {
  std::optional<Diagnostic> err;
  auto p = Parse("t.vsk", src, err);
  if (!p) return "fault: " + err->Error();
  return sexp(*p);
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

}  // namespace

TEST(Lexer, TokenPositionsLexemesAndValues) {
  struct Case {
    std::string src;
    std::string want;
  };
  const Case cases[] = {
      {"", "EOF [] 0/1:1-0/1:1\n"},
      // Multi-byte characters are one column each; offsets count bytes.
      {"\"üü\" x",
       "string [\"üü\"] =üü 0/1:1-6/1:5\n"
       "identifier [x] 7/1:6-8/1:7\n"
       "EOF [] 8/1:7-8/1:7\n"},
      {"\"😀\"", "string [\"😀\"] =😀 0/1:1-6/1:4\nEOF [] 6/1:4-6/1:4\n"},
      // A CR is a column; only a line feed ends a line.
      {"x\r\ny\rz",
       "identifier [x] 0/1:1-1/1:2\n"
       "identifier [y] 3/2:1-4/2:2\n"
       "identifier [z] 5/2:3-6/2:4\n"
       "EOF [] 6/2:4-6/2:4\n"},
      {"\tab\n", "identifier [ab] 1/1:2-3/1:4\nEOF [] 4/2:1-4/2:1\n"},
      // Escapes: the lexeme as written, the value decoded, the end past the quote.
      {"\"a\\nb\"", "string [\"a\\nb\"] =a\nb 0/1:1-6/1:7\nEOF [] 6/1:7-6/1:7\n"},
      {"\"\\t\\r\\\"\\\\\"", "string [\"\\t\\r\\\"\\\\\"] =\t\r\"\\ 0/1:1-10/1:11\nEOF [] 10/1:11-10/1:11\n"},
      {"\"\"", "string [\"\"] = 0/1:1-2/1:3\nEOF [] 2/1:3-2/1:3\n"},
      // A correctly encoded U+FFFD is taken as it is inside a string.
      {"\"\xef\xbf\xbd\"", "string [\"\xef\xbf\xbd\"] =\xef\xbf\xbd 0/1:1-5/1:4\nEOF [] 5/1:4-5/1:4\n"},
      // Leading zeros stay; a comment on the last line ends at the end of input.
      {"007 // c \xef\xbf\xbd", "integer [007] 0/1:1-3/1:4\nEOF [] 12/1:11-12/1:11\n"},
      {"x // c\n  y",
       "identifier [x] 0/1:1-1/1:2\nidentifier [y] 9/2:3-10/2:4\nEOF [] 10/2:4-10/2:4\n"},
      {"fn  f", "fn [fn] 0/1:1-2/1:3\nidentifier [f] 4/1:5-5/1:6\nEOF [] 5/1:6-5/1:6\n"},
      {"a<=b", "identifier [a] 0/1:1-1/1:2\n<= [<=] 1/1:2-3/1:4\nidentifier [b] 3/1:4-4/1:5\n"
               "EOF [] 4/1:5-4/1:5\n"},
  };
  for (const Case& c : cases) {
    std::optional<Diagnostic> err;
    auto toks = Lex("t.vsk", c.src, err);
    ASSERT_TRUE(toks) << c.src << ": " << err->Error();
    EXPECT_EQ(describe(*toks), c.want) << c.src;
  }
}

TEST(Lexer, Kinds) {
  struct Case {
    std::string src;
    std::string want;
  };
  const Case cases[] = {
      {"fn if let else null true false return", "fn if let else null true false return EOF"},
      // Keywords match whole words by exact bytes; EOF in a file is a name.
      {"True iff lets EOF _x x_1 Fn", "identifier identifier identifier identifier identifier identifier identifier EOF"},
      {"(){}:,;?+-*/%!<> =", "( ) { } : , ; ? + - * / % ! < > = EOF"},
      {"== != <= >= && || -> ??", "== != <= >= && || -> ?? EOF"},
      {"x<=-1", "identifier <= - integer EOF"},
      {"5->3", "integer -> integer EOF"},
      {"=>", "= > EOF"},
      {"-5", "- integer EOF"},
      {"12ab", "integer identifier EOF"},
      {"a/ /b", "identifier / / identifier EOF"},
      {"a//b\nc", "identifier identifier EOF"},
      {"???", "?? ? EOF"},
      {"!==", "!= = EOF"},
      {"a--b", "identifier - - identifier EOF"},
      {"->>", "-> > EOF"},
      {"\"x\"\"y\"", "string string EOF"},
      {"  \t\r\n // only a comment", "EOF"},
  };
  for (const Case& c : cases) {
    std::optional<Diagnostic> err;
    auto toks = Lex("t.vsk", c.src, err);
    ASSERT_TRUE(toks) << c.src << ": " << err->Error();
    EXPECT_EQ(kinds(*toks), c.want) << c.src;
  }
}

// Every lexical fault, with the span that the printed line does not show.
TEST(Lexer, FaultSpans) {
  struct Case {
    std::string src;
    std::string message;
    std::string start, end;
  };
  const Case cases[] = {
      {"x \xff", "invalid UTF-8", "2/1:3", "2/1:3"},
      {"x // \xc3\xbc \xc3(", "invalid UTF-8", "8/1:8", "8/1:8"},
      {"\"ab\xe2\x82\"", "invalid UTF-8", "3/1:4", "4/1:5"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8", "1/1:2", "2/1:3"},
      {"\xf0\x80\x80\x80", "invalid UTF-8", "0/1:1", "0/1:1"},
      {"\"ab\ncd\"", "unescaped line break in string", "3/1:4", "4/2:1"},
      {"\"ab\rcd\"", "unescaped line break in string", "3/1:4", "4/1:5"},
      {"\"a\\q\"", "invalid string escape", "2/1:3", "4/1:5"},
      {"\"\\\xc3\xa9\"", "invalid string escape", "1/1:2", "4/1:4"},
      {"\"\\\xff\"", "invalid string escape", "1/1:2", "3/1:4"},
      {"\"\\\n\"", "invalid string escape", "1/1:2", "3/2:1"},
      {"x \"a\xc3\xa9", "unterminated string", "2/1:3", "6/1:6"},
      {"\"ab\\", "unterminated string", "0/1:1", "4/1:5"},
      {"a\n  & b", "unexpected character '&'", "4/2:3", "4/2:3"},
      {"\xef\xbb\xbfx", "unexpected character '\\ufeff'", "0/1:1", "0/1:1"},
  };
  for (const Case& c : cases) {
    std::optional<Diagnostic> err;
    auto toks = Lex("t.vsk", c.src, err);
    ASSERT_FALSE(toks) << c.src;
    ASSERT_TRUE(err) << c.src;
    EXPECT_EQ(err->Category, "syntax") << c.src;
    EXPECT_EQ(err->Message, c.message) << c.src;
    EXPECT_EQ(pos(err->Span.Start), c.start) << c.src;
    EXPECT_EQ(pos(err->Span.End), c.end) << c.src;
    EXPECT_EQ(err->Span.File, "t.vsk");
  }
}

// The one rule for malformed UTF-8 that the lexer, JSON escaping and the
// server's query check share: a real U+FFFD is well-formed.
TEST(Utf8, Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xef\xbf\xbd", true},          // U+FFFD itself
      {"\xc3\xa9\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"a\xc3", false},                 // cut short at the end
      {"\xe2\x82x", false},             // cut short before more text
      {"\xed\xa0\x80", false},         // a surrogate
      {"\xc0\xaf", false},              // overlong
      {"\xf4\x90\x80\x80", false},     // past U+10FFFF
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(ValidUtf8(text), valid) << text;
}

TEST(Diagnostic, TextAndOwnership) {
  std::optional<Diagnostic> err;
  {
    // The diagnostic keeps its own file name: the caller's buffer may go.
    std::string name = "dir/prog";
    Lex(name, "\n\n  \"abc", err);
    name.assign(name.size(), 'X');
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error(), "dir/prog:3:3: syntax: unterminated string");
  Diagnostic copy = *err;
  Diagnostic moved = std::move(*err);
  err.reset();
  EXPECT_EQ(copy.Error(), "dir/prog:3:3: syntax: unterminated string");
  EXPECT_EQ(moved.Error(), copy.Error());
  EXPECT_EQ(moved.Span.File, "dir/prog");
  EXPECT_EQ(Error(Span{"f", {0, 1, 1}, {0, 1, 1}}, "type", "100%% %s, %d", {"sure", int64_t(-3)}).Error(),
            "f:1:1: type: 100% sure, -3");
}

TEST(Parser, ExpressionShapes) {
  struct Case {
    std::string src;
    std::string want;
  };
  const Case cases[] = {
      // The seven levels, tightest last and tightest first.
      {"a ?? b || c && d == e < f + g * h", "(?? a (|| b (&& c (== d (< e (+ f (* g h)))))))"},
      {"a * b + c < d == e && f || g ?? h", "(?? (|| (&& (== (< (+ (* a b) c) d) e) f) g) h)"},
      {"a % b - c >= d != e", "(!= (>= (- (% a b) c) d) e)"},
      // Equal strength groups to the left on every level but "??".
      {"1 - 2 - 3", "(- (- 1 2) 3)"},
      {"a / b % c * d", "(* (% (/ a b) c) d)"},
      {"a + b - c + d", "(+ (- (+ a b) c) d)"},
      {"a < b <= c > d >= e", "(>= (> (<= (< a b) c) d) e)"},
      {"a == b != c == d", "(== (!= (== a b) c) d)"},
      {"a && b && c", "(&& (&& a b) c)"},
      {"a || b || c", "(|| (|| a b) c)"},
      {"a ?? b ?? c", "(?? a (?? b c))"},
      {"a ?? b ?? c ?? d", "(?? a (?? b (?? c d)))"},
      {"a ?? b + c ?? d", "(?? a (?? (+ b c) d))"},
      {"a || b ?? c || d", "(?? (|| a b) (|| c d))"},
      {"a || b && c", "(|| a (&& b c))"},
      {"a == b < c", "(== a (< b c))"},
      {"1 + 2 * 3", "(+ 1 (* 2 3))"},
      // Prefix operators bind tighter than any binary one.
      {"-a * b", "(* (- a) b)"},
      {"!a && b", "(&& (! a) b)"},
      {"!!a", "(! (! a))"},
      {"!-a", "(! (- a))"},
      {"-!a", "(- (! a))"},
      // Minus folding happens only where unary meets the sign.
      {"-5", "-5"},
      {"- 5", "-5"},
      {"-\n  007", "-007"},
      {"--5", "(- -5)"},
      {"- - 5", "(- -5)"},
      {"a - 5", "(- a 5)"},
      {"a -5", "(- a 5)"},
      {"a - -5", "(- a -5)"},
      {"-(5)", "(- 5)"},
      {"3 * -5", "(* 3 -5)"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-5 * 2", "(* -5 2)"},
      {"-f(1)", "(- (f 1))"},
      {"-a", "(- a)"},
      // Parentheses leave no node.
      {"(a + b) * c", "(* (+ a b) c)"},
      {"((a))", "a"},
      {"a - (b - c)", "(- a (- b c))"},
      {"(a ?? b) ?? c", "(?? (?? a b) c)"},
      // Calls and literals.
      {"f()", "(f)"},
      {"f(a, b + 1, g(c), -1)", "(f a (+ b 1) (g c) -1)"},
      {"f((a), (1))", "(f a 1)"},
      {"\"a\\tb\" + \"\"", "(+ \"a\tb\" \"\")"},
      {"true == false != null", "(!= (== true false) null)"},
      {"12345678901234567890123", "12345678901234567890123"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.src + ";"), c.want) << c.src;
}

TEST(Parser, StatementShapes) {
  struct Case {
    std::string src;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"// only a comment\n", ""},
      {"let x = 1;", "(let x 1)"},
      {"let x: Int? = null;", "(let x Int? null)"},
      {"let x: Nope = 1;", "(let x Nope 1)"},
      {"return;", "(return)"},
      {"return a + 1;", "(return (+ a 1))"},
      {"{}", "(block)"},
      {"{ {} x; }", "(block (block) x)"},
      {"if a {}", "(if a (block))"},
      {"if (a) { b; } else { c; }", "(if a (block b) (block c))"},
      {"if a {} else if b {} else {}", "(if a (block) (if b (block) (block)))"},
      {"if a {} else if b {}", "(if a (block) (if b (block)))"},
      {"if a == null { return; }", "(if (== a null) (block (return)))"},
      {"fn f() -> Void {}", "(fn f () Void (block))"},
      {"fn f(a: Int, b: String?) -> Int? { return a; }",
       "(fn f ((a Int) (b String?)) Int? (block (return a)))"},
      // Declarations and statements mix in any order; a top-level return parses.
      {"x(); fn f() -> Int { return 1; } return 2; fn g() -> Int { return f(); }",
       "(x) (fn f () Int (block (return 1))) (return 2) (fn g () Int (block (return (f))))"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.src), c.want) << c.src;
}

TEST(Parser, ProgramKeepsFileName) {
  std::optional<Diagnostic> err;
  std::string name = "some/where.vsk";
  auto p = Parse(name, "", err);
  name.clear();
  ASSERT_TRUE(p);
  EXPECT_FALSE(err);
  EXPECT_EQ(p->Filename, "some/where.vsk");
  EXPECT_TRUE(p->Statements.empty());
}

// Each node's span is one token's span, as listed per node kind.
TEST(Parser, NodeSpans) {
  const std::string src =
      "fn f(a: Int, b: String?) -> Int {\n"
      "  let x: Int? = -5;\n"
      "  if a < 1 { return -(a); } else if !true { return f(a, \"s\u00e9\"); } else { x; }\n"
      "  return null ?? a;\n"
      "}\n"
      "(y);\n";
  std::optional<Diagnostic> err;
  auto p = Parse("t.vsk", src, err);
  ASSERT_TRUE(p) << err->Error();
  std::vector<std::string> got;
  auto add = [&](const std::string& what, Place at) {
    Span s = p->Locate(at);
    got.push_back(what + " " + pos(s.Start) + "-" + pos(s.End));
    EXPECT_EQ(s.File, "t.vsk");
  };
  std::function<void(const Expr&)> expr = [&](const Expr& e) {
    add(sexp(p->Source, e), e.At);
    if (e.Kind == ExprKind::Unary) expr(*static_cast<const UnaryExpr&>(e).Operand);
    if (e.Kind == ExprKind::Binary) {
      expr(*static_cast<const BinaryExpr&>(e).Left);
      expr(*static_cast<const BinaryExpr&>(e).Right);
    }
    if (e.Kind == ExprKind::Call) {
      for (auto& a : static_cast<const CallExpr&>(e).Arguments) expr(*a);
    }
  };
  std::function<void(const Stmt&)> stmt = [&](const Stmt& s) {
    switch (s.Kind) {
      case StmtKind::FunctionDecl: {
        auto& f = static_cast<const FunctionDecl&>(s);
        add("fn", f.At);
        for (auto& x : f.Params) {
          add("param " + std::string(x.Name(p->Source)), x.Span);
          add("type " + typeText(p->Source, x.Type), x.Type.Span);
        }
        add("returns " + typeText(p->Source, f.ReturnType), f.ReturnType.Span);
        stmt(*f.Body);
        break;
      }
      case StmtKind::Let: {
        auto& l = static_cast<const LetStmt&>(s);
        add("let", l.At);
        add("type " + typeText(p->Source, *l.Annotation), l.Annotation->Span);
        expr(*l.Value);
        break;
      }
      case StmtKind::If: {
        auto& i = static_cast<const IfStmt&>(s);
        add("if", i.At);
        expr(*i.Condition);
        stmt(*i.Then);
        if (i.Else) stmt(*i.Else);
        break;
      }
      case StmtKind::Return:
        add("return", s.At);
        expr(*static_cast<const ReturnStmt&>(s).Value);
        break;
      case StmtKind::Expr:
        add("expr", s.At);
        expr(*static_cast<const ExprStmt&>(s).Expr);
        break;
      case StmtKind::Block:
        add("block", s.At);
        for (auto& x : static_cast<const BlockStmt&>(s).Statements) stmt(*x);
        break;
    }
  };
  for (auto& s : p->Statements) stmt(*s);
  const std::vector<std::string> want = {
      "fn 0/1:1-2/1:3",
      "param a 5/1:6-6/1:7",
      "type Int 8/1:9-11/1:12",
      "param b 13/1:14-14/1:15",
      "type String? 16/1:17-22/1:23",  // the name only, not the "?"
      "returns Int 28/1:29-31/1:32",
      "block 32/1:33-33/1:34",
      "let 36/2:3-39/2:6",
      "type Int? 43/2:10-46/2:13",
      "-5 50/2:17-51/2:18",  // a folded literal spans its minus sign
      "if 56/3:3-58/3:5",
      "(< a 1) 61/3:8-62/3:9",
      "a 59/3:6-60/3:7",
      "1 63/3:10-64/3:11",
      "block 65/3:12-66/3:13",
      "return 67/3:14-73/3:20",
      "(- a) 74/3:21-75/3:22",
      "a 76/3:23-77/3:24",  // the name, not the parentheses
      "if 87/3:34-89/3:36",  // the if after else spans its own keyword
      "(! true) 90/3:37-91/3:38",
      "true 91/3:38-95/3:42",
      "block 96/3:43-97/3:44",
      "return 98/3:45-104/3:51",
      "(f a \"s\u00e9\") 105/3:52-106/3:53",  // a call spans its name
      "a 107/3:54-108/3:55",
      "\"s\u00e9\" 110/3:57-115/3:61",  // quotes included, é one column
      "block 125/3:71-126/3:72",
      "expr 127/3:73-128/3:74",
      "x 127/3:73-128/3:74",
      "return 134/4:3-140/4:9",
      "(?? null a) 146/4:15-148/4:17",
      "null 141/4:10-145/4:14",
      "a 149/4:18-150/4:19",
      "expr 154/6:1-155/6:2",  // an expression statement spans its first token
      "y 155/6:2-156/6:3",
  };
  EXPECT_EQ(got, want);
}

// Every fault is raised at the token it names, with that token's span.
TEST(Parser, FaultsAndSpans) {
  struct Case {
    std::string src;
    std::string message;
    std::string start, end;
  };
  const Case cases[] = {
      {"x = 5;", "expected ;, received =", "2/1:3", "3/1:4"},
      {"let x = 5", "expected ;, received EOF", "9/1:10", "9/1:10"},
      {"let x = 5\n\n", "expected ;, received EOF", "11/3:1", "11/3:1"},
      {"let 5 = 1;", "expected identifier, received integer", "4/1:5", "5/1:6"},
      {"f(1,);", "expected expression, received )", "4/1:5", "5/1:6"},
      {"if c {} else \"\u00fc\";", "expected {, received string", "13/1:14", "17/1:17"},
      {"fn f() -> Int { fn", "expected expression, received fn", "16/1:17", "18/1:19"},
      {"{", "expected }, received EOF", "1/1:2", "1/1:2"},
      {"fn f(a Int) -> Int {}", "expected :, received identifier", "7/1:8", "10/1:11"},
      {"fn (", "expected identifier, received (", "3/1:4", "4/1:5"},
      {"fn f() -> {}", "expected identifier, received {", "10/1:11", "11/1:12"},
      {"let x: Int?? = 1;", "expected =, received ??", "10/1:11", "12/1:13"},
      {"f(a b);", "expected ), received identifier", "4/1:5", "5/1:6"},
      {"return 1 2;", "expected ;, received integer", "9/1:10", "10/1:11"},
      {"a ?? ;", "expected expression, received ;", "5/1:6", "6/1:7"},
      {"!;", "expected expression, received ;", "1/1:2", "2/1:3"},
      {"- ;", "expected expression, received ;", "2/1:3", "3/1:4"},
  };
  for (const Case& c : cases) {
    std::optional<Diagnostic> err;
    auto p = Parse("t.vsk", c.src, err);
    EXPECT_FALSE(p) << c.src;
    ASSERT_TRUE(err) << c.src;
    EXPECT_EQ(err->Category, "syntax") << c.src;
    EXPECT_EQ(err->Message, c.message) << c.src;
    EXPECT_EQ(pos(err->Span.Start), c.start) << c.src;
    EXPECT_EQ(pos(err->Span.End), c.end) << c.src;
  }
}

// A lexical fault anywhere wins over an earlier syntax fault, and a later
// Parse starts clean.
TEST(Parser, LexicalFaultWins) {
  std::optional<Diagnostic> err;
  EXPECT_FALSE(Parse("t.vsk", "let = 1;\n\"abc\n\"", err));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error(), "t.vsk:2:5: syntax: unescaped line break in string");
  EXPECT_TRUE(Parse("t.vsk", "let x = 1;", err));
  EXPECT_FALSE(err);
}

// Recovering, the parser reports the fault Parse reports and keeps every
// statement that parsed, before the fault and after it.
TEST(Parser, RecoveringKeepsWhatParsed) {
  struct Case {
    std::string src;
    std::string kept;
  };
  const Case cases[] = {
      {"let x = 1;", "(let x 1)"},
      // A faulty let is kept without its value, so its name stays declared;
      // its block and function stay.
      {"fn f(a: Int) -> Int {\n  let b = a + ;\n  return a;\n}\nfn g() -> Void {}",
       "(fn f ((a Int)) Int (block (let b ?) (return a))) (fn g () Void (block))"},
      // A missing ";" before a token that begins its line ends the statement above.
      {"let a = 1\nlet b = 2;\nprint(b);", "(let a 1) (let b 2) (print b)"},
      // Skipping matches braces, and stops at the block's own "}".
      {"if x + { y; } z; q;", "q"},
      {"{ a b; c; } d;", "(block c) d"},
      // A fault at a statement's first token, even a stray "}", is skipped.
      {"); } x;", "x"},
      // A "}" taken where an expression was wanted still ends its block.
      {"fn f() -> Int {\n  let a = }\nfn g() -> Void {}", "(fn f () Int (block (let a ?))) (fn g () Void (block))"},
      // A "fn" after a fault in a block ends it: the "}" was missing.
      {"fn f() -> Void {\n  let x = ;\nfn g() -> Void { h(); }", "(fn f () Void (block (let x ?))) (fn g () Void (block (h)))"},
      // Before any fault, a "fn" in a block is the fault.
      {"fn f() -> Void {\n  fn g() -> Void {}\n}\nx;", "(fn f () Void (block)) (fn g () Void (block)) x"},
      // A signature that does not parse loses its function only.
      {"fn f(a Int) -> Int { return a; }\nfn g() -> Int { return 1; }", "(fn g () Int (block (return 1)))"},
      // A lexical fault ends the text where it is.
      {"let a = 1;\nlet b = \"open\nlet c = 3;", "(let a 1) (let b ?)"},
  };
  for (const Case& c : cases) {
    std::optional<Diagnostic> want, err;
    Parse("t.vsk", c.src, want);
    auto p = ParseRecovering("t.vsk", c.src, err);
    ASSERT_TRUE(p) << c.src;
    EXPECT_EQ(sexp(*p), c.kept) << c.src;
    ASSERT_EQ(err.has_value(), want.has_value()) << c.src;
    if (err) {
      EXPECT_EQ(err->Error(), want->Error()) << c.src;
    }
  }
}

// Deep programs, run through the binary in both builds: one clean line and
// status 1 past the bound, at the first token of the construct that passes it;
// just under the bound (the golden limit_* programs) they check.
TEST(Parser, NestingBound) {
  struct Case {
    std::string name;
    std::string src;
    std::string where;  // line:column
  };
  const size_t n = 100000;
  const std::string bound = std::to_string(maxNesting);
  const Case cases[] = {
      // The chain's tree is as tall as it is long: the statement and the
      // expression take two levels, so the 998th "+" would be the 1001st.
      {"chain", "let x = " + repeat("1 + ", 1000000) + "1;\n", "1:" + std::to_string(8 + 4 * 997 + 3)},
      {"product", "let x = " + repeat("2 * ", n) + "1;\n", "1:" + std::to_string(8 + 4 * 997 + 3)},
      // The contents of the 999th parenthesis start at the 1000th.
      {"parens", "let x = " + repeat("(", n) + "1" + repeat(")", n) + ";\n", "1:" + std::to_string(8 + 1000)},
      {"calls", "let x = " + repeat("f(", n) + "1" + repeat(")", n) + ";\n", "1:" + std::to_string(8 + 2 * 999 + 1)},
      {"minus", "let x = " + repeat("- ", n) + "1;\n", "1:" + std::to_string(8 + 2 * 998 + 1)},
      {"not", "let x = " + repeat("!", n) + "true;\n", "1:" + std::to_string(8 + 999)},
      {"minus_parens", "let x = " + repeat("-(", n) + "1" + repeat(")", n) + ";\n", "1:" + std::to_string(8 + 2 * 499 + 1)},
      {"blocks", repeat("{", n) + repeat("}", n), "1:1001"},
      {"blocks_in_fn", "fn f() -> Int {\n" + repeat("{", n) + repeat("}", n) + "}\n", "2:1001"},
      // The 999th else-if is the 1000th statement level; its condition passes.
      {"else_if", "if true {}" + repeat(" else if true {}", n) + "\n", "1:" + std::to_string(10 + 16 * 998 + 10)},
      {"coalesce", "let a: Int? = null;\nlet x = " + repeat("a ?? ", n) + "a;\n", "2:" + std::to_string(8 + 5 * 999 + 1)},
  };
  for (const Case& c : cases) {
    std::string path = vesk::test::TempFile("deep_" + c.name + ".vsk", c.src);
    auto o = vesk::test::RunVesk({"check", path});
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, path + ":" + c.where + ": syntax: nesting deeper than " + bound + " levels\n") << c.name;
    EXPECT_EQ(o.out, "") << c.name;
  }
}

// The texts that make the most tree per byte, a megabyte of each, fit the
// region a text of their size reserves, recovering from a fault in every
// statement as well; their last statement still reads back whole.
TEST(Parser, DenseTextsFitTheirRegion) {
  struct Case {
    std::string name;
    std::string unit;  // one statement, repeated
    std::string last;  // its tree
  };
  const Case cases[] = {
      {"names", "a;", "a"},
      {"chains", "a" + repeat("+a", 400) + ";", ""},
      {"blocks", "{}", "(block)"},
      {"not", "!!!!!!!!a;", "(! (! (! (! (! (! (! (! a))))))))"},
      {"negatives", "-1;", "-1"},
      {"spaced_negatives", "- 1;", "-1"},
      {"calls", "f(a,a);", "(f a a)"},
      {"strings", "\"\\n\";", "\"\n\""},
      {"ifs", "if a{}", "(if a (block))"},
  };
  for (const Case& c : cases) {
    size_t n = (size_t(1) << 20) / c.unit.size();
    std::string src = repeat(c.unit, n);
    std::optional<Diagnostic> err;
    std::shared_ptr<Program> p = Parse("dense.vsk", src, err);
    ASSERT_TRUE(p) << c.name << ": " << err->Error();
    ASSERT_EQ(p->Statements.size(), n) << c.name;
    if (!c.last.empty()) {
      EXPECT_EQ(sexp(p->Source, *p->Statements[n - 1]), c.last) << c.name;
    }
    // Each statement given a fault: what it began stays in the region.
    std::string faulty = repeat(c.unit.substr(0, c.unit.size() - 1) + " + ;", n / 8);
    std::shared_ptr<Program> q = ParseRecovering("dense.vsk", faulty, err);
    ASSERT_TRUE(q) << c.name;
    EXPECT_TRUE(err) << c.name;
  }
}

// Locating counts columns from marks along a long line; every offset of such
// a line, inside a character or not, is where counting from the line's start
// puts it.
TEST(Program, LocatesAlongALongLineAsFromItsStart) {
  std::string line = "let x = 1; // ";
  for (int i = 0; i < 200; i++) line += "a\xC3\xA9\xF0\x9F\x98\x80";
  std::string src = "let a = 0;\n" + line + "\nlet b = 2;\n";
  std::optional<Diagnostic> err;
  auto p = Parse("t.vsk", src, err);
  ASSERT_TRUE(p) << (err ? err->Error() : "");
  for (uint32_t o = 0; o <= src.size(); o++) {
    Span got = p->Locate(Place{o, o});
    Diagnostic want(Span{{}, {o, 0, 0}, {o, 0, 0}}, "", "");
    want.Locate("t.vsk", src);
    ASSERT_EQ(pos(got.Start), pos(want.Span.Start)) << "at " << o;
  }
}

// Reading stops at the limit, so an endless input ends in the too-large
// diagnostic rather than in memory running out; a file within it is whole.
TEST(ReadFile, StopsAtTheLimit) {
  constexpr size_t limit = 1 << 20;
  const std::string big = vesk::test::TempFile("read_big.vsk", std::string(limit + 5, ' '));
  const std::string small = vesk::test::TempFile("read_small.vsk", "let x = 1;\n");
  struct {
    std::string path;
    size_t size;
  } cases[] = {{"/dev/zero", limit}, {big, limit}, {small, 11}};
  for (auto& c : cases) {
    std::string text, err;
    ASSERT_TRUE(ReadFile(c.path, text, err, limit)) << err;
    EXPECT_EQ(text.size(), c.size) << c.path;
  }
}
