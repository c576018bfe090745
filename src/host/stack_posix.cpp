// The native stack on POSIX systems: the bounds from the C library and the
// stack rlimit, threads from pthreads.
#include <pthread.h>
#include <sys/auxv.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "host/stack.h"

namespace vesk::host {

namespace {
// Keep clear of the guard page and of what the system reserves below, and
// leave room for a builtin, the throw of a fault and a sanitizer's report.
constexpr uintptr_t margin = uintptr_t(256) << 10;

// The main thread's stack may grow to its rlimit below its top, and the
// kernel copies the program's path to that top at exec. Reading those spares
// the maps file that pthread_getattr_np reads for the main thread, a large
// part of a short run's start-up. The C library keeps the rlimit, rounded up
// to a page (within the margin), as the default size of new threads' stacks,
// which spares a system call too; for an unlimited one it keeps a fixed size,
// which bounds the stack safely all the same. 0 when this thread's stack is
// not that one.
uintptr_t mainLow() {
  auto path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  pthread_attr_t attr;
  if (!path || pthread_getattr_default_np(&attr) != 0) return 0;
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  uintptr_t top = reinterpret_cast<uintptr_t>(path) + std::strlen(path) + 1;
  // Threads' stacks are mapped well below the main thread's reach.
  auto sp = uintptr_t(__builtin_frame_address(0));
  if (size > top || sp > top || sp < top - size + margin) return 0;
  return top - size;
}
}  // namespace

// Looked up once per thread.
uintptr_t StackLow() {
  thread_local uintptr_t low = 0;
  if (low) return low;
  if (uintptr_t bottom = mainLow()) return low = bottom + margin;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return low = UINTPTR_MAX / 2;
  void* bottom = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &bottom, &size);
  pthread_attr_destroy(&attr);
  return low = reinterpret_cast<uintptr_t>(bottom) + margin;
}

size_t StackLeft() {
  auto sp = uintptr_t(__builtin_frame_address(0));
  uintptr_t low = StackLow();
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

}  // namespace vesk::host
