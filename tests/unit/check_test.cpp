// Type predicates, expression and builtin typing, and the handler contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/builtins.h"
#include "check/checker.h"
#include "check/query.h"
#include "check/types.h"
#include "syntax/parser.h"

using namespace vesk;
using check::Type;
using check::TypeName;

namespace {

constexpr Type Int{TypeName::Int}, IntQ{TypeName::Int, true};
constexpr Type Bool{TypeName::Bool}, BoolQ{TypeName::Bool, true};
constexpr Type Str{TypeName::String}, StrQ{TypeName::String, true};
constexpr Type Null{TypeName::Null}, Void{TypeName::Void};
constexpr Type Req{TypeName::Request}, ReqQ{TypeName::Request, true};
constexpr Type Resp{TypeName::Response}, RespQ{TypeName::Response, true};

// Parses and checks src as t.vsk: the diagnostic's text, or "" when it checks.
std::string checked(const std::string& src) {
  std::optional<syntax::Diagnostic> err;
  std::shared_ptr<const syntax::Program> tree = syntax::Parse("t.vsk", src, err);
  if (!tree) return "parse failed: " + err->Error();
  std::shared_ptr<const check::Model> p = check::Check(tree, err);
  EXPECT_EQ(p == nullptr, err.has_value()) << src;
  return err ? err->Error() : "";
}

std::shared_ptr<const check::Model> program(const std::string& src) {
  std::optional<syntax::Diagnostic> err;
  auto tree = syntax::Parse("t.vsk", src, err);
  EXPECT_TRUE(tree) << src;
  auto p = check::Check(tree, err);
  EXPECT_TRUE(p) << (err ? err->Error() : src);
  return p;
}

TEST(Types, Text) {
  EXPECT_EQ(StrQ.String(), "String?");
  EXPECT_EQ(Void.String(), "Void");
  EXPECT_EQ(RespQ.String(), "Response?");
  EXPECT_EQ(Null.String(), "Null");
}

TEST(Types, Primitive) {
  for (Type t : {Int, IntQ, Bool, BoolQ, Str, StrQ}) EXPECT_TRUE(check::Primitive(t)) << t.String();
  for (Type t : {Null, Void, Req, ReqQ, Resp, RespQ})
    EXPECT_FALSE(check::Primitive(t)) << t.String();
}

TEST(Types, Assignable) {
  struct Case {
    Type to, from;
    bool want;
  };
  const Case cases[] = {
      {Int, Int, true},     {IntQ, Int, true},   {IntQ, IntQ, true}, {IntQ, Null, true},
      {Null, Null, true},   {Void, Void, true},  {ReqQ, Req, true},  {RespQ, Null, true},
      {Int, IntQ, false},   {Int, Null, false},  {StrQ, Int, false}, {Void, Null, false},
      {IntQ, Void, false},  {StrQ, IntQ, false}, {Req, ReqQ, false}, {Null, IntQ, false},
      {BoolQ, StrQ, false}, {Resp, Req, false},  {Str, Void, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::Assignable(c.to, c.from), c.want)
        << c.to.String() << " <- " << c.from.String();
  }
}

TEST(Types, Comparable) {
  struct Case {
    Type a, b;
    bool want;
  };
  const Case cases[] = {
      {Null, Null, true},  {IntQ, Null, true},  {Null, ReqQ, true},   {RespQ, Null, true},
      {Int, IntQ, true},   {StrQ, StrQ, true},  {Bool, Bool, true},   {Int, Null, false},
      {Null, Req, false},  {Int, Str, false},   {BoolQ, IntQ, false}, {Req, Req, false},
      {ReqQ, ReqQ, false}, {Resp, Resp, false}, {Void, Void, false},  {Void, Null, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::Comparable(c.a, c.b), c.want) << c.a.String() << " vs " << c.b.String();
    EXPECT_EQ(check::Comparable(c.b, c.a), c.want) << c.b.String() << " vs " << c.a.String();
  }
}

TEST(Types, Annotation) {
  auto resolve = [&](std::string name, bool nullable, bool allowVoid) -> std::string {
    std::string text = "    " + name;
    try {
      syntax::TypeRef ref{{4, uint32_t(text.size())}, nullable};
      return check::Annotation(text, ref, allowVoid).String();
    } catch (syntax::Diagnostic& d) {
      d.Locate("t.vsk", "let x: " + name);
      EXPECT_EQ(d.Span.Start.Offset, 4);
      return d.Error();
    }
  };
  EXPECT_EQ(resolve("Int", true, false), "Int?");
  EXPECT_EQ(resolve("Response", false, false), "Response");
  EXPECT_EQ(resolve("Void", false, true), "Void");
  EXPECT_EQ(resolve("Void", true, true), "t.vsk:1:5: type: invalid type Void?");
  EXPECT_EQ(resolve("Void", false, false), "t.vsk:1:5: type: invalid type Void");
  EXPECT_EQ(resolve("Null", false, false), "t.vsk:1:5: type: invalid type Null");
  EXPECT_EQ(resolve("int", false, false), "t.vsk:1:5: type: invalid type int");
  EXPECT_EQ(resolve("Foo", true, true), "t.vsk:1:5: type: invalid type Foo?");
}

// One statement per case, in a body whose parameters every case may use.
TEST(Check, ExpressionTyping) {
  const std::string prelude =
      "fn h(x: Int?, s: String?, r: Request, rq: Request?, p: Response) -> Void {\n  ";
  struct Case {
    std::string code;
    std::string want;  // the message at the given column of line 2, or "" when it checks
    int column = 0;
  };
  const Case cases[] = {
      {"let v: Int = x ?? 0;", ""},
      {"x ?? null;", "expected Int, received Null", 5},
      {"x ?? x;", "expected Int, received Int?", 5},
      {"let v: Int? = 0 ?? 1;", "left operand of ?? must be nullable", 19},
      {"null ?? 1;", "left operand of ?? must be nullable", 8},
      {"let v: Int = x ?? parse_int(\"1\") ?? 2;", ""},
      {"let v: String = \"a\" + \"b\";", ""},
      {"\"a\" + 1;", "expected Int, received String", 7},
      {"1 + \"a\";", "expected Int, received String", 5},
      {"s + \"b\";", "expected Int, received String?", 5},
      {"\"a\" < \"b\";", "expected Int, received String", 7},
      {"1 < 2 < 3;", "expected Int, received Bool", 9},
      {"let v: Bool = 1 - 2 * 3 / 4 % 5 >= 0;", ""},
      {"1 == null;", "cannot compare Int and Null", 5},
      {"null != 1;", "cannot compare Null and Int", 8},
      {"let v: Bool = null != x;", ""},
      {"let v: Bool = x == null;", ""},
      {"let v: Bool = null == null;", ""},
      {"let v: Bool = x == 1;", ""},
      {"let v: Bool = s != \"t\";", ""},
      {"true == 1;", "cannot compare Bool and Int", 8},
      {"r == r;", "cannot compare Request and Request", 5},
      {"p != p;", "cannot compare Response and Response", 5},
      {"let v: Bool = rq == null;", ""},
      {"print(1) == print(1);", "cannot compare Void and Void", 12},
      {"!1;", "expected Bool, received Int", 3},
      {"-true;", "expected Int, received Bool", 3},
      {"-x;", "expected Int, received Int?", 3},
      {"let v: Int = --5;", ""},
      {"true && 1;", "expected Bool, received Int", 8},
      {"1 || true;", "expected Bool, received Int", 5},
      {"let v: Bool = !true || false && true;", ""},
      // Builtins.
      {"print(x); print(true); print(s); print(null);", ""},
      {"print(r);", "print expects a primitive or null, received Request", 3},
      {"print();", "print expects 1 arguments, received 0", 3},
      {"print(1, 2);", "print expects 1 arguments, received 2", 3},
      {"query(r);", "query expects 2 arguments, received 1", 3},
      {"query(rq, \"k\");", "query expects Request, received Request?", 3},
      {"query(r, 1);", "query expects String, received Int", 3},
      {"query(1, 1);", "query expects Request, received Int", 3},
      {"let v: String? = query(r, \"k\");", ""},
      {"to_string(x);", "to_string expects a non-null primitive", 3},
      {"to_string(r);", "to_string expects a non-null primitive", 3},
      {"to_string(null);", "to_string expects a non-null primitive", 3},
      {"let v: String = to_string(false);", ""},
      {"let v: Int? = parse_int(\"1\");", ""},
      {"parse_int(s);", "parse_int expects String, received String?", 3},
      {"parse_int(null);", "parse_int expects String, received Null", 3},
      {"let v: Response = json(null); let w: Response = json(s);", ""},
      {"json(p);", "json expects a primitive or null, received Response", 3},
      {"text(1);", "text expects String, received Int", 3},
      {"let v: Response = text(method(r) + path(r));", ""},
      {"method(rq);", "method expects Request, received Request?", 3},
      {"path(\"/\");", "path expects Request, received String", 3},
      {"print(print(1));", "Void cannot be used as an argument", 9},
      {"text(to_string(print(1)));", "Void cannot be used as an argument", 18},
  };
  for (const Case& c : cases) {
    std::string want;
    if (!c.want.empty()) want = "t.vsk:2:" + std::to_string(c.column) + ": type: " + c.want;
    EXPECT_EQ(checked(prelude + c.code + "\n}\n"), want) << c.code;
  }
}

// Rules that span statements, one function body per case: a narrowing ends
// with its branch, and a body returns on every path only when each branch of
// every if that it relies on does.
TEST(Check, NarrowingScopeAndReturnPaths) {
  const std::string prelude = "fn f(x: Int?, c: Bool) -> Int {\n";
  const std::string missing = "t.vsk:1:1: type: function f must return Int on every path";
  struct Case {
    std::string body;
    std::string want;  // the diagnostic, or "" when it checks
  };
  const Case cases[] = {
      // Narrowing.
      {"  if x != null {\n    print(x + 1);\n  }\n  return x;\n",
       "t.vsk:5:3: type: expected Int, received Int?"},
      {"  if c {\n    if x != null {\n    }\n    return x;\n  }\n  return 0;\n",
       "t.vsk:5:5: type: expected Int, received Int?"},
      {"  if x == null {\n    return 0;\n  } else {\n    print(x + 1);\n  }\n  return x;\n",
       "t.vsk:7:3: type: expected Int, received Int?"},
      {"  if x == null {\n    return 0;\n  } else if c {\n    return x;\n  } else {\n    {\n      return x + 1;\n    }\n  }\n",
       ""},
      // Every path.
      {"  if c {\n    return 1;\n  }\n", missing},
      {"  if c {\n  } else {\n    return 1;\n  }\n", missing},
      {"  if c {\n    return 1;\n  } else if x == null {\n    return 2;\n  }\n", missing},
      {"  if c {\n    if c {\n      return 1;\n    }\n  } else {\n    return 2;\n  }\n", missing},
      {"  if c {\n    return 1;\n  } else {\n    return 2;\n  }\n", ""},
      {"  if c {\n    return 1;\n  } else if x == null {\n    return 2;\n  } else {\n    {\n      return 3;\n    }\n  }\n",
       ""},
      {"  {\n    return 1;\n  }\n  print(1);\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checked(prelude + c.body + "}\n"), c.want) << c.body;
  }
}

TEST(Check, IntegerLiterals) {
  EXPECT_EQ(checked("print(-9223372036854775808);"), "");
  EXPECT_EQ(checked("print(-0000000000000000000009223372036854775808);"), "");
  EXPECT_EQ(checked("print(-9223372036854775809);"),
            "t.vsk:1:7: type: integer literal is outside signed 64-bit range");
  EXPECT_EQ(checked("print(- 99999999999999999999999);"),
            "t.vsk:1:7: type: integer literal is outside signed 64-bit range");
}

TEST(Check, Tables) {
  auto p = program(
      "fn f(a: Int?, b: Request) -> Response { return f(a, b); }\n"
      "fn g() -> Void {}\nlet x = 1;\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Functions.size(), 2u);
  EXPECT_EQ(p->Signatures.size(), 2u);
  const check::Signature& f = p->Signatures.at("f");
  EXPECT_EQ(f.Params, (std::vector<Type>{IntQ, Req}));
  EXPECT_EQ(f.Return, Resp);
  EXPECT_EQ(p->Signatures.at("g").Return, Void);
  EXPECT_EQ(p->Functions.at("g")->Name(p->Syntax->Source), "g");
  EXPECT_EQ(p->Functions.at("f"), p->Syntax->Statements[0].get());

  auto empty = program("// nothing\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Functions.empty());
  EXPECT_TRUE(empty->Signatures.empty());
}

// Recording for an editor, the checker reports the fault it reports without,
// and goes on past it: each statement after a faulty one is checked as if
// the faulty one were not there, and every later function is checked.
TEST(Check, RecordingKeepsGoingPastTheFault) {
  const std::string faulty[] = {
      "let top = 1;\n"
      "fn f(a: Int?) -> Int {\n"
      "  let b = nope;\n"
      "  print(b);\n"
      "  if a != null {\n"
      "    let c = a + 1;\n"
      "    return c;\n"
      "  }\n"
      "  return 0;\n"
      "}\n"
      "fn g(s: String) -> String { return s; }\n",
      // A declaration's fault comes first, and its function is left out.
      "fn f() -> Int { if true { let x = 1; } return 1; }\nfn h(a: Nope) -> Int { return 1; }\n"
      "fn g(s: String) -> String { return s; }\n",
      "let top = 1;\nprint(top + \"a\");\nfn g(s: String) -> String { return s; }\n",
  };
  for (const std::string& src : faulty) {
    std::optional<syntax::Diagnostic> err;
    auto tree = syntax::Parse("t.vsk", src, err);
    ASSERT_TRUE(tree) << src;
    check::Record r;
    auto model = check::Check(tree, err, r);
    ASSERT_TRUE(model && err) << src;
    EXPECT_EQ(err->Error(), checked(src));
    // g's parameter is recorded, in a root scope of its own, and so is its use.
    std::vector<std::string> uses;
    for (const check::Record::Seen& e : r.Seens)
      if (e.Kind == check::Record::Sort::Variable)
        uses.push_back(src.substr(e.At.Start, e.At.End - e.At.Start) + ":" + check::Unpack(e.Type).String());
    ASSERT_FALSE(uses.empty()) << src;
    EXPECT_EQ(uses.back(), "s:String") << src;
    ASSERT_FALSE(r.Names.empty());
    EXPECT_EQ(r.Scopes[r.Names.back().Scope].Parent, check::Record::none) << src;
    EXPECT_EQ(r.Statements.size(), tree->Statements.size()) << src;
  }

  // In the first: a narrowed inside the branch, and the branch's c visible
  // from its name on, in a scope whose parent is f's body.
  std::optional<syntax::Diagnostic> err;
  auto tree = syntax::Parse("t.vsk", faulty[0], err);
  check::Record r;
  auto model = check::Check(tree, err, r);
  std::vector<std::string> uses;
  for (const check::Record::Seen& e : r.Seens)
    if (e.Kind == check::Record::Sort::Variable)
      uses.push_back(faulty[0].substr(e.At.Start, e.At.End - e.At.Start) + ":" + check::Unpack(e.Type).String());
  // The faulty let still declares b, of no known type: its use is recorded
  // and raises nothing more.
  EXPECT_EQ(uses, (std::vector<std::string>{"b:Void", "a:Int?", "a:Int", "c:Int", "s:String"}));
  ASSERT_EQ(model->Bindings.size(), 5u);  // top, a, b, c, s
  EXPECT_TRUE(r.Names[2].Unknown);
  EXPECT_FALSE(r.Names[1].Unknown);
  ASSERT_EQ(r.Faults.size(), 1u);
  const check::Record::Name& c = r.Names[3];
  EXPECT_EQ(c.VisibleFrom, faulty[0].find("c = ") + 1);
  uint32_t body = r.Names[1].Scope;
  EXPECT_EQ(r.Scopes[c.Scope].Parent, body);
  EXPECT_EQ(r.Scopes[body].Parent, check::Record::none);
  EXPECT_EQ(r.Names[0].Scope, 0u);
}

// The checker recurses once per level; the parser's deepest trees must check
// on the stack that the tests run on, not only on the driver's large one.
TEST(Check, DeepestTrees) {
  const int depth = syntax::maxNesting - 5;
  std::string blocks = "let x: Int? = 1;\nif x != null {\n";
  for (int i = 0; i < depth - 3; i++) blocks += "if true {\n";
  blocks += "print(x + 1);\n";
  for (int i = 0; i < depth - 2; i++) blocks += "}\n";
  EXPECT_EQ(checked(blocks), "");

  std::string chain = "print(1";
  for (int i = 0; i < depth - 3; i++) chain += " + 1";
  EXPECT_EQ(checked(chain + ");"), "");
  std::string prefixes = "print(" + std::string(depth - 3, '-') + "(1));";
  EXPECT_EQ(checked(prefixes), "");
}

// The model a checked program carries: each name's binding and slot, each
// expression's type after narrowing, each call's target, found by position.
TEST(Model, ByPosition) {
  const std::vector<std::string> lines = {
      "fn f(a: Int?) -> Int {",
      "  if a != null {",
      "    return a + 1;",
      "  }",
      "  return 0;",
      "}",
      "let a = \"s\";",
      "{ let b = 1; let bb = b; }",
      "{ let c = true; print(c); }",
      "print(f(null) + 2);",
      "print(a + \"x\");",
      "fn g(x: Int) -> Int { return x; }",
  };
  std::string src;
  for (const std::string& l : lines) src += l + "\n";
  auto m = program(src);
  ASSERT_TRUE(m);

  struct Case {
    uint32_t line;
    std::string token;  // its first occurrence on the line
    std::string type;
    std::string target;      // a call's builtin or function
    uint32_t declaredOn = 0;  // a name's binding: the line that declares it
    uint32_t slot = 0;
  };
  const std::vector<Case> cases = {
      {2, "a", "Int?", "", 1, 0},   // the condition itself is not narrowed
      {3, "a", "Int", "", 1, 0},    // narrowed inside the branch
      {3, "+", "Int", ""},
      {8, "b;", "Int", "", 8, 1},
      {9, "c)", "Bool", "", 9, 1},  // the slot of a finished sibling block again
      {9, "print", "Void", "print"},
      {10, "f(", "Int", "f"},
      {10, "null", "Null", ""},
      {11, "a", "String", "", 7, 0},  // the global, not the parameter
      {11, "+", "String", ""},
      {12, "x;", "Int", "", 12, 0},  // a frame of its own below the globals' slots
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(lines[c.line - 1] + " at " + c.token);
    auto column = uint32_t(lines[c.line - 1].find(c.token) + 1);
    const syntax::Expr* e = check::ExprAt(*m, c.line, column);
    ASSERT_TRUE(e);
    EXPECT_EQ(check::Unpack(e->TypeCode).String(), c.type);
    if (e->Kind == syntax::ExprKind::Call) {
      const check::Target& t = m->Targets.at(static_cast<const syntax::CallExpr*>(e)->Ref);
      EXPECT_EQ(std::string(t.Builtin ? t.Builtin->Name : t.Function->Name(m->Syntax->Source)), c.target);
    }
    if (e->Kind == syntax::ExprKind::Ident) {
      const check::Binding& b = m->Bindings.at(static_cast<const syntax::IdentExpr*>(e)->Ref);
      EXPECT_EQ(m->Syntax->Locate(b.At).Start.Line, c.declaredOn);
      EXPECT_EQ(b.Slot, c.slot);
    }
  }
  EXPECT_FALSE(check::ExprAt(*m, 6, 1));  // a brace
}

// Columns count code points, not bytes; a place off the text finds nothing.
TEST(Model, ByPositionInCodePointsAndWithinTheText) {
  auto m = program("let a = \"\u00e9\" + \"x\";\nprint(a);\n");
  ASSERT_TRUE(m);
  struct Case {
    uint32_t line, column;
    std::string want;  // the type found, or "" for none
  };
  const Case cases[] = {
      {1, 13, "String"},  // "+", the 14th byte
      {1, 12, ""},        // the space before it
      {2, 7, "String"},   // a
      {2, 10, ""},        // past the line's end
      {2, 50, ""},
      {3, 1, ""},  // the empty line after the last line feed
      {4, 1, ""},
      {0, 1, ""},
      {1, 0, ""},
  };
  for (const Case& c : cases) {
    const syntax::Expr* e = check::ExprAt(*m, c.line, c.column);
    EXPECT_EQ(e ? check::Unpack(e->TypeCode).String() : "", c.want) << c.line << ":" << c.column;
  }
}

TEST(ValidateHandler, Contract) {
  const std::string handle = "fn handle(request: Request) -> Response { return text(\"\"); }\n";
  const std::string signature =
      "t.vsk:1:1: type: serve requires fn handle(request: Request) -> Response";
  struct Case {
    std::string src;
    std::string want;
  };
  const Case cases[] = {
      {handle, ""},
      {"fn handle(req: Request) -> Response { return json(1); }", ""},
      {"fn a() -> Void {}\n" + handle + "fn b() -> Int { return 1; }", ""},
      {"let x = 1;", signature},
      {"fn Handle(request: Request) -> Response { return json(1); }", signature},
      {"fn handle() -> Response { return json(1); }", signature},
      {"fn handle(a: Request, b: Request) -> Response { return json(1); }", signature},
      {"fn handle(request: Request?) -> Response { return json(1); }", signature},
      {"fn handle(request: String) -> Response { return json(1); }", signature},
      {"fn handle(request: Response) -> Response { return json(1); }", signature},
      {"fn handle(request: Request) -> Response? { return null; }", signature},
      {"fn handle(request: Request) -> Void {}", signature},
      {"print(1);\nfn handle(request: Request) -> Void {}\nlet y = 2;", signature},
      {handle + "fn f() -> Void {}\n  let y = 2;\nprint(y);",
       "t.vsk:3:3: type: serve permits only top-level function declarations"},
      {handle + "  print(1);",
       "t.vsk:2:3: type: serve permits only top-level function declarations"},
      {handle + "{\n}", "t.vsk:2:1: type: serve permits only top-level function declarations"},
      {"if true {\n}\n" + handle,
       "t.vsk:1:1: type: serve permits only top-level function declarations"},
  };
  for (const Case& c : cases) {
    auto p = program(c.src);
    ASSERT_TRUE(p) << c.src;
    std::optional<syntax::Diagnostic> d = check::ValidateHandler(*p);
    EXPECT_EQ(d ? d->Error() : "", c.want) << c.src;
  }
}

TEST(ValidateHandler, SignatureSpan) {
  auto p = program("fn handle() -> Void {}\n");
  ASSERT_TRUE(p);
  std::optional<syntax::Diagnostic> d = check::ValidateHandler(*p);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Category, "type");
  EXPECT_EQ(d->Span.File, "t.vsk");
  EXPECT_EQ(d->Span.Start.Offset, 0);
  EXPECT_EQ(d->Span.Start.Line, 1);
  EXPECT_EQ(d->Span.Start.Column, 1);
  EXPECT_EQ(d->Span.End.Offset, 0);
  EXPECT_EQ(d->Span.End.Line, 0);
  EXPECT_EQ(d->Span.End.Column, 0);
}

}  // namespace
