// Every operator and builtin through every operand shape and context the
// interpreter specialises, with expectations worked out independently here.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "check/checker.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "support/collect.h"
#include "syntax/parser.h"

using namespace vesk;

namespace {

constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

enum class Ty { Int, Bool, Str };

struct Val {
  bool null = false;
  int64_t i = 0;
  bool b = false;
  std::string s;
};

Val I(int64_t v) { return Val{false, v, false, ""}; }
Val B(bool v) { return Val{false, 0, v, ""}; }
Val S(std::string v) { return Val{false, 0, false, std::move(v)}; }
const Val Nil{true, 0, false, ""};

// The ways an operand reaches an operator. The compiler picks routines by
// whether an operand is a frame slot, a constant or anything else, and by
// whether its static type is nullable; a narrowed name is a slot whose
// declared type is nullable.
enum class Shape {
  Slot,      // a: T
  Const,     // the literal itself
  Call,      // tapT("l", a): a user function's result, which prints its tag
  Paren,     // (a + 0), (a && true), ("" + a): an operation's result
  Narrowed,  // a: T? inside if a != null
  Coalesce,  // (a ?? other): a T from a T?
  ToStr,     // to_string(a): a builtin's result sharing a's string
  NSlot,     // a: T?, not narrowed, maybe null
  NCall,     // optT(a): a T? from a user function
  NullLit,   // null
};

const char* const shapeNames[] = {"Slot",     "Const", "Call",  "Paren", "Narrowed",
                                  "Coalesce", "ToStr", "NSlot", "NCall", "NullLit"};

bool nullableShape(Shape s) { return s >= Shape::NSlot; }
bool named(Shape s) { return s != Shape::Const && s != Shape::NullLit; }
// Whether the name behind shape s is declared T? rather than T.
bool declaredNullable(Shape s) {
  return s == Shape::Narrowed || s == Shape::Coalesce || nullableShape(s);
}
// Whether an operand of shape s can hold v: null only where the type is
// nullable, and the null literal nothing else.
bool holds(Shape s, const Val& v) {
  return s == Shape::NullLit ? v.null : !v.null || nullableShape(s);
}

enum class Ctx { Print, Let, Return, Arg, If, Stmt };
const char* const ctxNames[] = {"print", "let", "return", "argument", "if", "statement"};
constexpr Ctx allContexts[] = {Ctx::Print, Ctx::Let, Ctx::Return, Ctx::Arg, Ctx::If, Ctx::Stmt};

struct Operand {
  Shape shape;
  Ty ty;
  Val v;
};

// One expression: a prefix operator, a binary operator or a builtin call
// over one or two operands.
enum class Form { Operand, Prefix, Binary, Builtin };
struct Expr {
  Form form;
  std::string op;  // operator text or builtin name
  std::vector<Operand> args;
};

std::string typeName(Ty t) { return t == Ty::Int ? "Int" : t == Ty::Bool ? "Bool" : "String"; }

std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '\n') {
      q += "\\n";
    } else if (c == '\t') {
      q += "\\t";
    } else {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
  }
  return q + "\"";
}

std::string literal(Ty t, const Val& v) {
  if (v.null) return "null";
  if (t == Ty::Int) return std::to_string(v.i);
  if (t == Ty::Bool) return v.b ? "true" : "false";
  return quoted(v.s);
}

std::string display(Ty t, const Val& v) {
  if (v.null) return "null";
  if (t == Ty::Str) return v.s;
  return literal(t, v);
}

// A value of t that differs from v, for the unused side of a coalescing.
Val other(Ty t, const Val& v) {
  if (t == Ty::Int) return I(v.i == MAX ? v.i - 1 : v.i + 1);
  if (t == Ty::Bool) return B(!v.b);
  return S(v.s + "?");
}

// What the language's rules say an expression does.
struct Outcome {
  std::vector<std::string> taps;  // tags printed while operands were evaluated
  std::string fault;              // "" when it yields a value
  Ty ty = Ty::Int;
  bool nullable = false;
  Val value;
};

