// The interpreter.
#include "eval/eval.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace vesk::eval {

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
  pthread_attr_setstacksize(&attr, stackBytes);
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
