// What the connections of one server share: the handler, the error log, the
// registry of live connections, and the count of active ones that a graceful
// shutdown waits for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/writer.h"
#include "web/connection.h"
#include "web/handler.h"

namespace vesk::web {

class Session;

class Hub {
 public:
  using Entry = std::list<std::weak_ptr<Session>>::iterator;

  Hub(std::shared_ptr<Handler> h, host::Writer* diagnostics, Limits limits);

  // One write per entry, serialised with the handler's lines where it has
  // its own log.
  void Log(std::string line);

  // Registers a new connection, counted active, unless the server is
  // stopping; the entry is the connection's to Detach.
  std::optional<Entry> Attach(std::weak_ptr<Session> s);
  void Detach(Entry entry);
  // Counts a connection in to and out of the active ones.
  void Activate();
  void Release();

  // Marks the server stopping (and forced, when force) and returns the live
  // connections; each is counted active once more, which it gives back with
  // Release once it has looked at itself.
  std::vector<std::shared_ptr<Session>> Stop(bool force);
  // Whether every connection went inactive before the deadline.
  bool WaitInactive(std::chrono::steady_clock::time_point deadline);

  // Serving ends when the listener is closed or fails for good.
  void EndServing(std::optional<std::string> err);
  std::optional<std::string> WaitServing();

  const std::shared_ptr<Handler> handler;
  const Limits limits;
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> forced{false};

 private:
  host::Discard sink;
  host::Writer* logWriter;
  std::mutex logMutex;

  std::mutex mutex;
  std::condition_variable cv;
  std::list<std::weak_ptr<Session>> sessions;
  // Connections reading, serving or answering a request; a new connection
  // counts until it goes idle.
  std::atomic<int> active{0};
  bool servingEnded = false;
  std::optional<std::string> servingError;
};

}  // namespace vesk::web
