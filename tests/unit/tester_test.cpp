// vesk-test end to end: test functions, request cases, the case format's
// errors and the exit statuses, each as exact output of the binary.
#include <stdlib.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace vesk::test {
namespace {

// A fresh folder holding files; vesk-test runs inside it, so that output
// names them as written.
class Folder {
 public:
  // Each stream is a temporary that closes at the end of its own statement, so the file is
  // complete on disk before run() can start the binary. Binary mode keeps every byte as given,
  // which matters because the expected messages count lines and columns.
  explicit Folder(std::vector<std::pair<std::string, std::string>> files) {
    dir = TempFolder("vesk-test-");
    for (auto& [name, text] : files) std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
  // Relative names in args resolve against dir, so messages read t.vsk:10 rather than a temporary
  // path that changes per run. One Folder can serve several runs, as the tests below do with
  // different flags.
  Outcome run(const std::vector<std::string>& args) const {
    return RunBinary(VESK_TEST_BINARY, args, dir);
  }
  std::string dir;
};

const std::string tests = R"(fn add(a: Int, b: Int) -> Int {
  return a + b;
}

fn test_add() -> Bool {
  print("not shown");
  return add(2, 3) == 5;
}

fn test_wrong() -> Bool {
  print("two and two");
  print("make");
  return add(2, 2) == 5;
}

fn test_fault() -> Bool {
  return add(9223372036854775807, 1) > 0;
}

fn test_deep() -> Bool {
  return test_deep();
}

print("top level");
let never = 1 / 0;
)";

// Passing tests are quiet, failing ones show what they printed and why, in
// source order; the top level never runs.
TEST(VeskTest, TestFunctions) {
  Folder f({{"t.vsk", tests}});
  Outcome o = f.run({"t.vsk"});
  // A fault is placed where it happens, not at the test that led to it: test_fault calls add, and
  // the overflow of the largest 64-bit integer plus 1 is reported at 2:12, the plus sign inside
  // add. The heading still gives the test's own line, 16.
  EXPECT_EQ(o.out,
            "--- FAIL: test_wrong (t.vsk:10)\n"
            "    two and two\n"
            "    make\n"
            "    returned false\n"
            "--- FAIL: test_fault (t.vsk:16)\n"
            "    t.vsk:2:12: runtime: integer overflow\n"
            "--- FAIL: test_deep (t.vsk:20)\n"
            "    t.vsk:21:10: runtime: call depth exceeds 256 active functions\n"
            "1 passed, 3 failed\n");
  // Faults inside tests belong to the report on standard output, so standard error stays empty
  // even though the status is 1.
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 1);

  // -v shows the passing ones too, with their output; -run picks by name.
  o = f.run({"-v", "t.vsk", "-run", "add|wrong"});
  // The pattern is unanchored, so add matches inside test_add. Tests left out by -run are not
  // counted at all: the total is two, not four. The flag is also accepted after the file name.
  EXPECT_EQ(o.out,
            "--- PASS: test_add\n"
            "    not shown\n"
            "--- FAIL: test_wrong (t.vsk:10)\n"
            "    two and two\n"
            "    make\n"
            "    returned false\n"
            "1 passed, 1 failed\n");
  o = f.run({"-run", "^test_add$", "t.vsk"});
  EXPECT_EQ(o.out, "1 passed, 0 failed\n");
  EXPECT_EQ(o.status, 0);
  // Each test has an interpreter of its own: a fault leaves the next intact.
  o = f.run({"-run=deep|add", "t.vsk"});
  // Takes just the last line: the search starts before the final newline, finds the newline ending
  // the previous line, and steps one past it. With a single line rfind returns npos, and npos + 1
  // wraps to 0, which yields the whole output.
  EXPECT_EQ(o.out.substr(o.out.rfind('\n', o.out.size() - 2) + 1), "1 passed, 1 failed\n");
}

