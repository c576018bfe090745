// The stack: how much the calling thread has left, and threads of a chosen
// stack size.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "eval/code.h"
#include "eval/eval.h"

namespace vesk::eval {

// Looked up once per thread: for the main thread the lookup reads the
// process's maps.
uintptr_t stackLow() {
  thread_local uintptr_t low = 0;
  if (low) return low;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return low = UINTPTR_MAX / 2;
  void* bottom = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &bottom, &size);
  pthread_attr_destroy(&attr);
  // Keep clear of the guard page and of what the system reserves below, and
  // leave room for a builtin, the throw of a fault and a sanitizer's report.
  constexpr uintptr_t margin = uintptr_t(256) << 10;
  return low = reinterpret_cast<uintptr_t>(bottom) + margin;
}

size_t StackLeft() {
  auto sp = uintptr_t(__builtin_frame_address(0));
  uintptr_t low = stackLow();
  return sp > low ? sp - low : 0;
}

void OnStack(size_t bytes, const std::function<void()>& fn) {
  if (StackLeft() >= bytes) {
    fn();
    return;
  }
  StackThread(bytes, fn).join();
}

struct StackThread::Impl {
  pthread_t thread;
  std::function<void()> fn;
  std::exception_ptr failure;  // what fn threw, rethrown by join
  bool joinable = true;
};

namespace {
void* start(void* arg) {
  auto* handed = static_cast<std::shared_ptr<StackThread::Impl>*>(arg);
  std::shared_ptr<StackThread::Impl> self = std::move(*handed);
  delete handed;
  try {
    self->fn();
  } catch (...) {
    self->failure = std::current_exception();
  }
  return nullptr;
}
}  // namespace

StackThread::StackThread(size_t stackBytes, std::function<void()> fn)
    : impl(std::make_shared<Impl>()) {
  impl->fn = std::move(fn);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<size_t>(stackBytes, PTHREAD_STACK_MIN));
  auto* handed = new std::shared_ptr<Impl>(impl);
  int rc = pthread_create(&impl->thread, &attr, start, handed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handed;
    impl.reset();
    throw std::runtime_error(std::string("pthread_create: ") + std::strerror(rc));
  }
}

StackThread::StackThread(StackThread&&) noexcept = default;
StackThread& StackThread::operator=(StackThread&& o) noexcept {
  if (joinable()) pthread_join(impl->thread, nullptr);
  impl = std::move(o.impl);
  return *this;
}
StackThread::~StackThread() {
  if (joinable()) pthread_join(impl->thread, nullptr);
}
bool StackThread::joinable() const { return impl && impl->joinable; }
void StackThread::join() {
  pthread_join(impl->thread, nullptr);
  impl->joinable = false;
  if (impl->failure) std::rethrow_exception(impl->failure);
}
void StackThread::detach() {
  pthread_detach(impl->thread);
  impl.reset();
}

}  // namespace vesk::eval
