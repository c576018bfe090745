// Every function and the top level run as register code: each program here
// must print and fail exactly as stated, and exactly as it does when every
// call walks the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "check/checker.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "eval/listing.h"
#include "support/collect.h"
#include "support/walk.h"
#include "syntax/parser.h"

using namespace vesk;

namespace {

using test::Collect;

// Holds what one run leaves behind: the text it printed and its error text, empty when it ended
// well. The defaulted equality compares both members, so a single EXPECT_EQ of two runs covers
// output and failure together.
struct Ran {
  std::string out, err;
  bool operator==(const Ran&) const = default;
};

// Runs src on the machine, or on the reference walk of its tree.
Ran run(const std::string& src, bool registers, const std::string& file = "t.vsk") {
  // One diagnostic slot serves every stage. Parse and Check fill it when they return null, and the
  // result of the run is assigned over it afterwards, so at the end it speaks only for the last
  // stage reached.
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const syntax::Program> tree = syntax::Parse(file, src, diag);
  // A program that does not parse or check never runs: it comes back with empty output and the
  // diagnostic as its error. A typing slip in a case's source therefore shows up as a readable
  // mismatch in err. The dereference relies on Parse having set diag whenever it returns null.
  if (!tree) return {"", diag->Error()};
  std::shared_ptr<const check::Model> checked = check::Check(tree, diag);
  if (!checked) return {"", diag->Error()};
  // Both ways of running print into this object through a pointer, so it has to live until the
  // text is read below.
  Collect out;
  // The machine runs the code as vesk run makes it; the walk needs the tree.
  std::shared_ptr<const eval::Code> code =
      eval::Compile(checked, registers ? eval::Tree::Drop : eval::Tree::Keep);
  if (registers) {
    diag = eval::New(code, &out).Run();
  } else {
    diag = test::Walk(code, &out);
  }
  // Text printed before a fault is kept beside the error, which lets a case check how far the
  // program got. Calling f(1) and then f(0) in the discarded call case gives "7\n" together with
  // the division by zero.
  return {out.text, diag ? diag->Error() : ""};
}

// One program and the exact way it must end. The same expectation serves the machine and the tree
// walk, so nothing in a case may depend on which of the two runs it.
struct Case {
  // Streamed into each failed expectation, since the loop over the table has no other way to tell
  // which program went wrong.
  const char* name;
  const char* src;
  // Everything printed up to the end or the fault, with a newline after each print. Several
  // sources weight their terms so that a wrong digit points to one operation: c(1, 2) sums 1, 2,
  // 4, 8, 32 and 64 to 111, and the absent 16 is the false test a == 3.
  const char* out;
  // Empty for a program that ends well, otherwise file, line, column and message. The column,
  // counted from 1, is that of the operator or of the called name that faults: in "  return 1 /
  // n;" the slash stands at 12, and in "  return 1 + down(n - 1);" the call starts at 14.
  const char* err;
};

// Many cases sit on both sides of a limit. down(255) has 256 calls active at its deepest, counting
// n from 255 to 0, and passes; down(256) needs one more and faults. Tail calls count the same way:
// nest(100, 154) takes 101 calls of nest and 155 of down, 256 in all, while 155 goes over. In swap
// and mix the new arguments read the old parameters, so none may be overwritten too early: swap(1,
// 2, 3) must give 2001.
const Case cases[] = {
    {"recursion", R"(fn fib(n: Int) -> Int {
  if n < 2 {
    return n;
  }
  return fib(n - 1) + fib(n - 2);
}
fn gcd(a: Int, b: Int) -> Int {
  if b == 0 {
    return a;
  }
  return gcd(b, a % b);
}
print(fib(20));
print(gcd(1071, 462));
print(fib(fib(7)));
)",
     "6765\n21\n233\n", ""},
    {"every operator and operand form", R"(fn f(a: Int, b: Int) -> Int {
  let s = a + b + (3 + a) + (a + 3);
  let d = a - b - (3 - a) - (a - 3);
  let m = a * b * (3 * a) * (a * 3);
  let q = a / b + 300 / a + a / 3;
  let r = a % b + 300 % a + a % 7;
  return s * 1000000 + d * 10000 + m + q * 100 + r - -a;
}
print(f(17, 5));
print(f(-17, 5));
)",
     "62343618\n-40443596\n", ""},
    {"comparisons as values and branches", R"(fn c(a: Int, b: Int) -> Int {
  let t1 = a < b;
  let t2 = a <= b;
  let t3 = 3 > a;
  let t4 = 3 >= b;
  let t5 = a == 3;
  let t6 = b != 3;
  let t7 = !(a == b) == true;
  return k(t1) + 2 * k(t2) + 4 * k(t3) + 8 * k(t4) + 16 * k(t5) + 32 * k(t6) + 64 * k(t7);
}
fn k(b: Bool) -> Int {
  if b {
    return 1;
  }
  return 0;
}
fn branches(a: Int) -> Int {
  if 3 < a { return 1; }
  if 3 <= a { return 2; }
  if a > 1 { return 3; }
  if 1 >= a && a != 0 { return 4; }
  if a == 0 || a == -1 { return 5; }
  return 6;
}
print(c(1, 2));
print(c(3, 3));
print(c(4, 1));
print(branches(5));
print(branches(3));
print(branches(2));
print(branches(1));
print(branches(0));
print(branches(-1));
print(branches(-2));
)",
     "111\n26\n104\n1\n2\n3\n4\n5\n4\n4\n", ""},
    {"truth values", R"(fn odd(n: Int) -> Bool {
  if n == 0 {
    return false;
  }
  return even(n - 1);
}
fn even(n: Int) -> Bool {
  if n == 0 {
    return true;
  }
  return !odd(n - 1);
}
fn both(a: Bool, b: Bool) -> Bool {
  let x = a && b;
  let y = a || b;
  return x == y && (a != b || !a == !b);
}
print(even(10));
print(odd(7));
print(both(true, true));
print(both(true, false));
print(both(false, false));
)",
     "false\nfalse\ntrue\nfalse\ntrue\n", ""},
    {"short circuits skip a faulting operand", R"(fn safe(a: Int, b: Int) -> Bool {
  return b != 0 && a / b > 1 || b == 0;
}
fn guard(a: Int) -> Int {
  if a == 0 || 10 / a > 2 {
    return 1;
  }
  return 2;
}
print(safe(1, 0));
print(safe(9, 3));
print(guard(0));
print(guard(20));
)",
     "true\ntrue\n1\n2\n", ""},
    {"slots reused by sibling blocks", R"(fn f(n: Int) -> Int {
  let total = 0;
  if n > 0 {
    let a = n * 2;
    let b = a + 1;
    if b > 3 {
      return a + b;
    }
  } else {
    let c = n - 5;
    return c;
  }
  {
    let d = 100;
    return d + n;
  }
}
print(f(5));
print(f(1));
print(f(-1));
)",
     "21\n101\n-6\n", ""},
    {"a discarded call still runs and faults", R"(fn boom(n: Int) -> Int {
  return 1 / n;
}
fn f(n: Int) -> Int {
  boom(n);
  return 7;
}
print(f(1));
print(f(0));
)",
     "7\n", "t.vsk:2:12: runtime: division by zero"},
    {"instructions fused with the call or return after them", R"(fn id(n: Int) -> Int {
  return n;
}
fn calls(a: Int, b: Int) -> Int {
  return id(a + b) + id(a + 2) * 10 + id(a - b) * 100 + id(a - 2) * 1000 + id(a * b) * 10000 + id(a * 3) * 100000 + id(a) * 1000000 + id(7) * 10000000;
}
fn addRR(a: Int, b: Int) -> Int { return a + b; }
fn addRK(a: Int) -> Int { return a + 2; }
fn subRR(a: Int, b: Int) -> Int { return a - b; }
fn subRK(a: Int) -> Int { return a - 2; }
fn mulRR(a: Int, b: Int) -> Int { return a * b; }
fn mulRK(a: Int) -> Int { return a * 3; }
fn move(a: Int) -> Int {
  let y = a;
  return y;
}
fn loadK() -> Int { return 7; }
fn returns(a: Int, b: Int) -> Int {
  return addRR(a, b) + addRK(a) * 10 + subRR(a, b) * 100 + subRK(a) * 1000 + mulRR(a, b) * 10000 + mulRK(a) * 100000 + move(a) * 1000000 + loadK() * 10000000;
}
fn branches(a: Int, b: Int) -> Int {
  if a < b { return a; }
  if a <= b { return b; }
  if b > a { return a; }
  if b >= a { return b; }
  if a == b { return a; }
  if a < 3 { return b; }
  if a <= 4 { return a; }
  if a > 9 { return b; }
  if a >= 8 { return a; }
  if a == 5 { return b; }
  if a != 7 { return a; }
  return 100;
}
fn landing(a: Int, b: Int) -> Int {
  if a > b {
    let t = a - b;
  }
  return a;
}
print(calls(4, 1));
print(returns(4, 1));
print(branches(1, 2));
print(branches(2, 2));
print(branches(2, 1));
print(branches(4, 1));
print(branches(10, 1));
print(branches(8, 1));
print(branches(5, 1));
print(branches(6, 1));
print(branches(7, 1));
print(landing(1, 2));
print(landing(3, 2));
)",
     "75242365\n75242365\n1\n2\n1\n4\n1\n8\n1\n6\n100\n1\n3\n", ""},
    {"overflow at its own operator", R"(fn grow(n: Int, by: Int) -> Int {
  if by > 40 {
    return n;
  }
  return grow(n * 3, by + 1);
}
print(grow(1, 0));
)",
     "", "t.vsk:5:17: runtime: integer overflow"},
    {"negating the least integer", R"(fn neg(n: Int) -> Int {
  return -n;
}
print(neg(5));
print(neg(-9223372036854775807 - 1));
)",
     "-5\n", "t.vsk:2:10: runtime: integer overflow"},
    {"a divisor of -1 as a constant", R"(fn r(n: Int) -> Int {
  return n % -1 + n % 7 / -1;
}
fn q(n: Int) -> Int {
  return n / -1;
}
print(r(-9223372036854775807 - 1));
print(q(-9223372036854775807));
print(q(-9223372036854775807 - 1));
)",
     "1\n9223372036854775807\n", "t.vsk:5:12: runtime: integer overflow"},
    {"remainder by a zero constant", R"(fn r(n: Int) -> Int {
  return n % 0;
}
print(r(5));
)",
     "", "t.vsk:2:12: runtime: division by zero"},
    {"constant over a zero register", R"(fn r(n: Int) -> Int {
  return 7 / n;
}
print(r(7));
print(r(0));
)",
     "1\n", "t.vsk:2:12: runtime: division by zero"},
    {"the depth limit inside register code", R"(fn down(n: Int) -> Int {
  if n == 0 {
    return 0;
  }
  return 1 + down(n - 1);
}
print(down(255));
print(down(256));
)",
     "255\n", "t.vsk:5:14: runtime: call depth exceeds 256 active functions"},
    {"the depth limit across plain routines and others", R"(fn plain(n: Int) -> Int {
  return n + 1;
}
fn walk(n: Int, tag: String) -> Int {
  if n == 0 {
    return plain(0);
  }
  return walk(n - 1, tag);
}
print(walk(254, ""));
print(walk(255, ""));
)",
     "1\n", "t.vsk:6:12: runtime: call depth exceeds 256 active functions"},
    {"large frames far down grow the registers", R"(fn wide(n: Int) -> Int {
  let a = n + 1;
  let b = a + 1;
  let c = b + 1;
  let d = c + 1;
  let e = d + 1;
  let f = e + 1;
  let g = f + 1;
  let h = g + 1;
  let i = h + 1;
  let j = i + 1;
  let k = j + 1;
  let l = k + 1;
  let m = l + 1;
  let o = m + 1;
  let p = o + 1;
  let q = p + 1;
  let r = q + 1;
  let s = r + 1;
  if n == 0 {
    return s;
  }
  return wide(n - 1) + a + b + c + d + e + f + g + h + i + j + k + l + m + o + p + q + r + s - s;
}
print(wide(250));
)",
     "571643\n", ""},
    {"remainders and string constants in a function that holds strings", R"(fn label(i: Int, zero: Int) -> String {
  let s = "Fizz";
  if i % 15 == 0 { return "FizzBuzz"; }
  if 0 == i % 5 { return "Buzz"; }
  if i % 3 != 1 + 1 { return "x" + s; }
  if s != "Fizz" { return "never"; }
  if "Fizz" == s && s == "Fizz" && !("Buzz" == s) { return to_string(i % zero); }
  return s;
}
print(label(30, 1));
print(label(10, 1));
print(label(4, 1));
print(label(2, 1));
print(label(2, 0));
)",
     "FizzBuzz\nBuzz\nxFizz\n0\n", "t.vsk:7:72: runtime: division by zero"},
    // A call's result shares the binding's string, so it is copied, not
    // grown in place; a chain's own string grows.
    {"strings, nullable values, ?? and builtins", R"(fn id(s: String) -> String {
  return s;
}
fn pick(n: Int?) -> Int {
  return n ?? -1;
}
fn maybe(n: Int) -> String? {
  if n > 2 {
    return null;
  }
  return to_string(n);
}
fn shout(s: String?) -> String {
  if s != null {
    return s + "!";
  }
  return "nothing";
}
fn bump(n: Int?) -> Int? {
  if n != null {
    return n + 1;
  }
  return n;
}
fn show(s: String, b: Bool?) -> Void {
  print(s);
  print(b);
  if s == "stop" {
    return;
  }
  print(b ?? false);
}
let long = "a string longer than fourteen bytes";
let grown = id(long) + " and more";
let again = grown + "!";
print(long);
print(grown);
print(again);
print(pick(parse_int("42")) + pick(parse_int("x")));
print(maybe(1) ?? "none");
print(maybe(5) ?? "none");
print(shout(maybe(2)));
print(shout(maybe(3)));
print(bump(4));
print(bump(null));
print(bump(4) == 5);
print(null == bump(null));
show("go", true);
show("stop", null);
show("go", null);
)",
     "a string longer than fourteen bytes\na string longer than fourteen bytes and more\n"
     "a string longer than fourteen bytes and more!\n41\n1\nnone\n2!\nnothing\n5\nnull\n"
     "true\ntrue\ngo\ntrue\ntrue\nstop\nnull\ngo\nnull\nfalse\n", ""},
    {"a fault in a routine that holds strings", R"(fn ratio(label: String, a: Int, b: Int) -> String {
  let shown = label + ": ";
  return shown + to_string(a / b);
}
print(ratio("half", 10, 2));
print(ratio("none", 1, 0));
)",
     "half: 5\n", "t.vsk:3:30: runtime: division by zero"},
    {"the depth limit in routines that hold strings", R"(fn deep(s: String, n: Int) -> String {
  if n == 0 {
    return s;
  }
  return deep(s + "x", n - 1);
}
print(deep("", 255) == "");
print(deep("", 256));
)",
     "false\n", "t.vsk:5:10: runtime: call depth exceeds 256 active functions"},
    {"a callee's opening base case, answered at the call or not", R"(fn low(n: Int) -> Int {
  if n < 2 {
    return n;
  }
  return low(n - 1) + low(n - 2);
}
fn upto(n: Int) -> Int {
  if n <= 1 {
    return n;
  }
  return upto(n - 2) * 3 + 1;
}
fn edge(n: Int) -> Int {
  if n <= 9223372036854775807 {
    return n;
  }
  return edge(n - 1);
}
fn pair(a: Int, b: Int) -> Int {
  if a < 1 {
    return a;
  }
  return pair(a - 1, b + 1) + b;
}
fn other(a: Int, b: Int) -> Int {
  if b < 1 {
    return a;
  }
  return other(a + 2, b - 1);
}
fn up(n: Int) -> Int {
  if n < 0 {
    return n;
  }
  return up(n + 1);
}
print(low(15));
print(upto(9));
print(upto(8));
print(edge(5));
print(pair(4, 10));
print(other(1, 5));
print(up(9223372036854775805));
)",
     "610\n121\n40\n5\n46\n11\n", "t.vsk:35:15: runtime: integer overflow"},
    {"the depth limit holds for a call answered at the call", R"(fn down(n: Int) -> Int {
  if n < 1 {
    return n;
  }
  return down(n - 1) + 1;
}
print(down(255));
print(down(256));
)",
     "255\n", "t.vsk:5:10: runtime: call depth exceeds 256 active functions"},
    {"a remainder tested against zero branches on it, faulting as the remainder", R"(fn f(n: Int, d: Int) -> Int {
  if n % d == 0 {
    return 1;
  }
  if 0 != n % 3 {
    return 2;
  }
  if !(n % d != 0) || n % 5 == 0 {
    return 3;
  }
  return 4;
}
fn g(n: Int) -> Int {
  if n % -1 != 0 {
    return 1;
  }
  return 0;
}
print(f(12, 4));
print(f(13, 4));
print(f(-9223372036854775807 - 1, -1));
print(f(9, 2));
print(f(15, 2));
print(g(-9223372036854775807 - 1));
print(f(7, 0));
)",
     "1\n2\n1\n4\n3\n0\n", "t.vsk:2:8: runtime: division by zero"},
    {"a call of itself in tail position runs again, counting to the depth limit", R"(fn sum(n: Int, acc: Int) -> Int {
  if n == 0 {
    return acc;
  }
  return sum(n - 1, acc + n);
}
fn swap(a: Int, b: Int, k: Int) -> Int {
  if k == 0 {
    return a * 1000 + b;
  }
  return swap(b, a, k - 1);
}
fn mix(a: Int, b: Int, k: Int) -> Int {
  if k == 0 {
    return a - b;
  }
  return mix((a + b) * 2 - a, a % 7 + b, k - 1);
}
fn square(a: Int, k: Int) -> Int {
  if k == 0 {
    return a;
  }
  return square((a - 1) * a, k - 1);
}
fn down(n: Int) -> Int {
  if n < 1 {
    return n;
  }
  return down(n - 1);
}
fn nest(d: Int, n: Int) -> Int {
  if d == 0 {
    return down(n);
  }
  return nest(d - 1, n) + 0;
}
print(sum(255, 0));
print(swap(1, 2, 3));
print(mix(5, 3, 4));
print(square(3, 2));
print(nest(100, 154) + 0);
print(nest(100, 155) + 0);
)",
     "32640\n2001\n67\n30\n0\n", "t.vsk:29:10: runtime: call depth exceeds 256 active functions"},
    {"an argument worked out in its parameter faults there", R"(fn grow(n: Int, acc: Int) -> Int {
  if n == 0 {
    return acc;
  }
  return grow(n - 1, acc * 3);
}
print(grow(3, 1));
print(grow(50, 1));
)",
     "27\n", "t.vsk:5:26: runtime: integer overflow"},
    {"calls in the arguments of a tail call count with it", R"(fn deep(m: Int) -> Int {
  if m == 0 {
    return 1;
  }
  return deep(m - 1) + 0;
}
fn walk(n: Int, acc: Int) -> Int {
  if n == 0 {
    return acc;
  }
  return walk(n - 1, acc + deep(60));
}
print(walk(150, 0));
print(walk(200, 0));
)",
     "150\n", "t.vsk:5:10: runtime: call depth exceeds 256 active functions"},
};