std::optional<int64_t> arith(const std::string& op, int64_t a, int64_t b, std::string& fault) {
  int64_t r = 0;
  bool over = false;
  if (op == "+") over = __builtin_add_overflow(a, b, &r);
  if (op == "-") over = __builtin_sub_overflow(a, b, &r);
  if (op == "*") over = __builtin_mul_overflow(a, b, &r);
  if (op == "/" || op == "%") {
    if (b == 0) {
      fault = "division by zero";
      return std::nullopt;
    }
    // C++ also truncates toward zero and gives the remainder the dividend's
    // sign; only MIN / -1 leaves the range, and its remainder is 0.
    if (a == MIN && b == -1) {
      over = op == "/";
      r = 0;
    } else {
      r = op == "/" ? a / b : a % b;
    }
  }
  if (over) {
    fault = "integer overflow";
    return std::nullopt;
  }
  return r;
}

bool equalVals(Ty t, const Val& a, const Val& b) {
  if (a.null || b.null) return a.null && b.null;
  if (t == Ty::Int) return a.i == b.i;
  if (t == Ty::Bool) return a.b == b.b;
  return a.s == b.s;
}

// Which operand a tag belongs to.
const char* const tags[] = {"l", "r"};

Outcome expect(const Expr& e) {
  Outcome o;
  auto tap = [&](size_t k) {
    if (e.args[k].shape == Shape::Call) o.taps.push_back(tags[k]);
  };
  const Operand& l = e.args[0];
  tap(0);
  if (e.form == Form::Operand) {
    o.ty = l.ty;
    o.nullable = nullableShape(l.shape);
    o.value = l.v;
    return o;
  }
  if (e.form == Form::Prefix) {
    if (e.op == "!") {
      o.ty = Ty::Bool;
      o.value = B(!l.v.b);
    } else if (l.v.i == MIN) {
      o.fault = "integer overflow";
    } else {
      o.value = I(-l.v.i);
    }
    return o;
  }
  if (e.form == Form::Builtin) {
    if (e.op == "to_string") {
      o.ty = Ty::Str;
      o.value = S(display(l.ty, l.v));
    } else if (e.op == "parse_int") {
      o.nullable = true;
      o.value = Nil;  // the table states each parse's result
    }
    return o;
  }
  // Short circuits leave the right operand unevaluated.
  if (e.op == "??" && !l.v.null) {
    o.ty = l.ty;
    o.value = l.v;
    return o;
  }
  if ((e.op == "&&" && !l.v.b) || (e.op == "||" && l.v.b)) {
    o.ty = Ty::Bool;
    o.value = B(l.v.b);
    return o;
  }
  const Operand& r = e.args[1];
  tap(1);
  const std::string& op = e.op;
  if (op == "??" || op == "&&" || op == "||") {
    o.ty = r.ty;
    o.value = r.v;
  } else if (op == "==" || op == "!=") {
    o.ty = Ty::Bool;
    o.value = B(equalVals(l.ty, l.v, r.v) == (op == "=="));
  } else if (op == "<" || op == "<=" || op == ">" || op == ">=") {
    o.ty = Ty::Bool;
    int64_t a = l.v.i, b = r.v.i;
    o.value = B(op == "<" ? a < b : op == "<=" ? a <= b : op == ">" ? a > b : a >= b);
  } else if (op == "+" && l.ty == Ty::Str) {
    o.ty = Ty::Str;
    o.value = S(l.v.s + r.v.s);
  } else if (std::optional<int64_t> v = arith(op, l.v.i, r.v.i, o.fault)) {
    o.value = I(*v);
  }
  return o;
}

// Source text of an operand bound to name n.
std::string operandText(const Operand& x, const std::string& n, const char* tag) {
  std::string t = typeName(x.ty);
  switch (x.shape) {
    case Shape::Slot:
    case Shape::Narrowed:
    case Shape::NSlot:
      return n;
    case Shape::Const:
      return literal(x.ty, x.v);
    case Shape::Call:
      return "tap" + t.substr(0, 1) + "(\"" + tag + "\", " + n + ")";
    case Shape::Paren:
      if (x.ty == Ty::Int) return "(" + n + " + 0)";
      if (x.ty == Ty::Bool) return "(" + n + " && true)";
      return "(\"\" + " + n + ")";
    case Shape::Coalesce:
      return "(" + n + " ?? " + literal(x.ty, other(x.ty, x.v)) + ")";
    case Shape::ToStr:
      return "to_string(" + n + ")";
    case Shape::NCall:
      return "opt" + t.substr(0, 1) + "(" + n + ")";
    case Shape::NullLit:
      return "null";
  }
  return "";
}

