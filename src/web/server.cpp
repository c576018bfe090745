// The HTTP server's lifecycle.
#include "web/server.h"

namespace vesk::web {

void Context::Cancel() {
  std::list<Callback> run;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelled) return;
    cancelled = true;
    run.swap(callbacks);
  }
  for (Callback& fn : run) fn();
}

bool Context::Cancelled() const {
  std::lock_guard<std::mutex> lock(mutex);
  return cancelled;
}

Context::Subscription Context::Subscribe(Callback fn) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!cancelled) return callbacks.insert(callbacks.end(), std::move(fn));
  }
  fn();
  return callbacks.end();
}

void Context::Unsubscribe(Subscription s) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!cancelled && s != callbacks.end()) callbacks.erase(s);
}

}  // namespace vesk::web
