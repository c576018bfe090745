// The native stack under WebAssembly: one thread, bounded by the stack the
// runtime laid out, so work that would need another thread's stack runs on
// this one and its depth guards stop it in time.
#include <emscripten/stack.h>

#include <exception>
#include <functional>

#include "host/stack.h"

namespace vesk::host {

namespace {
// As natively: room for a builtin and the throw of a fault below the guard.
constexpr uintptr_t margin = uintptr_t(256) << 10;
}  // namespace

// The stack grows down from its base to its end.
uintptr_t StackLow() { return emscripten_stack_get_end() + margin; }

size_t StackLeft() {
  uintptr_t sp = emscripten_stack_get_current();
  uintptr_t low = StackLow();
  return sp > low ? sp - low : 0;
}

void OnStack(size_t, const std::function<void()>& fn) { fn(); }

struct StackThread::Impl {
  std::exception_ptr failure;  // what fn threw, rethrown by join
  bool joinable = true;
};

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

}  // namespace vesk::host