// The functions behind the Call and NCall shapes.
const char* const helpers[] = {
    "fn tapI(t: String, v: Int) -> Int { print(t); return v; }",
    "fn tapB(t: String, v: Bool) -> Bool { print(t); return v; }",
    "fn tapS(t: String, v: String) -> String { print(t); return v; }",
    "fn optI(v: Int?) -> Int? { return v; }",
    "fn optB(v: Bool?) -> Bool? { return v; }",
    "fn optS(v: String?) -> String? { return v; }",
};

struct Source {
  std::string text;
  int line = 0, column = 0;  // where a fault of the expression is reported
};

// Writes a program that evaluates e in context c and prints what it yields,
// then prints every string operand's name again: extending one string must
// never change another name's.
Source generate(const Expr& e, Ctx c, const Outcome& want) {
  static const std::string names[] = {"a", "b"};
  std::vector<std::string> lines;
  for (const char* h : helpers) lines.push_back(h);

  // The expression, and where its operator or call name stands in it.
  std::string text;
  size_t at = 0;
  std::vector<std::string> parts;
  for (size_t k = 0; k < e.args.size(); k++)
    parts.push_back(operandText(e.args[k], names[k], tags[k]));
  if (e.form == Form::Operand) {
    text = parts[0];
  } else if (e.form == Form::Prefix) {
    // A minus directly before digits would make a negative literal.
    std::string p = e.args[0].shape == Shape::Const ? "(" + parts[0] + ")" : parts[0];
    text = e.op + p;
  } else if (e.form == Form::Binary) {
    at = parts[0].size() + 1;
    text = parts[0] + " " + e.op + " " + parts[1];
  } else {
    text = e.op + "(" + parts[0] + ")";
  }

  std::string rt = typeName(want.ty) + (want.nullable ? "?" : "");
  std::string fallback =
      want.nullable ? "null" : literal(want.ty, want.ty == Ty::Str ? S("") : Val{});
  Source src;
  auto place = [&](const std::string& line, const std::string& before) {
    lines.push_back(line);
    if (!src.line) {
      src.line = int(lines.size());
      src.column = int(before.size() + at + 1);
    }
  };

  std::vector<std::string> params, guards, lets, args;
  for (size_t k = 0; k < e.args.size(); k++) {
    const Operand& x = e.args[k];
    if (!named(x.shape)) continue;
    std::string t = typeName(x.ty) + (declaredNullable(x.shape) ? "?" : "");
    params.push_back(names[k] + ": " + t);
    args.push_back(names[k]);
    // A string literal is a constant no count ever reaches; a's string is
    // made at run time, so that sharing it counts.
    std::string init = literal(x.ty, x.v);
    if (k == 0 && x.ty == Ty::Str && !x.v.null) init += " + \"\"";
    lets.push_back("let " + names[k] + ": " + t + " = " + init + ";");
    if (x.shape == Shape::Narrowed) guards.push_back(names[k]);
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };

  if (c == Ctx::Return) {
    lines.push_back("fn f(" + join(params) + ") -> " + rt + " {");
    std::string indent = "  ";
    for (const std::string& g : guards) {
      lines.push_back(indent + "if " + g + " != null {");
      indent += "  ";
    }
    place(indent + "return " + text + ";", indent + "return ");
    for (size_t k = guards.size(); k > 0; k--) {
      indent.resize(indent.size() - 2);
      lines.push_back(indent + "}");
    }
    if (!guards.empty()) lines.push_back("  return " + fallback + ";");
    lines.push_back("}");
  }
  if (c == Ctx::Arg) lines.push_back("fn show(v: " + rt + ") -> Void { print(v); }");
  for (const std::string& l : lets) lines.push_back(l);

  std::string indent;
  if (c != Ctx::Return) {
    for (const std::string& g : guards) {
      lines.push_back(indent + "if " + g + " != null {");
      indent += "  ";
    }
  }
  switch (c) {
    case Ctx::Print:
      place(indent + "print(" + text + ");", indent + "print(");
      break;
    case Ctx::Let:
      place(indent + "let r: " + rt + " = " + text + ";", indent + "let r: " + rt + " = ");
      lines.push_back(indent + "print(r);");
      break;
    case Ctx::Return:
      lines.push_back("print(f(" + join(args) + "));");
      break;
    case Ctx::Arg:
      place(indent + "show(" + text + ");", indent + "show(");
      break;
    case Ctx::If:
      if (want.ty == Ty::Bool && !want.nullable) {
        place(indent + "if " + text + " { print(true); } else { print(false); }", indent + "if ");
      } else {
        // Printing the expected literal only when the value equals it, and
        // the value itself otherwise, shows a wrong value as it is.
        std::string w = want.fault.empty() ? literal(want.ty, want.value) : fallback;
        place(indent + "if (" + text + ") == " + w + " { print(" + w + "); } else { print(" + text +
                  "); }",
              indent + "if (");
      }
      break;
    case Ctx::Stmt:
      place(indent + text + ";", indent);
      break;
  }
  for (size_t k = guards.size(); k > 0 && c != Ctx::Return; k--) {
    indent.resize(indent.size() - 2);
    lines.push_back(indent + "}");
  }
  for (size_t k = 0; k < e.args.size(); k++) {
    if (named(e.args[k].shape) && e.args[k].ty == Ty::Str)
      lines.push_back("print(" + names[k] + ");");
  }
  for (const std::string& l : lines) src.text += l + "\n";
  return src;
}