// Checks the machine against the stated text first and the tree walk against the machine second. A
// mistake shared by both paths is thus caught by the table, and a difference between them by the
// last comparison.
TEST(Registers, ProgramsEndAsStatedOnBothPaths) {
  for (const Case& c : cases) {
    // The expectations below do not stop the loop, so one failing program does not hide the
    // results of those after it.
    Ran machine = run(c.src, true);
    EXPECT_EQ(machine.out, c.out) << c.name;
    EXPECT_EQ(machine.err, c.err) << c.name;
    // Compares output and error at once. The walk is held to what the machine did, so when a
    // stated text is wrong but both paths agree, only the two checks above fail.
    EXPECT_EQ(run(c.src, false), machine) << c.name << ": walking the tree ends otherwise";
  }
}

// The code is the same whether its tree is made a function at a time and
// let go, as run and serve make it, or made whole and kept.
TEST(Registers, CodeIsTheSameWithTheTreeKeptOrNot) {
  for (const Case& c : cases) {
    std::optional<syntax::Diagnostic> diag;
    std::shared_ptr<const syntax::Program> tree = syntax::Parse("t.vsk", c.src, diag);
    // Check is called only with a tree, so a failed parse and a failed check both end up as a null
    // model.
    std::shared_ptr<const check::Model> checked = tree ? check::Check(tree, diag) : nullptr;
    // Without a model there is no code to compare. Such a case is not lost, because the test above
    // runs it too and gets its diagnostic as the error.
    if (!checked) continue;
    // Compares the printed listings, so a difference shows as text. It covers what a listing
    // spells out, such as instructions, operands, source lines and register counts. Both
    // compilations start from the same model.
    EXPECT_EQ(eval::Listing(*eval::Compile(checked)),
              eval::Listing(*eval::Compile(checked, eval::Tree::Keep)))
        << c.name;
  }
}

