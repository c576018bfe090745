// Checked arithmetic, JSON escaping, integer parsing, value text forms and
// the stack's bound.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "eval/arithmetic.h"
#include "eval/builtins.h"
#include "eval/value.h"
#include "host/stack.h"
#include "support/arithmetic.h"
#include "support/process.h"

using namespace vesk;
using eval::MAX;
using eval::MIN;
using syntax::Op;

namespace {

struct ArithCase {
  Op op;
  int64_t a, b;
  std::optional<int64_t> want;  // nothing: the fault below
  const char* fault;
};

TEST(Arithmetic, Table) {
  const ArithCase cases[] = {
      {Op::Add, MAX, 1, {}, "integer overflow"},
      {Op::Add, MAX, 0, MAX, ""},
      {Op::Add, MIN, -1, {}, "integer overflow"},
      {Op::Add, MAX, MIN, -1, ""},
      {Op::Sub, -9223372036854775807, 1, MIN, ""},
      {Op::Sub, -9223372036854775807, 2, {}, "integer overflow"},
      {Op::Sub, 0, MIN, {}, "integer overflow"},
      {Op::Sub, -1, MIN, MAX, ""},
      {Op::Mul, 0, MIN, 0, ""},
      {Op::Mul, MIN, 0, 0, ""},
      {Op::Mul, -1, MIN, {}, "integer overflow"},
      {Op::Mul, MIN, -1, {}, "integer overflow"},
      {Op::Mul, MIN, 1, MIN, ""},
      {Op::Mul, 4294967296, 4294967296, {}, "integer overflow"},
      {Op::Mul, 3037000500, 3037000500, {}, "integer overflow"},
      {Op::Mul, 3037000499, 3037000499, 9223372030926249001, ""},
      {Op::Mul, -3037000499, 3037000499, -9223372030926249001, ""},
      {Op::Div, 7, 2, 3, ""},
      {Op::Div, -7, 2, -3, ""},
      {Op::Div, 7, -2, -3, ""},
      {Op::Div, MIN, -1, {}, "integer overflow"},
      {Op::Div, MIN, 1, MIN, ""},
      {Op::Div, 0, 0, {}, "division by zero"},
      {Op::Div, MIN, 0, {}, "division by zero"},
      {Op::Mod, 7, -2, 1, ""},
      {Op::Mod, -7, 2, -1, ""},
      {Op::Mod, -7, -2, -1, ""},
      {Op::Mod, MIN, -1, 0, ""},
      {Op::Mod, MIN, 0, {}, "division by zero"},
      {Op::Mod, 5, 0, {}, "division by zero"},
      {Op::Mod, MAX, MIN, MAX, ""},
      {Op::Less, 1, 2, {}, "unknown arithmetic operator <"},
  };
  syntax::Span at{"f.vsk", {3, 1, 4}, {4, 1, 5}};
  for (const ArithCase& c : cases) {
    SCOPED_TRACE(std::string(syntax::Text(c.op)) + " " + std::to_string(c.a) + " " +
                 std::to_string(c.b));
    if (c.want) {
      EXPECT_EQ(test::Arithmetic(at, c.op, c.a, c.b), *c.want);
      continue;
    }
    try {
      test::Arithmetic(at, c.op, c.a, c.b);
      ADD_FAILURE() << "no fault";
    } catch (const syntax::Diagnostic& d) {
      EXPECT_EQ(d.Error(), std::string("f.vsk:1:4: runtime: ") + c.fault);
    }
  }
}

TEST(ParseInt, Forms) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"42", 42}, {"+42", 42}, {"-0", 0}, {"007", 7}, {"-007", -7},
      {"-9223372036854775808", MIN}, {"9223372036854775807", MAX},
      {"", {}}, {"+", {}}, {"-", {}}, {"9223372036854775808", {}},
      {"-9223372036854775809", {}}, {" 1", {}}, {"1 ", {}}, {"1 2", {}}, {"1_000", {}},
      {"+-1", {}}, {"--1", {}}, {"0x10", {}}, {"\xd9\xa1", {}}, {"1\xff", {}},
      {"99999999999999999999999", {}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(eval::ParseInt(text), want);
  }
}

TEST(Json, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b", "\"a\\u003cb\""},
      {"\"\\\n", "\"\\\"\\\\\\n\""},
      {">&", "\"\\u003e\\u0026\""},
      {std::string("\x08\x09\x0a\x0c\x0d", 5), "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x1b\x1f", 3), "\"\\u0000\\u001b\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"h\xc3\xa9\xf0\x9f\x98\x80", "\"h\xc3\xa9\xf0\x9f\x98\x80\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"\xe2\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},        // truncated: one per byte
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},        // overlong
      {"", "\"\""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(eval::JsonString(in), want);
  }
}