// A test's signature is checked with the file; a faulty file runs nothing.
TEST(VeskTest, FaultyFiles) {
  struct Case {
    std::string program, err;
  };
  // The column follows the function's name, not the fn keyword: the second case has two spaces
  // after fn, so its name is at column 5 instead of 4. The other rows show that Bool? does not
  // count as Bool, and that the bare prefix test_ already makes a function a test.
  const Case cases[] = {
      {"fn test_x(n: Int) -> Bool {\n  return true;\n}\n",
       "p.vsk:1:4: type: test function test_x must take no parameters and return Bool\n"},
      {"fn test_ok() -> Bool {\n  return true;\n}\n\nfn  test_int() -> Int {\n  return 1;\n}\n",
       "p.vsk:5:5: type: test function test_int must take no parameters and return Bool\n"},
      {"fn test_() -> Bool? {\n  return null;\n}\n",
       "p.vsk:1:4: type: test function test_ must take no parameters and return Bool\n"},
      {"fn test_a() -> Bool {\n  return 1;\n}\n",
       "p.vsk:2:3: type: expected Bool, received Int\n"},
      {"let x = ;\n", "p.vsk:1:9: syntax: expected expression, received ;\n"},
  };
  for (const Case& c : cases) {
    Folder f({{"p.vsk", c.program}});
    Outcome o = f.run({"p.vsk"});
    EXPECT_EQ(o.err, c.err) << c.program;
    // Not even the summary line is printed, and test_ok in the second case is valid but still does
    // not run.
    EXPECT_EQ(o.out, "") << c.program;
    EXPECT_EQ(o.status, 1) << c.program;
  }
  // Names that only look like tests are plain functions.
  const std::string lookalikes =
      "fn testx(n: Int) -> Int {\n  return n;\n}\n\nfn tests_(n: Int) -> Int {\n  return n;\n}\n";
  // Both functions take a parameter and return Int, which would be refused in a test, so a clean
  // exit shows that neither was taken for one. A file without tests succeeds with zero counts.
  Folder f({{"p.vsk", lookalikes}});
  Outcome o = f.run({"p.vsk"});
  EXPECT_EQ(o.out, "0 passed, 0 failed\n");
  EXPECT_EQ(o.status, 0);
}

const std::string server = R"(fn handle(request: Request) -> Response {
  let p = path(request);
  print("serving " + p);
  if p == "/json" {
    return json(query(request, "v"));
  }
  if p == "/div" {
    return json(10 / (parse_int(query(request, "by") ?? "") ?? 0));
  }
  return text(method(request) + " " + p + "\n" + (query(request, "q") ?? "-") + "\n");
}

fn test_ok() -> Bool {
  return true;
}
)";

// Backslashes here reach the case parser untouched, since this is a raw string. In the last case v
// decodes to an airplane sign, #, a backslash and a backtick; JSON doubles the backslash, so the
// case writes four to expect two, and escapes the backtick so that it does not close the body. A
// fenced body includes its final line end, while a one-line body has one only if it ends in \n.
// The POST URL has no path and is served as /.
const std::string passing = R"(# Each passes.
GET {{host}}/json?v=a%20b
HTTP 200
Content-Type: application/json; charset=utf-8
x-content-type-options: nosniff
`"a b"`