// A function of Ints is plain only where all it calls is: a builtin three
// calls away makes the whole chain take Values, whichever order they are
// declared in.
TEST(Registers, PlainOnlyWhereEveryCalleeIs) {
  std::optional<syntax::Diagnostic> diag;
  // h calls f and f calls g, each declared after its caller, and g calls print. Whether h is plain
  // can therefore not be settled by looking at h alone or by one pass in declaration order. k and
  // m form a second chain without a builtin, which must stay plain although it shares the program
  // with the first.
  auto tree = syntax::Parse("t.vsk", R"(fn h(n: Int) -> Int {
  return f(n) + 1;
}
fn f(n: Int) -> Int {
  return g(n) * 2;
}
fn g(n: Int) -> Int {
  print(n);
  return n;
}
fn k(n: Int) -> Int {
  return m(n - 1);
}
fn m(n: Int) -> Int {
  return n;
}
print(h(1) + k(2));
)", diag);
  auto checked = check::Check(tree, diag);
  // Stops the test here, because the loop below has nothing to compile without a model.
  ASSERT_TRUE(checked);
  // The answer must not depend on whether the tree is dropped or kept, so both ways of compiling
  // are held to the same heads.
  for (eval::Tree t : {eval::Tree::Drop, eval::Tree::Keep}) {
    std::string heads;
    std::istringstream listing(eval::Listing(*eval::Compile(checked, t)));
    for (std::string line; std::getline(listing, line);) {
      // Keeps only the head line of each function, cut before the colon, so register and
      // instruction counts do not matter here. Searching backwards from position 0 is a test for a
      // prefix: "fn k (plain): 1 param" gives "fn k (plain)", while indented instructions and the
      // "top level" line are passed over.
      if (line.rfind("fn ", 0) == 0) heads += line.substr(0, line.find(':')) + "\n";
    }
    // The heads come in declaration order. Only k and m carry the mark; g loses it through print,
    // f through g, and h through f.
    EXPECT_EQ(heads, "fn h\nfn f\nfn g\nfn k (plain)\nfn m (plain)\n");
  }
}