using test::Collect;

struct Ran {
  std::string out, err;
};

// All four phases in process, the way the driver runs a file.
Ran run(const std::string& src) {
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const syntax::Program> tree = syntax::Parse("t.vsk", src, diag);
  if (!tree) return {"", diag->Error()};
  std::shared_ptr<const check::Model> checked = check::Check(tree, diag);
  if (!checked) return {"", diag->Error()};
  Collect out;
  eval::Interpreter in = eval::New(eval::Compile(checked), &out);
  diag = in.Run();
  return {out.text, diag ? diag->Error() : ""};
}

// Runs cases and reports each failing one with its program; one sweep per
// test keeps thousands of cases readable.
class Sweep {
 public:
  ~Sweep() { EXPECT_EQ(failed, 0) << failed << " of " << total << " cases failed"; }

  void Check(const std::string& label, const std::string& src, const std::string& out,
             const std::string& err) {
    total++;
    Ran got = run(src);
    if (got.out == out && got.err == err) return;
    if (++failed <= 12) {
      ADD_FAILURE() << label << "\n--- program\n"
                    << src << "--- stdout\n"
                    << got.out << "--- want\n"
                    << out << "--- stderr\n"
                    << got.err << "\n--- want\n"
                    << err;
    }
  }

  // e in context c, against what the rules say.
  void Expect(const Expr& e, Ctx c, std::optional<Outcome> given = std::nullopt) {
    Outcome want = given ? *given : expect(e);
    Source src = generate(e, c, want);
    std::string out;
    for (const std::string& t : want.taps) out += t + "\n";
    std::string err;
    if (!want.fault.empty()) {
      err = "t.vsk:" + std::to_string(src.line) + ":" + std::to_string(src.column) +
            ": runtime: " + want.fault;
    } else {
      if (c != Ctx::Stmt) out += display(want.ty, want.value) + "\n";
      for (const Operand& x : e.args) {
        if (named(x.shape) && x.ty == Ty::Str) out += display(x.ty, x.v) + "\n";
      }
    }
    std::string label = e.op + " in " + ctxNames[int(c)] + " context, operands";
    for (const Operand& x : e.args) {
      label += " " + std::string(shapeNames[int(x.shape)]) + "(" + typeName(x.ty) + " " +
               literal(x.ty, x.v) + ")";
    }
    Check(label, src.text, out, err);
  }

 private:
  int failed = 0;
  int total = 0;
};

struct Reply {
  std::string out, err, contentType, body;
};

// Calls handle with one request, the way the server does.
Reply serve(const std::string& src, const eval::Request& request) {
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const syntax::Program> tree = syntax::Parse("t.vsk", src, diag);
  if (!tree) return {"", diag->Error(), "", ""};
  std::shared_ptr<const check::Model> checked = check::Check(tree, diag);
  if (!checked) return {"", diag->Error(), "", ""};
  Collect out;
  eval::Interpreter in = eval::New(eval::Compile(checked), &out);
  eval::Value arg = eval::RequestValue(request);
  eval::Value v = in.Call("handle", {&arg, 1}, diag);
  auto [response, ok] = eval::ResponseValue(v);
  if (!ok) response.ContentType = "(no response)";
  return {out.text, diag ? diag->Error() : "", response.ContentType, response.Body};
}

const char* const jsonType = "application/json; charset=utf-8";
const char* const textType = "text/plain; charset=utf-8";

