// A call from outside, as a server makes one per request, allocates nothing
// once the thread has made a few: every malloc, calloc, realloc and operator
// new of the process is counted from making the request's value to the end
// of the call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>

#include "check/checker.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "syntax/parser.h"

using namespace vesk;

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
void note() {
  if (counting) allocations++;
}
}  // namespace

// The C library's allocators, wrapped at link time for the code linked in
// (the interpreter's own); operator new, replaced, for the C++ runtime's.
extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void* __wrap_malloc(size_t n) {
  note();
  return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size) {
  note();
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n) {
  note();
  return __real_realloc(p, n);
}
}

// Kept out of line, as delete is below: inlined where a container frees what
// it gave, the compiler would pair that malloc with operator delete and warn
// of a mismatch that is not one.
[[gnu::noinline]] void* operator new(size_t n) {
  note();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(Alloc, CallsFromOutsideAllocateNothingOnceWarm) {
  std::optional<syntax::Diagnostic> diag;
  auto tree = syntax::Parse("t.vsk", R"(fn fib(n: Int) -> Int {
  if n < 2 {
    return n;
  }
  return fib(n - 1) + fib(n - 2);
}
fn handle(request: Request) -> Int {
  let where = path(request);
  if where == "/fib" {
    return fib(15);
  }
  return 0;
}
)", diag);
  auto checked = check::Check(tree, diag);
  ASSERT_TRUE(checked);
  auto code = eval::Compile(checked);
  eval::Request r;
  r.Method = "GET";
  r.Path = "/fib";
  for (int round = 0; round < 6; round++) {
    eval::Request copy = r;
    std::optional<syntax::Diagnostic> err;
    allocations = 0;
    counting = round >= 3;
    {
      eval::Value arg = eval::RequestValue(std::move(copy));
      eval::Interpreter in = eval::New(code, nullptr);
      eval::Value v = in.Call("handle", {&arg, 1}, err);
      counting = false;
      EXPECT_EQ(v.integer(), 610);
    }
    EXPECT_FALSE(err);
    EXPECT_EQ(allocations, 0u) << "round " << round;
  }
}

}  // namespace
