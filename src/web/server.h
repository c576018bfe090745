// The HTTP server's lifecycle: serve on an open listener until cancelled, then
// shut down gracefully within a bound.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "eval/value.h"

namespace vesk::web {

class Handler;

// A cancellation context: cancelled at most once, from any thread.
class Context {
 public:
  using Callback = std::function<void()>;
  using Subscription = std::list<Callback>::iterator;

  void Cancel();
  bool Cancelled() const;
  // Runs fn once on cancellation (at once, on this thread, if already
  // cancelled). Unsubscribe before fn's captures go away.
  Subscription Subscribe(Callback fn);
  void Unsubscribe(Subscription s);

 private:
  mutable std::mutex mutex;
  bool cancelled = false;
  std::list<Callback> callbacks;
};

// An open TCP listener.
class Listener {
 public:
  virtual ~Listener() = default;
  // The bound address as host:port, an IPv6 host in brackets.
  virtual std::string Address() const = 0;
};

// Opens a listener on HOST:PORT (an empty host means every interface). On
// failure the result is null and err holds the text naming the address.
std::unique_ptr<Listener> Listen(std::string_view address, std::string& err);

// Serves until ctx is cancelled, then shuts down within 5 seconds. Returns the
// error text, or nothing after a clean stop.
std::optional<std::string> Serve(Context& ctx, std::unique_ptr<Listener> listener,
                                 std::shared_ptr<Handler> h, eval::Writer* diagnostics);

}  // namespace vesk::web