// Shapes that give a plain T; strings have one more.
constexpr Shape plainShapes[] = {Shape::Slot,  Shape::Const,    Shape::Call,
                                 Shape::Paren, Shape::Narrowed, Shape::Coalesce};
constexpr Shape strShapes[] = {Shape::Slot,     Shape::Const,    Shape::Call, Shape::Paren,
                               Shape::Narrowed, Shape::Coalesce, Shape::ToStr};

// The given shapes and the three that give a T?.
std::vector<Shape> orNull(const Shape* begin, const Shape* end) {
  std::vector<Shape> v(begin, end);
  v.insert(v.end(), {Shape::NSlot, Shape::NCall, Shape::NullLit});
  return v;
}

// A type with every shape that gives it, nullable ones included, and the
// values to try.
struct Family {
  Ty ty;
  std::vector<Shape> shapes;
  std::vector<Val> values;
};

std::vector<Family> families(std::vector<Val> ints, std::vector<Val> bools,
                             std::vector<Val> strs) {
  std::vector<Shape> plain = orNull(std::begin(plainShapes), std::end(plainShapes));
  return {{Ty::Int, plain, std::move(ints)},
          {Ty::Bool, plain, std::move(bools)},
          {Ty::Str, orNull(std::begin(strShapes), std::end(strShapes)), std::move(strs)}};
}

const char* const intOps[] = {"+", "-", "*", "/", "%", "<", "<=", ">", ">=", "==", "!="};
const int64_t edgeInts[] = {0, 1, -1, 2, -2, 7, -7, 3037000499, 3037000500, MAX, MIN, MIN + 1};

// Strings around the 14 bytes a value holds inline.
const std::string s14 = "abcdefghijklmn", s15 = s14 + "o", s16 = s15 + "p";
const std::string edgeStrings[] = {"", "a", s14, "abcdefghijklmX", s15, s16, s15 + "X"};

Expr unary(const char* op, Ty t, Shape s, Val v) {
  return Expr{Form::Prefix, op, {{s, t, std::move(v)}}};
}

Expr binary(const char* op, Ty t, Shape ls, Val l, Shape rs, Val r) {
  return Expr{Form::Binary, op, {{ls, t, std::move(l)}, {rs, t, std::move(r)}}};
}

}  // namespace

// Every integer operator with every pair of operand shapes in every context,
// on pairs that tell the operators apart and reach each fault.
TEST(Forms, IntOperatorsByShape) {
  const std::pair<int64_t, int64_t> pairs[] = {
      {7, 2}, {-7, -2}, {2, 7}, {3, 3}, {MAX, 1}, {MIN, -1}, {5, 0}, {-7, 2},
  };
  Sweep sweep;
  for (const char* op : intOps) {
    for (Shape ls : plainShapes) {
      for (Shape rs : plainShapes) {
        for (Ctx c : allContexts) {
          for (auto [a, b] : pairs) sweep.Expect(binary(op, Ty::Int, ls, I(a), rs, I(b)), c);
        }
      }
    }
  }
}

// Every pair of edge values through the three families of integer routines
// (expression, if condition, return), for each way an operand is read: from
// a slot, from the constant, or through its own routine.
TEST(Forms, IntOperatorsByValue) {
  const Shape reads[] = {Shape::Slot, Shape::Const, Shape::Paren};
  Sweep sweep;
  for (const char* op : intOps) {
    for (int64_t a : edgeInts) {
      for (int64_t b : edgeInts) {
        for (Shape ls : reads) {
          for (Shape rs : reads) {
            for (Ctx c : {Ctx::Print, Ctx::Return, Ctx::If}) {
              sweep.Expect(binary(op, Ty::Int, ls, I(a), rs, I(b)), c);
            }
          }
        }
      }
    }
  }
}

TEST(Forms, Negation) {
  Sweep sweep;
  for (Shape s : plainShapes) {
    for (Ctx c : allContexts) {
      for (int64_t v : {int64_t(0), int64_t(1), int64_t(-1), int64_t(7), MAX, MIN, MIN + 1}) {
        sweep.Expect(unary("-", Ty::Int, s, I(v)), c);
      }
    }
  }
  // Double negation stays a prefix operator over a negative literal.
  sweep.Check("--MIN", "print(--9223372036854775808);\n", "",
              "t.vsk:1:7: runtime: integer overflow");
  sweep.Check("--MAX", "print(--9223372036854775807);\n", "9223372036854775807\n", "");
}