// A wide frame nested deep, beside a caller and a narrow neighbour: the
// machine reserves room for any width before it runs.
TEST(Registers, WideFramesNestDeep) {
  std::string src = "fn wide(n: Int) -> Int {\n";
  // Declares 300 locals, v0 to v299, where v followed by i holds n + i. They give wide a frame far
  // larger than any in the table.
  for (int i = 0; i < 300; i++) {
    src += "  let v" + std::to_string(i) + " = n + " + std::to_string(i) + ";\n";
  }
  // Every level above the last adds v299 - v298, which is 1, and the last returns 299. A local
  // overwritten by a neighbouring frame would upset that sum. outer runs wide and then narrow from
  // the same frame, so narrow reuses the depth that wide has just left.
  src += R"(  if n == 0 {
    return v299;
  }
  return wide(n - 1) + v299 - v298;
}
fn outer(n: Int) -> Int {
  return wide(n) + narrow(n);
}
fn narrow(n: Int) -> Int {
  if n == 0 {
    return 0;
  }
  return narrow(n - 1) + 2;
}
print(outer(250));
print(narrow(255));
)";
  Ran machine = run(src, true);
  // wide(250) is 299 + 250 = 549 and narrow(250) is 2 * 250 = 500, together 1049. narrow(255)
  // gives 510 and has 256 calls active at its deepest, right at the depth limit.
  EXPECT_EQ(machine.out, "1049\n510\n");
  EXPECT_EQ(machine.err, "");
  EXPECT_EQ(run(src, false), machine);
}

