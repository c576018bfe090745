// The formatter: its style case by case, and the properties that make it
// safe on every program the repository holds: meaning, comments, idempotence
// and indifference to the original layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fmt/diff.h"
#include "fmt/format.h"
#include "fmt/trivia.h"
#include "host/stack.h"
#include "support/outline.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

using namespace vesk;

namespace {

// Deep programs want the stack the formatter asks for, sanitizers and all.
template <class F>
void deep(F fn) {
  host::OnStack(fmt::stackBytes, fn);
}

std::optional<std::string> formatted(const std::string& text,
                                     std::optional<syntax::Diagnostic>& err) {
  std::optional<std::string> out;
  deep([&] { out = fmt::Format("t.vsk", text, err); });
  return out;
}

std::optional<syntax::Diagnostic> parseFault(const std::string& text) {
  std::optional<syntax::Diagnostic> err;
  deep([&] { syntax::Parse("t.vsk", text, err); });
  return err;
}

std::string format(const std::string& text) {
  std::optional<syntax::Diagnostic> err;
  std::optional<std::string> out = formatted(text, err);
  if (!out) return "FAULT " + err->Error();
  return *out;
}

std::string outline(const std::string& text) {
  std::string out;
  deep([&] {
    std::optional<syntax::Diagnostic> err;
    auto tree = syntax::Parse("t.vsk", text, err);
    out = tree ? test::Outline(*tree) : "FAULT " + err->Error();
  });
  return out;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// The same tokens and comments with other whitespace between them: blanks
// and tabs for blanks, one line feed (or CR LF) or none where the original
// has at most one, a blank line where it has one; comments keep whether
// they start their line and gain trailing blanks.
std::string rewhite(const std::string& text, std::mt19937& rng) {
  std::optional<syntax::Diagnostic> err;
  std::optional<syntax::Tokens> toks = syntax::Lex("t.vsk", text, err);
  if (!toks) return text;
  auto pick = [&](std::initializer_list<const char*> xs) {
    return std::string(xs.begin()[rng() % xs.size()]);
  };
  std::string out;
  uint32_t from = 0;
  for (size_t i = 0; i < toks->List.size(); i++) {
    const syntax::Token& t = toks->List[i];
    fmt::Gap gap;
    fmt::ScanGap(text, from, t.Offset, gap);
    bool afterComment = false;
    for (const fmt::Comment& c : gap.Comments) {
      if (c.LinesBefore == 0 && i > 0) {
        out += pick({" ", "\t", "   "});
      } else if (c.LinesBefore >= 2) {
        out += pick({"\n\n", "\n \t\n  ", "\r\n\r\n"});
      } else {
        out += pick({"\n", "\r\n", "\n    \t"});
      }
      out += text.substr(c.Offset, c.Bytes) + pick({"", " ", "\t \r"});
      afterComment = true;
    }
    if (gap.LinesBefore >= 2) {
      out += pick({"\n\n", "\n  \n\t"});
    } else if (afterComment) {
      out += pick({"\n", "\n  ", "\r\n\t"});
    } else if (i > 0 || !gap.LinesBefore) {
      out += pick({" ", "\n", "  \t", " \r\n   "});
    }
    out += toks->Lexeme(t);
    from = t.Offset + t.Bytes;
  }
  return out;
}

// Every property a formatted text must have, for one text that parses.
void properties(const std::string& name, const std::string& text) {
  SCOPED_TRACE(name);
  std::string once = format(text);
  ASSERT_EQ(once.rfind("FAULT", 0), std::string::npos) << once;
  EXPECT_EQ(outline(once), outline(text));
  EXPECT_EQ(format(once), once);
  EXPECT_EQ(test::Comments(once), test::Comments(text));
  if (!once.empty()) {
    EXPECT_EQ(once.back(), '\n');
    EXPECT_EQ(once.find("\n\n\n"), std::string::npos);
    EXPECT_EQ(once.find(" \n"), std::string::npos);
    EXPECT_NE(once.substr(once.size() - std::min<size_t>(2, once.size())), "\n\n");
  }
  std::mt19937 rng(uint32_t(std::hash<std::string>()(name)));
  for (int i = 0; i < 3; i++) EXPECT_EQ(format(rewhite(text, rng)), once) << "variant " << i;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Comments in each place they can stand, and a layout far from the style.
const std::string messy = R"(// header


fn   f( a:Int,// the first
b :String? )->Int{ // after the brace
let x=a+ -5*(2+3);   // trailing
  let y : Int? = null;



  // own line
  if x>3&&y==null{return - 5;}else if !true{ return -(5); }
  // between the branches
  else {}
  print(f(1, // one
    "two"));
  let cond = aaaaaaaaaaaaaaaa && bbbbbbbbbbbbbbbbbbbbbbbbbb || cccccccccccccccccccccccccccc && dddddddddddddddddddddddd;
  return x + // why
    // own
    y
    ?? 0;

  // at the end of f
}
{ // a block alone
}
{
  // nothing but a comment
}
let z = g(1
  // before the close
);
// tail

)";

}  // namespace

// The style, construct by construct.
TEST(Format, Style) {
  struct Case {
    std::string in, out;
  };
  const std::string longArgs =
      "argument_one, argument_two, argument_three, argument_four, argument_five, six";
  const Case cases[] = {
      {"", ""},
      {"\n\n  \n", ""},
      {"let x=1;", "let x = 1;\n"},
      {"let   x :Int?=null ;print( x ) ;", "let x: Int? = null;\nprint(x);\n"},
      {"fn f(a:Int,b:String)->Int{return a;}", "fn f(a: Int, b: String) -> Int {\n  return a;\n}\n"},
      {"fn f()->Int{}", "fn f() -> Int {}\n"},
      {"if a{f();}else if b{g();}else{h();}",
       "if a {\n  f();\n} else if b {\n  g();\n} else {\n  h();\n}\n"},
      // The blocks of an if/else chain open and close on lines of their
      // own, empty ones too; other empty blocks stay "{}".
      {"if a{}else{}", "if a {\n} else {\n}\n"},
      {"if x == 1 {\n} else if y == 2 {\n} else {\n  print(x);\n}",
       "if x == 1 {\n} else if y == 2 {\n} else {\n  print(x);\n}\n"},
      {"{}", "{}\n"},
      // A comment that ends the line of an if's head, of a function's or of
      // a "}" before else follows the "{", so that the head stays whole and
      // "} else {" on one line; a second one gets a line of its own.
      {"if a > b // a is bigger\n{\n  f();\n}", "if a > b { // a is bigger\n  f();\n}\n"},
      {"fn f() -> Int // why\n{}", "fn f() -> Int { // why\n}\n"},
      {"if a {\n} // c\nelse {\n}", "if a {\n} else { // c\n}\n"},
      {"if a {\n  f();\n} // a\nelse // b\n{ // c\n  g();\n}",
       "if a {\n  f();\n} else { // a\n  // b\n  // c\n  g();\n}\n"},
      {"if a {} else // x\nif b {}", "if a {\n} else if b { // x\n}\n"},
      {"if a\n// own\n{}", "if a\n// own\n{\n}\n"},
      {"if a {} else // x\nif // y\nn == 9 {}", "if a {\n} else if n == 9 { // x\n  // y\n}\n"},
      {"{{f();}}", "{\n  {\n    f();\n  }\n}\n"},
      {"return;", "return;\n"},
      // Operators: blanks around binary ones, none after prefix ones; the
      // parentheses as written.
      {"let x=a*(b+c)-d/e%f;", "let x = a * (b + c) - d / e % f;\n"},
      {"x;", "x;\n"},
      {"let x=!a&&-b<=c||d??e;", "let x = !a && -b <= c || d ?? e;\n"},
      {"let x=((a));", "let x = ((a));\n"},
      // Minus signs: folded ones close up, a minus before a parenthesis stays one.
      {"let x=- 5 - - 7;", "let x = -5 - -7;\n"},
      {"let x=- -5;", "let x = - -5;\n"},
      {"let x=--a;", "let x = - -a;\n"},
      {"let x=-(5);", "let x = -(5);\n"},
      // Literals as written.
      {"let s=\"a\\t\\\"b\\\"\";let n=007;", "let s = \"a\\t\\\"b\\\"\";\nlet n = 007;\n"},
      // Blank lines between statements collapse to one; none at the start
      // or end of a block or the file.
      {"\n\nf();\n\n\n\ng();\n\n", "f();\n\ng();\n"},
      {"{\n\n f();\n\n}", "{\n  f();\n}\n"},
      {"f(\n\n1);", "f(1);\n"},
      // Lines are broken only past 100 columns: a call one argument a line,
      // a chain after its operators, the outer level first.
      {"let long = some_function(" + longArgs + ");",
       "let long = some_function(\n  " + std::string("argument_one,\n  argument_two,\n  argument_three,\n"
                                                     "  argument_four,\n  argument_five,\n  six\n);\n")},
      {"let ok = call(" + longArgs.substr(0, 70) + ");", "let ok = call(" + longArgs.substr(0, 70) + ");\n"},
      {"if aaaaaaaaaaaaaaaaaaaaaaaaaaaa && bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb || cccccccccccccccccccccccccc && ddd {} else {}",
       "if aaaaaaaaaaaaaaaaaaaaaaaaaaaa && bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ||\n"
       "    cccccccccccccccccccccccccc && ddd {\n} else {\n}\n"},
      // A broken chain packs its operands while they fit, and every line
      // after its first continues one step in, nested chains included.
      {"let x = " + repeat("aaaaaaaaaaaaaaaaaaaaaaaa + ", 5) + "b;",
       "let x = " + repeat("aaaaaaaaaaaaaaaaaaaaaaaa + ", 2) + "aaaaaaaaaaaaaaaaaaaaaaaa +\n    " +
           "aaaaaaaaaaaaaaaaaaaaaaaa + aaaaaaaaaaaaaaaaaaaaaaaa + b;\n"},
      {"let v = first + " + repeat("aaaaaaaaaaaaaaaaaaaa * ", 5) + "e;",
       "let v = first +\n    " + repeat("aaaaaaaaaaaaaaaaaaaa * ", 3) +
           "aaaaaaaaaaaaaaaaaaaa *\n    aaaaaaaaaaaaaaaaaaaa * e;\n"},
      // A call whose last argument is a chain keeps its line while the
      // chain breaks, which continues four in from that line; one with an
      // argument after the chain breaks, the chain four in from its own.
      {"print(" + repeat("xxxxxxxxxxxxxxxxxxxxxxxxxx + ", 4) + "y);",
       "print(" + repeat("xxxxxxxxxxxxxxxxxxxxxxxxxx + ", 2) +
           "xxxxxxxxxxxxxxxxxxxxxxxxxx +\n    xxxxxxxxxxxxxxxxxxxxxxxxxx + y);\n"},
      {"fn f() -> Int {\n  return text(g(1), " + repeat("xxxxxxxxxxxxxxxxxxxxxxxxxx + ", 3) + "y);\n}",
       "fn f() -> Int {\n  return text(g(1), xxxxxxxxxxxxxxxxxxxxxxxxxx + xxxxxxxxxxxxxxxxxxxxxxxxxx +\n"
       "      xxxxxxxxxxxxxxxxxxxxxxxxxx + y);\n}\n"},
      {"print(" + repeat("xxxxxxxxxxxxxxxxxxxxxxxxxx + ", 4) + "y, 2);",
       "print(\n  " + repeat("xxxxxxxxxxxxxxxxxxxxxxxxxx + ", 2) +
           "xxxxxxxxxxxxxxxxxxxxxxxxxx +\n      xxxxxxxxxxxxxxxxxxxxxxxxxx + y,\n  2\n);\n"},
      // 100 columns fit, 101 do not.
      {"f(\"" + repeat("x", 94) + "\");", "f(\"" + repeat("x", 94) + "\");\n"},
      {"f(\"" + repeat("x", 95) + "\");", "f(\n  \"" + repeat("x", 95) + "\"\n);\n"},
      {"let x = " + repeat("a + ", 22) + "bbb;", "let x = " + repeat("a + ", 22) + "bbb;\n"},
      {"let x = " + repeat("a + ", 22) + "bbbb;", "let x = " + repeat("a + ", 21) + "a +\n    bbbb;\n"},
      {"fn g(aaaaaaaaaaaaaaaaaaaaa: Int, bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb: String, ccccccccccccccccccccccc: Int?) -> Int {}",
       "fn g(\n  aaaaaaaaaaaaaaaaaaaaa: Int,\n  bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb: String,\n"
       "  ccccccccccccccccccccccc: Int?\n) -> Int {}\n"},
      // Width counts code points: 48 two-byte letters fit where 96 bytes would.
      {"print(\"" + repeat("\xc3\xa9", 48) + "\", \"" + repeat("x", 38) + "\");",
       "print(\"" + repeat("\xc3\xa9", 48) + "\", \"" + repeat("x", 38) + "\");\n"},
      // Comments: after code on its line, or on lines of their own, in blocks
      // at their indentation; trailing blanks and CR go.
      {"f(); // done  \r\n", "f(); // done\n"},
      {"{\n// inside\nf();\n}", "{\n  // inside\n  f();\n}\n"},
      {"{ // after\n}", "{ // after\n}\n"},
      {"let x = 1 + // one\n2;", "let x = 1 + // one\n    2;\n"},
      {"f(1, // one\n2);", "f(\n  1, // one\n  2\n);\n"},
      {"f(1\n// last\n);", "f(\n  1\n  // last\n);\n"},
      {"fn f(\n// c\n) -> Int {}", "fn f(\n// c\n) -> Int {}\n"},
      // A comment breaks the groups that hold it of their own, not the calls
      // whose last argument holds it, which stay on their line when that
      // fits; one after a ")" breaks what holds the call.
      {"print(f(// c\n3, 4));", "print(f( // c\n  3,\n  4\n));\n"},
      {"f(1, g(2, // c\n3));", "f(1, g(\n  2, // c\n  3\n));\n"},
      {"f(1, g(2, // c\n3), 4);", "f(\n  1,\n  g(\n    2, // c\n    3\n  ),\n  4\n);\n"},
      {"print(x + // c\ny);", "print(x + // c\n    y);\n"},
      {"let z = x + f(a) // c\n+ y;", "let z = x + f(a) // c\n    + y;\n"},
      {"print(" + repeat("aaaaaaaaaa, ", 9) + "f(// c\n1));",
       "print(\n  " + repeat("aaaaaaaaaa,\n  ", 9) + "f( // c\n    1\n  )\n);\n"},
      {"// a\n\n\n// b\nf();", "// a\n\n// b\nf();\n"},
      {"f();\n// end", "f();\n// end\n"},
  };
  // Each case holds to the properties too: another layout of it, or its
  // output, formats the same.
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.in), c.out) << c.in;
    properties(c.in, c.in);
  }
}