// Taps show that && and || leave the right operand alone once the left
// decides.
TEST(Forms, BoolOperators) {
  Sweep sweep;
  for (Ctx c : allContexts) {
    for (Shape ls : plainShapes) {
      for (bool a : {false, true}) {
        sweep.Expect(unary("!", Ty::Bool, ls, B(a)), c);
        for (Shape rs : plainShapes) {
          for (bool b : {false, true}) {
            sweep.Expect(binary("&&", Ty::Bool, ls, B(a), rs, B(b)), c);
            sweep.Expect(binary("||", Ty::Bool, ls, B(a), rs, B(b)), c);
          }
        }
      }
    }
  }
}

// == and != on each primitive, nullable or not, and null, whatever the
// shapes; a plain pair of one type compares without looking at kinds.
TEST(Forms, Equality) {
  Sweep sweep;
  for (const Family& f : families({I(0), I(MIN), I(MAX), Nil}, {B(false), B(true), Nil},
                                  {S(""), S(s14), S(s15), Nil})) {
    for (Shape ls : f.shapes) {
      for (Shape rs : f.shapes) {
        // null compares only with a nullable operand.
        if ((ls == Shape::NullLit && !nullableShape(rs)) ||
            (rs == Shape::NullLit && !nullableShape(ls)))
          continue;
        for (const Val& a : f.values) {
          for (const Val& b : f.values) {
            if (!holds(ls, a) || !holds(rs, b)) continue;
            for (Ctx c : allContexts) {
              sweep.Expect(binary("==", f.ty, ls, a, rs, b), c);
              sweep.Expect(binary("!=", f.ty, ls, a, rs, b), c);
            }
          }
        }
      }
    }
  }
}

// ?? yields its left operand unless that is null, and evaluates the right
// one only then.
TEST(Forms, Coalesce) {
  struct Family {
    Ty ty;
    std::vector<Shape> shapes;
    Val left, right;
  };
  const Family families[] = {
      {Ty::Int, {std::begin(plainShapes), std::end(plainShapes)}, I(MIN), I(-1)},
      {Ty::Bool, {std::begin(plainShapes), std::end(plainShapes)}, B(false), B(true)},
      {Ty::Str, {std::begin(strShapes), std::end(strShapes)}, S(s16), S("")},
  };
  Sweep sweep;
  for (const Family& f : families) {
    for (Shape ls : {Shape::NSlot, Shape::NCall}) {
      for (Shape rs : f.shapes) {
        for (Ctx c : allContexts) {
          sweep.Expect(binary("??", f.ty, ls, f.left, rs, f.right), c);
          sweep.Expect(binary("??", f.ty, ls, Nil, rs, f.right), c);
        }
      }
    }
  }
  // ?? groups to the right; the first non-null operand wins.
  const std::string prelude = "let n: Int? = null;\nlet m: Int? = 4;\n";
  sweep.Check("n ?? m ?? 5", prelude + "print(n ?? m ?? 5);\n", "4\n", "");
  sweep.Check("n ?? n ?? 5", prelude + "print(n ?? n ?? 5);\n", "5\n", "");
  sweep.Check("m ?? n ?? 5", prelude + "print(m ?? n ?? 5);\n", "4\n", "");
}

// String + by shape and context: a left string only this expression holds
// grows in place, any other is copied, and every name keeps its text.
TEST(Forms, ConcatByShape) {
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""},
      {"abcdefg", "hijklmn"},
      {"abcdefg", "hijklmno"},
      {s14, ""},
      {"", s14},
      {s14, "x"},
      {s15, "y"},
      {s16, s16},
  };
  Sweep sweep;
  for (Shape ls : strShapes) {
    for (Shape rs : strShapes) {
      for (Ctx c : allContexts) {
        for (const auto& [a, b] : pairs) sweep.Expect(binary("+", Ty::Str, ls, S(a), rs, S(b)), c);
      }
    }
  }
}

// Every pair of strings around the inline limit, joined and compared, with
// the shapes that read a string in place, copy it or share it.
TEST(Forms, StringsByValue) {
  Sweep sweep;
  for (const char* op : {"+", "==", "!="}) {
    for (const std::string& a : edgeStrings) {
      for (const std::string& b : edgeStrings) {
        for (Shape ls : strShapes) {
          for (Shape rs : strShapes) {
            for (Ctx c : {Ctx::Print, Ctx::Let, Ctx::Return}) {
              sweep.Expect(binary(op, Ty::Str, ls, S(a), rs, S(b)), c);
            }
          }
        }
      }
    }
  }
}