TEST(Value, DisplayAndCopies) {
  EXPECT_EQ(eval::Display(eval::Value::Int(0)), "0");
  EXPECT_EQ(eval::Display(eval::Value::Int(-42)), "-42");
  EXPECT_EQ(eval::Display(eval::Value::Int(MIN)), "-9223372036854775808");
  EXPECT_EQ(eval::Display(eval::Value::Bool(false)), "false");
  EXPECT_EQ(eval::Display(eval::Value::Null()), "null");
  EXPECT_EQ(eval::Display(eval::Value::Void()), "");
  EXPECT_EQ(eval::Display(eval::StringValue("")), "");

  eval::Request r;
  r.Method = "GET";
  r.Query["k"] = {"a", "b"};
  r.Query["empty"] = {};
  eval::Value v = eval::RequestValue(r);
  r.Query["k"].push_back("c");
  r.Query["new"] = {"x"};
  ASSERT_NE(v.request(), nullptr);
  EXPECT_EQ(v.request()->Query.at("k"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(v.request()->Query.at("empty").empty());
  EXPECT_EQ(v.request()->Query.count("new"), 0u);

  EXPECT_FALSE(eval::ResponseValue(eval::Value::Null()).second);
  EXPECT_FALSE(eval::ResponseValue(eval::StringValue("x")).second);
  // A response kind over a null object is no response.
  eval::Value nullResponse = eval::Value::Adopt(static_cast<eval::ResponseObject*>(nullptr));
  EXPECT_FALSE(eval::ResponseValue(nullResponse).second);
}

}  // namespace

namespace {

// print reports a failed write as a runtime fault at the call.
TEST(Print, FailedWriteIsAFault) {
  std::string prog = vesk::test::TempFile("full.vsk", "print(\"a\");\nprint(\"b\");\n");
  std::string err = vesk::test::TempFile("full.vsk.err", "");
  std::string cmd = std::string(VESK_BINARY) + " run " + prog + " >/dev/full 2>" + err;
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, prog + ":1:1: runtime: output failed: write stdout: No space left on device\n");
}

}  // namespace

namespace {

// A program that asks for more memory than the process may have ends with one
// line and status 1, not with an abort, and frees what it held on the way out.
// Plain builds run under an address space limit; AddressSanitizer reserves
// more than such a limit allows, so there its allocator refuses large blocks.
TEST(Run, OutOfMemoryIsOneLine) {
  const struct {
    const char* name;
    const char* program;
  } cases[] = {
      {"copies", "fn grow(s: String, n: Int) -> String {\n"
                 "  if n == 0 { return s; }\n"
                 "  return grow(s + s, n - 1);\n"
                 "}\n"
                 "print(grow(\"x\", 40));\n"},
      // The left string is a call's result, held once, so it grows in place.
      {"grows in place", "fn d(n: Int) -> String {\n"
                         "  if n == 0 { return \"abcdefghijklmnopq\"; }\n"
                         "  return d(n - 1) + d(n - 1);\n"
                         "}\n"
                         "print(d(40) == \"\");\n"},
  };
#if defined(VESK_SANITIZED)
  const std::string limit = "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64 ";
#else
  const std::string limit = "ulimit -v 1000000; ";
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string prog = vesk::test::TempFile("oom.vsk", c.program);
    std::string err = vesk::test::TempFile("oom.vsk.err", "");
    std::string cmd = limit + std::string(VESK_BINARY) + " run " + prog + " 2>" + err;
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    std::ifstream in(err);
    std::string text, line;
    while (std::getline(in, line)) {
      // The sanitizer notes each refusal; a leak report would change the status.
      if (line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos) {
        text += line + "\n";
      }
    }
    EXPECT_EQ(text, "out of memory\n");
  }
}

}  // namespace

namespace {

// The main thread's bound comes from its rlimit and the top of its stack
// rather than from the system's maps: it must sit no lower than the system's
// bottom, and only by the margin kept above it.
TEST(Stack, MainThreadBoundMatchesSystem) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* bottom = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &bottom, &size);
  pthread_attr_destroy(&attr);
  auto system = reinterpret_cast<uintptr_t>(bottom);
  uintptr_t low = host::StackLow();
  EXPECT_GE(low, system);
  EXPECT_LE(low - system, uintptr_t(260) << 10);
}

// Deep calls, and a deep tree that every phase walks, keep within a small
// stack rlimit; an unlimited one takes the general path.
TEST(Stack, DeepRunUnderRlimits) {
  for (const char* name : {"calls_as_arguments_in_recursion", "every_nesting_in_256_calls"})
  for (const char* limit : {"512", "unlimited"}) {
    SCOPED_TRACE(std::string(name) + " under ulimit -s " + limit);
    const std::string prog = std::string(VESK_TESTS_DIR) + "/golden/limits/" + name;
    std::ifstream in(prog + ".stdout");
    std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out = vesk::test::TempFile("deep.out", "");
    std::string cmd = std::string("ulimit -s ") + limit + "; " + VESK_BINARY + " run " + prog +
                      ".vsk >" + out + " 2>/dev/null";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    std::ifstream got(out);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>()), want);
  }
}

}  // namespace
