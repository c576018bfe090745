// The stack in the browser: one thread, whose stack is sized at link time, so
// a call that asks for more stack runs where it is, under the same guard.
#include <emscripten/stack.h>

#include <exception>
#include <functional>

#include "eval/code.h"
#include "eval/eval.h"

namespace vesk::eval {

namespace {
// As natively: room for a builtin and the throw of a fault below the guard.
constexpr uintptr_t margin = uintptr_t(256) << 10;
}  // namespace

uintptr_t stackLow() { return emscripten_stack_get_end() + margin; }

size_t StackLeft() {
  uintptr_t sp = emscripten_stack_get_current(), low = stackLow();
  return sp > low ? sp - low : 0;
}

void OnStack(size_t, const std::function<void()>& fn) { fn(); }

struct StackThread::Impl {
  std::exception_ptr failure;
  bool joinable = true;
};

// There are no threads to start: fn runs now, and join reports how it ended.
StackThread::StackThread(size_t, std::function<void()> fn) : impl(std::make_shared<Impl>()) {
  try {
    fn();
  } catch (...) {
    impl->failure = std::current_exception();
  }
}

StackThread::StackThread(StackThread&&) noexcept = default;
StackThread& StackThread::operator=(StackThread&& o) noexcept {
  impl = std::move(o.impl);
  return *this;
}
StackThread::~StackThread() = default;
bool StackThread::joinable() const { return impl && impl->joinable; }
void StackThread::join() {
  impl->joinable = false;
  if (impl->failure) std::rethrow_exception(impl->failure);
}
void StackThread::detach() { impl.reset(); }

}  // namespace vesk::eval