// The listing names each instruction from the table and spells its operands
// as its form says: fused forms, jump targets, constants and callees.
TEST(Registers, ListingShowsEachInstructionInItsForm) {
  std::optional<syntax::Diagnostic> diag;
  // Small sources chosen to bring out different forms: fib for a fused base case and calls, low
  // for a constant on the left and a short circuit, greet for strings, a null default, boxing and
  // a builtin. The program is only compiled here, not run.
  auto tree = syntax::Parse("t.vsk", R"(fn fib(n: Int) -> Int {
  if n < 2 {
    return n;
  }
  return fib(n - 1) + fib(n - 2);
}
fn low(a: Int, b: Int) -> Bool {
  return 7 - a < b && !(a == b);
}
fn greet(name: String?, times: Int) -> String {
  let who = name ?? "you";
  return "hi " + who + "!" + to_string(times + fib(times));
}
print(greet(null, 3) == "hi you!5");
)", diag);
  auto checked = check::Check(tree, diag);
  ASSERT_TRUE(checked);
  // Each row holds the instruction's index, its source line or "-" where it has none, its name and
  // its operands. A jump target is an index: in fib, "r0 2 -> 2" goes to instruction 2 when n is
  // at least 2. The instruction after a fused one stays listed, so Return still stands at 1.
  // Parameters are numbered by position across both register kinds, which makes name v0 and times
  // r1 in greet. The text must match to the space, so changing register choice, fusing or layout
  // means updating it.
  EXPECT_EQ(eval::Listing(*eval::Compile(checked)), R"(fn fib (plain): 1 param, 4 r registers, 0 v registers, 10 instructions
     0 [2]    JGeRKReturn    r0 2 -> 2
     1 [3]    Return         r0
     2 [5]    SubRKCallBase  r2 r0 1
     3 [5]    Call           r1 r2 fib
     4 [5]    SubRKCallBase  r3 r0 2
     5 [5]    Call           r2 r3 fib
     6 [5]    AddRRReturn    r1 r1 r2
     7 [5]    Return         r1
     8 [-]    LoadKReturn    r1 0
     9 [-]    Return         r1
fn low (plain): 2 params, 4 r registers, 0 v registers, 8 instructions
     0 [8]    SubKR          r3 7 r0
     1 [8]    LtRR           r2 r3 r1
     2 [8]    JumpIfNot      r2 -> 5
     3 [8]    EqRR           r3 r0 r1
     4 [8]    Not            r2 r3
     5 [8]    Return         r2
     6 [-]    LoadKReturn    r2 0
     7 [-]    Return         r2
fn greet: 2 params, 5 r registers, 6 v registers, 16 instructions
     0 [11]   MoveV          v2 v0
     1 [11]   JNotNull       v2 -> 3
     2 [11]   LoadS          v2 "you"
     3 [12]   LoadS          v3 "hi "
     4 [12]   Append         v3 v3 v2
     5 [12]   LoadS          v4 "!"
     6 [12]   Append         v3 v3 v4
     7 [12]   MoveCallBase   r4 r1
     8 [12]   Call           r3 r4 fib
     9 [12]   AddRR          r2 r1 r3
    10 [12]   BoxInt         v5 r2
    11 [12]   Builtin        v4 to_string v5 1
    12 [12]   Append         v3 v3 v4
    13 [12]   ReturnV        v3
    14 [-]    LoadNull       v3
    15 [-]    ReturnV        v3
top level: 3 r registers, 4 v registers, 9 instructions
     0 [14]   LoadNull       v3
     1 [14]   LoadK          r2 3
     2 [14]   CallV          v2 r1 v3 greet
     3 [14]   LoadS          v3 "hi you!5"
     4 [14]   EqV            r0 v2 v3
     5 [14]   BoxBool        v1 r0
     6 [14]   Builtin        v0 print v1 1
     7 [-]    LoadVoid       v0
     8 [-]    ReturnV        v0
)");
}