GET http://example.com:8080/caf%C3%A9?q=%E2%9C%88 # a comment
Accept: */*
HTTP/1.1 200
```
GET /café
✈
```

POST http://h?q=1
HTTP *
`POST /\n1\n`

# The server's own answers: a query that is not UTF-8, a fault.
GET {{url}}/json?v=%C3
HTTP 400

GET {{url}}/div?by=0
HTTP 500
`Internal Server Error`

HEAD {{host}}/x
HTTP 200
``

GET {{host}}/json?v=%E2%9C%88%23%5C%60
HTTP 200
`"\u{2708}#\\\\\`"`
)";

// Cases pass through the server's own code: escapes decoded, UTF-8 checked,
// faults answered 500, HEAD without a body.
TEST(VeskTest, CasesPassing) {
  // Eight is the seven cases plus test_ok from the served program.
  Folder f({{"s.vsk", server}, {"ok.hurl", passing}});
  Outcome o = f.run({"s.vsk", "ok.hurl"});
  EXPECT_EQ(o.out, "8 passed, 0 failed\n") << o.err;
  EXPECT_EQ(o.status, 0);
}

const std::string failing = R"(GET {{host}}/json?v=1
HTTP 201

GET {{host}}/json?v=1
Content-Type: application/json
X-Missing: here

GET {{host}}/?q=one
HTTP 200
```
GET /
two
three
```

GET {{host}}/?q=one
HTTP 200
`GET /\none`

GET {{host}}/div?by=0
HTTP 200
`0`
)";

// Each way to fail is reported with what was expected and what came, the
// first differing line of a body marked; the program's output and log show.
TEST(VeskTest, CasesFailing) {
  // Status and headers on one case, with its request ending the headers: the
  // second entry is missing its status line, which the parser reports.
  Folder bad({{"s.vsk", server}, {"c.hurl", failing}});
  // One malformed entry refuses the whole file, including the complete entry before it.
  Outcome o = bad.run({"s.vsk", "c.hurl"});
  EXPECT_EQ(o.err, "c.hurl:8: expected a header NAME: VALUE or the status line HTTP STATUS\n");
  EXPECT_EQ(o.status, 1);

  std::string cases = failing;
  // A replacement of length 0 is an insertion. The new status line turns the two headers below it
  // from request headers into expected response headers, and moves every later entry down one
  // line: 8, 16 and 20 become 9, 17 and 21.
  cases.replace(cases.find("Content-Type: application/json\n"), 0, "HTTP 200\n");
  Folder f({{"s.vsk", server}, {"c.hurl", cases}});
  o = f.run({"s.vsk", "c.hurl"});
  EXPECT_EQ(o.out,
            "--- FAIL: c.hurl:1 (c.hurl:1)\n"
            "    serving /json\n"
            "    status: expected 201, got 200\n"
            "--- FAIL: c.hurl:4 (c.hurl:4)\n"
            "    serving /json\n"
            "    header Content-Type: expected \"application/json\", got \"application/json; "
            "charset=utf-8\"\n"
            "    header X-Missing: expected \"here\", got none\n"
            "--- FAIL: c.hurl:9 (c.hurl:9)\n"
            "    serving /\n"
            "    body differs at line 2\n"
            "    expected:\n"
            "      GET /\n"
            "    > two\n"
            "      three\n"
            "    got:\n"
            "      GET /\n"
            "    > one\n"
            "--- FAIL: c.hurl:17 (c.hurl:17)\n"
            "    serving /\n"
            "    body differs at line 2\n"
            "    expected:\n"
            "      GET /\n"
            "    > one (no line end)\n"
            "    got:\n"
            "      GET /\n"
            "    > one\n"
            "--- FAIL: c.hurl:21 (c.hurl:21)\n"
            "    serving /div\n"
            "    s.vsk:8:20: runtime: division by zero\n"
            "    status: expected 200, got 500\n"
            "    body differs at line 1\n"
            "    expected:\n"
            "    > 0\n"
            "    got:\n"
            "    > Internal Server Error\n"
            "1 passed, 5 failed\n");
  EXPECT_EQ(o.status, 1);
  // A case is named by its file and line; tests and cases run together.
  o = f.run({"-v", "-run", "c.hurl:1$|test_ok", "s.vsk", "c.hurl"});
  // Without the $ the pattern would also select c.hurl:17.
  EXPECT_EQ(o.out,
            "--- PASS: test_ok\n"
            "--- FAIL: c.hurl:1 (c.hurl:1)\n"
            "    serving /json\n"
            "    status: expected 201, got 200\n"
            "1 passed, 1 failed\n");
}

// Every construct outside the subset is refused with its file and line, and
// nothing runs.
TEST(VeskTest, CaseFormatErrors) {
  // err starts at the line number; the loop adds the file name before it and the newline after it.
  struct Case {
    std::string text, err;
  };
  const Case cases[] = {
      {"get http://h/\nHTTP 200\n", "1: expected a request line: METHOD URL"},
      {"GET\nHTTP 200\n", "1: expected a request line: METHOD URL"},
      {"\n# c\nGET /path\nHTTP 200\n",
       "3: expected a URL with a scheme and host, or a {{variable}} for them"},
      {"GET ftp://h/\nHTTP 200\n",
       "1: expected a URL with a scheme and host, or a {{variable}} for them"},
      {"GET http:///x\nHTTP 200\n",
       "1: expected a URL with a scheme and host, or a {{variable}} for them"},
      {"GET {{host}}x\nHTTP 200\n",
       "1: expected a URL with a scheme and host, or a {{variable}} for them"},
      {"GET {{}}/\nHTTP 200\n", "1: expected {{NAME}} for the URL's scheme and host"},
      {"GET {{host/\nHTTP 200\n", "1: expected {{NAME}} for the URL's scheme and host"},
      {"GET {{host}}/{{id}}\nHTTP 200\n",
       "1: a {{variable}} may stand only for the URL's scheme and host"},
      {"GET http://h/ extra\nHTTP 200\n", "1: expected the end of the line after the URL"},
      {"GET http://h/\nX: {{token}}\nHTTP 200\n",
       "2: a {{variable}} may stand only for the URL's scheme and host"},
      {"GET http://h/\nX: a\\nb\nHTTP 200\n", "2: a header's value may not hold a line break"},
      {"GET http://h/\nX: \\q\nHTTP 200\n", "2: unknown escape \\q"},
      {"GET http://h/\nX: \\u{D800}\nHTTP 200\n",
       "2: expected \\u{HEX} naming a Unicode scalar value"},
      {"GET http://h/\nX: \\u{41\nHTTP 200\n",
       "2: expected \\u{HEX} naming a Unicode scalar value"},
      {"GET http://h/\n[QueryStringParams]\na: 1\nHTTP 200\n",
       "2: [QueryStringParams] is not supported"},
      {"POST http://h/\n{\"a\": 1}\nHTTP 200\n", "2: request bodies are not supported"},
      {"POST http://h/\n`text`\nHTTP 200\n", "2: request bodies are not supported"},
      {"GET http://h/\nnot a header\n", "2: expected a header NAME: VALUE or the status line HTTP STATUS"},
      {"GET http://h/\n\n# no response\n", "1: the request has no response section: HTTP STATUS"},
      {"GET http://h/\nHTTP/2 200\n", "2: HTTP/2 is not supported; write HTTP or HTTP/1.1"},
      {"GET http://h/\nHTTP/1.0 200\n", "2: HTTP/1.0 is not supported; write HTTP or HTTP/1.1"},
      {"GET http://h/\nHTTP 2000\n", "2: expected a status code or * after HTTP"},
      {"GET http://h/\nHTTP 600\n", "2: expected a status code or * after HTTP"},
      {"GET http://h/\nHTTP\n", "2: expected a status code or * after HTTP"},
      {"GET http://h/\nHTTP 200 OK\n", "2: expected the end of the line after the status"},
      {"GET http://h/\nHTTP 200\n[Asserts]\njsonpath \"$.a\" == 1\n", "3: [Asserts] is not supported"},
      {"GET http://h/\nHTTP 200\n\n[Captures]\n", "4: [Captures] is not supported"},
      {"GET http://h/\nHTTP 200\n{\"a\": 1}\n", "3: only `one line` and ``` bodies are supported"},
      {"GET http://h/\nHTTP 200\nbase64,AAAA;\n", "3: only `one line` and ``` bodies are supported"},
      {"GET http://h/\nHTTP 200\n```json\n{}\n```\n",
       "3: only `one line` and ``` bodies are supported"},
      {"GET http://h/\nHTTP 200\n```\nnever closed\n", "3: unterminated ``` body"},
      {"GET http://h/\nHTTP 200\n`open\n", "3: unterminated `...` body"},
      {"GET http://h/\nHTTP 200\n`a` b\n", "3: expected the end of the line after the body"},
      {"GET http://h/\nHTTP 200\n`a\\`\n", "3: unterminated `...` body"},
      {"GET http://h/\nHTTP 200\n`a\\\n", "3: a backslash at the end of the line"},
      // After the body the entry is over: a header there starts nothing.
      {"GET http://h/\nHTTP 200\n`a`\nX: 1\n", "4: expected a request line: METHOD URL"},
  };
  for (const Case& c : cases) {
    Folder f({{"s.vsk", server}, {"c.hurl", c.text}});
    Outcome o = f.run({"s.vsk", "c.hurl"});
    EXPECT_EQ(o.err, "c.hurl:" + c.err + "\n") << c.text;
    // The served program holds a valid test_ok, so empty output shows that a bad case file also
    // keeps the program's tests from running.
    EXPECT_EQ(o.out, "") << c.text;
    EXPECT_EQ(o.status, 1) << c.text;
  }
}

// The command line: 2 when malformed, 1 when a file cannot be read or the
// program cannot serve the cases, 0 when everything selected passes.
TEST(VeskTest, CommandLine) {
  const std::string usage = "usage: vesk-test [-v] [-run REGEXP] FILE [CASES.hurl ...]\n";
  // script.vsk has a passing test but no handle function, so it is accepted alone and refused once
  // a case file is given.
  Folder f({{"s.vsk", server},
            {"script.vsk", "fn test_a() -> Bool {\n  return true;\n}\n\nprint(\"x\");\n"},
            {"ok.hurl", passing}});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Usage errors print the specific message first, then the usage text, both on standard error; -h
  // is treated the same way and returns 2. Only -run takes a value after an equals sign, so -v=1
  // is an unknown flag. A pattern that selects nothing still succeeds, and -- ends the flags.
  const Case cases[] = {
      {{}, 2, "", usage},
      {{"-v"}, 2, "", usage},
      {{"-h"}, 2, "", usage},
      {{"-x", "s.vsk"}, 2, "", "flag provided but not defined: -x\n" + usage},
      {{"s.vsk", "-run"}, 2, "", "flag needs an argument: -run\n" + usage},
      {{"-v=1", "s.vsk"}, 2, "", "flag provided but not defined: -v=1\n" + usage},
      {{"missing.vsk"}, 1, "", "open missing.vsk: No such file or directory\n"},
      {{"s.vsk", "missing.hurl"}, 1, "", "open missing.hurl: No such file or directory\n"},
      {{"script.vsk", "ok.hurl"}, 1, "",
       "script.vsk:1:1: type: serve requires fn handle(request: Request) -> Response\n"},
      {{"script.vsk"}, 0, "1 passed, 0 failed\n", ""},
      {{"-run", "nothing", "s.vsk", "ok.hurl"}, 0, "0 passed, 0 failed\n", ""},
      {{"--", "s.vsk", "ok.hurl"}, 0, "8 passed, 0 failed\n", ""},
  };
  for (const Case& c : cases) {
    Outcome o = f.run(c.args);
    std::string shown;
    // Brackets keep argument boundaries visible in a failure message.
    for (auto& a : c.args) shown += "[" + a + "] ";
    EXPECT_EQ(o.status, c.status) << shown;
    EXPECT_EQ(o.out, c.out) << shown;
    EXPECT_EQ(o.err, c.err) << shown;
  }
  Outcome o = f.run({"-run", "(", "s.vsk"});
  EXPECT_EQ(o.status, 2);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the explanation after it open.
  EXPECT_EQ(o.err.rfind("invalid -run regexp (: ", 0), 0u) << o.err;
}

}  // namespace
}  // namespace vesk::test