// A value of each type, nullable or not, and null, as it is printed, stored,
// returned, passed and tested.
TEST(Forms, PrintAndPassValues) {
  Sweep sweep;
  for (const Family& f :
       families({I(0), I(-1), I(MIN), I(MAX), Nil}, {B(false), B(true), Nil},
                {S(""), S(s14), S(s15), S(s16), S("tab\there \"q\" \\"), Nil})) {
    for (Shape s : f.shapes) {
      for (const Val& v : f.values) {
        if (!holds(s, v)) continue;
        for (Ctx c : allContexts) sweep.Expect(Expr{Form::Operand, "value", {{s, f.ty, v}}}, c);
      }
    }
  }
}

TEST(Forms, ToString) {
  Sweep sweep;
  for (Ctx c : allContexts) {
    for (Shape s : plainShapes) {
      for (int64_t v : {int64_t(0), int64_t(-1), int64_t(42), MAX, MIN}) {
        sweep.Expect(Expr{Form::Builtin, "to_string", {{s, Ty::Int, I(v)}}}, c);
      }
    }
    for (Shape s : plainShapes) {
      for (bool v : {false, true})
        sweep.Expect(Expr{Form::Builtin, "to_string", {{s, Ty::Bool, B(v)}}}, c);
    }
    for (Shape s : strShapes) {
      for (const std::string& v : edgeStrings) {
        sweep.Expect(Expr{Form::Builtin, "to_string", {{s, Ty::Str, S(v)}}}, c);
      }
    }
  }
}

// An optional sign and ASCII digits in the signed 64-bit range; anything
// else is null.
TEST(Forms, ParseInt) {
  const std::pair<std::string, std::optional<int64_t>> texts[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"007", 7},
      {"-12", -12},
      {"9223372036854775807", MAX},
      {"-9223372036854775808", MIN},
      {"+9223372036854775807", MAX},
      {"00000000000000000042", 42},
      {"12345678901234", 12345678901234},
      {"123456789012345", 123456789012345},
      {"9223372036854775808", {}},
      {"-9223372036854775809", {}},
      {"99999999999999999999", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1a", {}},
      {"--1", {}},
      {"+-1", {}},
      {"0x1", {}},
      {"1.0", {}},
      {"\xd9\xa3", {}},
      {"1\n", {}}};
  Sweep sweep;
  for (const auto& [text, n] : texts) {
    for (Shape s : strShapes) {
      for (Ctx c : allContexts) {
        Expr e{Form::Builtin, "parse_int", {{s, Ty::Str, S(text)}}};
        Outcome want = expect(e);
        if (n) want.value = I(*n);
        sweep.Expect(e, c, want);
      }
    }
  }
}