// The comment-laden fixture in full.
TEST(Format, CommentsKeepTheirPlaces) {
  EXPECT_EQ(format(messy), R"(// header

fn f(
  a: Int, // the first
  b: String?
) -> Int { // after the brace
  let x = a + -5 * (2 + 3); // trailing
  let y: Int? = null;

  // own line
  if x > 3 && y == null {
    return -5;
  } else if !true {
    return -(5);
  }
  // between the branches
  else {
  }
  print(f(
    1, // one
    "two"
  ));
  let cond = aaaaaaaaaaaaaaaa && bbbbbbbbbbbbbbbbbbbbbbbbbb ||
      cccccccccccccccccccccccccccc && dddddddddddddddddddddddd;
  return x + // why
      // own
      y ?? 0;

  // at the end of f
}
{ // a block alone
}
{
  // nothing but a comment
}
let z = g(
  1
  // before the close
);
// tail
)");
  properties("messy", messy);
}

// Meaning, comments, idempotence and layout indifference on every program
// of the repository that parses.
TEST(Format, PropertiesOnRepositoryPrograms) {
  std::filesystem::path root = std::filesystem::path(VESK_TESTS_DIR).parent_path();
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"tests/golden", "examples", "bench"}) {
    for (auto& e : std::filesystem::recursive_directory_iterator(root / dir)) {
      if (e.path().extension() == ".vsk" && e.path().string().find("/out/") == std::string::npos) {
        files.push_back(e.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  int parsed = 0;
  for (const auto& p : files) {
    std::string text = slurp(p);
    if (outline(text).rfind("FAULT", 0) == 0) continue;
    parsed++;
    properties(p.string(), text);
  }
  EXPECT_GT(parsed, 100);
}

// A text that does not parse gets exactly the parser's diagnostic; one with a
// type fault is formatted.
TEST(Format, FaultsAreTheParsers) {
  const std::string cases[] = {
      "let 5 = 1;", "let x = 5", "fn f() {}", "{ fn g() -> Int {} }", "f(1,);", "(1 + 2",
      "let = 1;\n#", "x = 5; \"open", "let s = \"a\\qb\";", "\xff", "a ! b;", "if c {} else x;",
      // The walk sees a syntax fault before the lexical one, which wins.
      "let 5 = \"\n", "// fine\nlet x = 1 +;\n",
  };
  for (const std::string& text : cases) {
    std::optional<syntax::Diagnostic> want = parseFault(text), got;
    ASSERT_TRUE(want) << text;
    EXPECT_FALSE(formatted(text, got)) << text;
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->Error(), want->Error()) << text;
  }
  EXPECT_EQ(format("let x: Int =   \"s\";"), "let x: Int = \"s\";\n");
}

// The walk counts nesting as the parser does: at the bound it formats, one
// past it the parser's diagnostic comes back.
TEST(Format, NestingBoundAsTheParser) {
  struct Form {
    std::string name;
    std::function<std::string(size_t)> program;
    size_t most;
  };
  auto chain = [](const std::string& op, size_t n) {
    std::string s = "1";
    for (size_t i = 0; i < n; i++) s += op + "1";
    return s;
  };
  const Form forms[] = {
      {"top-level chain", [&](size_t n) { return chain(" + ", n) + ";"; }, 997},
      {"let chain", [&](size_t n) { return "let x = " + chain(" * ", n) + ";"; }, 997},
      {"chain in print", [&](size_t n) { return "print(" + chain(" - ", n) + ");"; }, 996},
      {"?? chain", [&](size_t n) { return "let x = " + chain(" ?? ", n) + ";"; }, 997},
      {"parentheses", [](size_t n) { return "let x = " + repeat("(", n) + "1" + repeat(")", n) + ";"; }, 998},
      {"prefix !", [](size_t n) { return "let x = " + repeat("!", n) + "true;"; }, 998},
      {"prefix -", [](size_t n) { return "let x = " + repeat("- ", n + 1) + "1;"; }, 998},
      {"calls", [](size_t n) { return "let x = " + repeat("f(", n) + "1" + repeat(")", n) + ";"; }, 998},
      {"blocks", [](size_t n) { return repeat("{", n) + repeat("}", n); }, 1000},
      {"else if", [](size_t n) { return "if true {}" + repeat(" else if true {}", n); }, 998},
  };
  for (const Form& f : forms) {
    for (size_t n : {f.most, f.most + 1}) {
      std::string text = f.program(n);
      std::optional<syntax::Diagnostic> want = parseFault(text), got;
      std::optional<std::string> out = formatted(text, got);
      EXPECT_EQ(bool(out), !want) << f.name << " " << n;
      if (want && got) {
        EXPECT_EQ(got->Error(), want->Error()) << f.name;
      }
      if (out) {
        EXPECT_EQ(outline(*out), outline(text)) << f.name;
      }
    }
  }
}

// Formatting lines formats the whole top-level units that touch them, their
// comments included, and leaves the rest of the text as it is.
TEST(Format, Lines) {
  const std::string text =
      "// about f\nfn f()->Int{return 1;} // after f\n\nlet  x=1;\n\n\n"
      "if x>0{\nprint( \"y\");\n}\n// the end\n";
  struct Case {
    uint32_t first, last;
    bool some;
    std::string replaced, with;
  };
  const Case cases[] = {
      {1, 1, true, "// about f\nfn f()->Int{return 1;} // after f",
       "// about f\nfn f() -> Int {\n  return 1;\n} // after f"},
      {4, 4, true, "let  x=1;", "let x = 1;"},
      {5, 6, false, "", ""},
      {8, 8, true, "if x>0{\nprint( \"y\");\n}", "if x > 0 {\n  print(\"y\");\n}"},
      {4, 9, true, "let  x=1;\n\n\nif x>0{\nprint( \"y\");\n}",
       "let x = 1;\n\nif x > 0 {\n  print(\"y\");\n}"},
      {10, 10, true, "// the end", "// the end"},
  };
  for (const Case& c : cases) {
    std::optional<syntax::Diagnostic> err;
    std::optional<fmt::Replacement> r = fmt::FormatLines("t.vsk", text, c.first, c.last, err);
    EXPECT_FALSE(err);
    ASSERT_EQ(bool(r), c.some) << c.first;
    if (!r) continue;
    EXPECT_EQ(text.substr(r->Start, r->End - r->Start), c.replaced) << c.first;
    EXPECT_EQ(r->Text, c.with) << c.first;
  }
  std::optional<syntax::Diagnostic> err;
  EXPECT_FALSE(fmt::FormatLines("t.vsk", "let x = ;", 1, 1, err));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error(), "t.vsk:1:9: syntax: expected expression, received ;");
}

// Diffs apply: walking the hunks over the old text gives the new one.
TEST(Format, DiffsApply) {
  auto apply = [](const std::string& before, const std::string& diff) {
    std::vector<std::string> old;
    std::istringstream in(before);
    for (std::string l; std::getline(in, l);) old.push_back(l);
    std::istringstream d(diff);
    std::string line, out;
    size_t at = 0;  // lines of old consumed
    std::getline(d, line);
    std::getline(d, line);
    while (std::getline(d, line)) {
      if (line.rfind("@@ -", 0) == 0) {
        size_t start = std::stoul(line.substr(4));
        size_t count = std::stoul(line.substr(line.find(',') + 1));
        size_t upto = count == 0 ? start : start - 1;
        while (at < upto) out += old[at++] + "\n";
      } else if (line[0] == ' ') {
        out += line.substr(1) + "\n";
        at++;
      } else if (line[0] == '-') {
        at++;
      } else if (line[0] == '+') {
        out += line.substr(1) + "\n";
      }
    }
    while (at < old.size()) out += old[at++] + "\n";
    return out;
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    std::string a, b;
    int n = int(rng() % 30);
    for (int i = 0; i < n; i++) {
      std::string l = std::to_string(rng() % 6) + "\n";
      if (rng() % 3) a += l;
      if (rng() % 3) b += l;
    }
    std::string d = fmt::Diff("f", a, b);
    if (a == b) {
      EXPECT_EQ(d, "");
      continue;
    }
    EXPECT_EQ(d.rfind("--- f.orig\n+++ f\n@@ -", 0), 0u) << d;
    EXPECT_EQ(apply(a, d), b) << a << "\n" << b << "\n" << d;
  }
  EXPECT_EQ(fmt::Diff("f", "a\nb\nc\nd\ne\nf\ng\nh\n", "a\nb\nc\nd\nE\nf\ng\nh\n"),
            "--- f.orig\n+++ f\n@@ -2,7 +2,7 @@\n b\n c\n d\n-e\n+E\n f\n g\n h\n");
  EXPECT_EQ(fmt::Diff("f", "x", "x\n"),
            "--- f.orig\n+++ f\n@@ -1,1 +1,1 @@\n-x\n\\ No newline at end of file\n+x\n");
}