// Reads a file whole, in binary so that line ends stay as stored. A file that cannot be opened
// reads as an empty string, which is also what a run without output or without an error is
// compared with.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The golden programs that run, once more on the reference walk: it must
// agree with them, deepest programs included, to stand as the reference.
TEST(Registers, GoldenRunsAlsoEndAsStatedOnTheTree) {
  // Counts the programs really compared, so that the test cannot pass by finding none or skipping
  // all.
  int ran = 0;
  for (const char* group : {"limits", "runtime"}) {
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(VESK_TESTS_DIR) / "golden" / group)) {
      const std::filesystem::path& p = entry.path();
      // The expected .stdout and .stderr files lie in the same directory as the programs and are
      // passed over here.
      if (p.extension() != ".vsk") continue;
      std::filesystem::path stem = p;
      // Drops the extension but keeps the directory, so sum.vsk leads to sum.stdout and sum.stderr
      // beside it.
      stem.replace_extension();
      Ran got;
      try {
        // Passes the bare file name rather than the full path, since the name appears in error
        // messages and the stored text must not depend on where the tests lie. The false selects
        // the tree walk.
        got = run(slurp(p), false, p.filename().string());
      } catch (const test::TooDeep&) {
        continue;  // only where a sanitizer bounds the walk's stack
      }
      // The diagnostic has no line end of its own while the stored error text ends in one. A clean
      // run stays empty, without a stray newline.
      std::string err = got.err.empty() ? "" : got.err + "\n";
      EXPECT_EQ(got.out, slurp(stem.string() + ".stdout")) << p;
      EXPECT_EQ(err, slurp(stem.string() + ".stderr")) << p;
      ran++;
    }
  }
  EXPECT_GT(ran, 0);
}

}  // namespace
