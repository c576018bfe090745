// The native stack: how much the calling thread has left, running code on a
// stack of a chosen size, and threads with one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vesk::host {

// The lowest address the calling thread's stack may be used down to, above
// a margin kept for a builtin, the throw of a fault and a sanitizer's report.
uintptr_t StackLow();

// Roughly how many bytes of stack the calling thread has left.
size_t StackLeft();

// Runs fn on a stack of at least `bytes`: the calling thread's own when it has
// that much left (a small script then starts no thread), else a new thread's.
// Where there are no threads it runs on the calling thread, whose depth
// guards then bound the work. Rethrows what fn threw.
void OnStack(size_t bytes, const std::function<void()>& fn);

// A thread with a stack of a chosen size, which std::thread cannot give.
// Where there are no threads, fn runs to its end in the constructor.
class StackThread {
 public:
  StackThread(size_t stackBytes, std::function<void()> fn);
  StackThread(StackThread&&) noexcept;
  StackThread& operator=(StackThread&&) noexcept;
  ~StackThread();  // joins if still joinable
  void join();  // rethrows what the function threw
  void detach();
  bool joinable() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl;
};

}  // namespace vesk::host