// text and json of every shape of argument, made where handle returns them,
// in a let, in another function, as an argument and behind an if.
TEST(Forms, ResponseBuiltins) {
  struct Case {
    const char* builtin;
    Ty ty;
    Val v;
    std::string body;
  };
  const Case cases[] = {
      {"json", Ty::Int, I(MIN), "-9223372036854775808"},
      {"json", Ty::Int, I(0), "0"},
      {"json", Ty::Bool, B(true), "true"},
      {"json", Ty::Str, S(""), "\"\""},
      {"json", Ty::Str, S(s15), "\"" + s15 + "\""},
      {"json", Ty::Str, S("<a&b>\"\\\n"), "\"\\u003ca\\u0026b\\u003e\\\"\\\\\\n\""},
      {"json", Ty::Int, Nil, "null"},
      {"json", Ty::Str, Nil, "null"},
      {"text", Ty::Str, S(""), ""},
      {"text", Ty::Str, S(s16), s16},
      {"text", Ty::Str, S("<a&b>\"\\\n"), "<a&b>\"\\\n"},
  };
  const Shape shapes[] = {Shape::Slot,     Shape::Const, Shape::Call,  Shape::Paren,
                          Shape::Narrowed, Shape::NSlot, Shape::NCall, Shape::NullLit};
  std::string functions = "fn pass(r: Response) -> Response { return r; }\n";
  for (const char* h : helpers) functions += std::string(h) + "\n";
  int failed = 0;
  for (const Case& k : cases) {
    for (Shape s : shapes) {
      // text wants a String, not a String?.
      if (!holds(s, k.v) || (k.builtin == std::string("text") && nullableShape(s))) continue;
      std::string t = typeName(k.ty) + (declaredNullable(s) ? "?" : "");
      std::string let = named(s) ? "  let a: " + t + " = " + literal(k.ty, k.v) + ";\n" : "";
      std::string made = std::string(k.builtin) + "(" + operandText({s, k.ty, k.v}, "a", "l") + ")";
      // Statements inside a function, behind a test of a when it is narrowed.
      auto block = [&](const std::vector<std::string>& stmts) {
        bool guard = s == Shape::Narrowed;
        std::string b;
        for (const std::string& x : stmts) b += (guard ? "    " : "  ") + x + "\n";
        return guard ? "  if a != null {\n" + b + "  }\n  return text(\"none\");\n" : b;
      };
      const std::vector<std::string> wheres[] = {
          {"return " + made + ";"},
          {"let r = " + made + ";", "return r;"},
          {"return pass(" + made + ");"},
          {"let r: Response? = " + made + ";", "if r != null { return r; }",
           "return text(\"none\");"},
          {},  // in f, which handle calls
      };
      for (const std::vector<std::string>& where : wheres) {
        std::string src = functions;
        std::string body = block(where);
        if (where.empty()) {
          src += "fn f(" + (named(s) ? "a: " + t : "") + ") -> Response {\n" +
                 block({"return " + made + ";"}) + "}\n";
          body = "  return f(" + std::string(named(s) ? "a" : "") + ");\n";
        }
        src += "fn handle(request: Request) -> Response {\n" + let + body + "}\n";
        Reply got = serve(src, eval::Request{"GET", "/", {}});
        std::string type = k.builtin == std::string("json") ? jsonType : textType;
        std::string taps = s == Shape::Call ? "l\n" : "";
        if (got.out == taps && got.err.empty() && got.contentType == type && got.body == k.body) {
          continue;
        }
        if (++failed <= 12) {
          ADD_FAILURE() << src << "--- stdout\n"
                        << got.out << "--- stderr\n"
                        << got.err << "\n--- reply\n"
                        << got.contentType << "\n"
                        << got.body << "\n--- want\n"
                        << type << "\n"
                        << k.body;
        }
      }
    }
  }
  EXPECT_EQ(failed, 0);
}

// The request builtins read what the server stored; query gives the first
// value of a key and null for a missing key or one without values.
TEST(Forms, RequestBuiltins) {
  eval::Request request{
      "POST", "/a b/\xc3\xa9", {{"k", {"v1", "v2"}}, {"n", {"-9223372036854775808"}}, {"e", {}}}};
  const std::pair<std::string, std::string> cases[] = {
      {"return text(method(request));", "POST"},
      {"return text(path(request));", "/a b/\xc3\xa9"},
      {"return text(query(request, \"k\") ?? \"none\");", "v1"},
      {"return text(query(request, \"K\") ?? \"none\");", "none"},
      {"return text(query(request, \"e\") ?? \"none\");", "none"},
      {"return json(query(request, \"k\"));", "\"v1\""},
      {"return json(query(request, \"missing\"));", "null"},
      {"return json(parse_int(query(request, \"n\") ?? \"x\"));", "-9223372036854775808"},
      {"let q = query(request, \"k\");\n  if q != null { return text(q + q); }\n  return "
       "text(\"none\");",
       "v1v1"},
      {"if method(request) == \"POST\" { return text(\"posted\"); }\n  return text(\"other\");",
       "posted"},
      {"let m = method(request);\n  let p = path(request);\n  return text(m + \" \" + p);",
       "POST /a b/\xc3\xa9"},
      {"return text(both(request));", "POST/a b/\xc3\xa9"},
  };
  Sweep sweep;
  for (const auto& [body, want] : cases) {
    std::string src =
        "fn both(r: Request) -> String { return method(r) + path(r); }\n"
        "fn handle(request: Request) -> Response {\n  " +
        body + "\n}\n";
    Reply got = serve(src, request);
    EXPECT_EQ(got.err, "") << src;
    EXPECT_EQ(got.body, want) << src;
  }
  // A plain program can make responses but never holds a request.
  sweep.Check("responses at top level",
              "let r: Response? = json(null);\nlet t = text(\"x\");\njson(1);\nprint(r == null);\n",
              "false\n", "");
}
