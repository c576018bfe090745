// Serve: the parts of one server, the task that shuts it down once stop is
// requested, and the graceful shutdown with its bound and forced close.
#include "web/server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "web/acceptor.h"
#include "web/hub.h"
#include "web/pool.h"
#include "web/session.h"

namespace vesk::web {

namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto shutdownBound = 5s;

// Serve and the pool threads own it; connections and pending operations only
// point at it, so that it is freed once the last owner has left.
struct Server {
  Server(std::shared_ptr<Handler> h, host::Writer* diagnostics, Limits limits, int fd)
      : hub(std::move(h), diagnostics, limits),
        pool(hub.handler->StackBytes(), [this](std::string line) { hub.Log(std::move(line)); }),
        acceptor(hub, pool, fd) {}

  std::optional<std::string> shutdown();
  void forceClose();

  // Destroyed after the pool's io_context, whose pending operations may
  // still hold sessions that unregister here.
  Hub hub;
  Pool pool;
  Acceptor acceptor;
};

std::optional<std::string> Server::shutdown() {
  auto deadline = steady::now() + shutdownBound;
  std::vector<std::shared_ptr<Session>> all = hub.Stop(false);
  acceptor.Close();
  for (auto& s : all) {
    net::post(s->Executor(), [this, s] {
      s->StopIfIdle();
      hub.Release();
    });
  }
  all.clear();
  if (!hub.WaitInactive(deadline)) return "context deadline exceeded";
  return std::nullopt;
}

void Server::forceClose() {
  std::vector<std::shared_ptr<Session>> all = hub.Stop(true);
  acceptor.Close();
  // A connection whose handler still runs is closed all the same; the reply
  // goes nowhere.
  for (auto& s : all) {
    hub.Release();  // nothing to look at: every connection closes
    net::post(s->Executor(), [s] { s->Close(); });
  }
}

}  // namespace

std::optional<std::string> Serve(std::stop_token stop, std::unique_ptr<Listener> listener,
                                 std::shared_ptr<Handler> h, host::Writer* diagnostics,
                                 Limits limits) {
  int fd = listener ? TakeDescriptor(*listener) : -1;
  if (fd < 0) return std::string("serve: not a listener of this server");
  listener.reset();
  auto srv = std::make_shared<Server>(std::move(h), diagnostics, limits, fd);
  srv->pool.Start(srv);
  srv->acceptor.Start();

  // Between serving and the shutdown task: done once serving has ended, and
  // the task's one report.
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;
  bool done = false;
  std::optional<std::optional<std::string>> report;

  std::optional<std::string> serving;
  {
    // Its destructor waits for a callback under way, so the locals above
    // outlive every use.
    std::stop_callback onStop(stop, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      stopped = true;
      cv.notify_all();
    });
    std::thread task([&] {
      bool shut;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return done || stopped; });
        shut = stopped;
      }
      std::optional<std::string> result;
      if (shut) {
        result = srv->shutdown();
        if (result) srv->forceClose();
      }
      std::lock_guard<std::mutex> lock(mutex);
      report = std::move(result);
      cv.notify_all();
    });

    serving = srv->hub.WaitServing();
    {
      std::unique_lock<std::mutex> lock(mutex);
      done = true;
      cv.notify_all();
      cv.wait(lock, [&] { return report.has_value(); });
    }
    task.join();
  }

  bool clean = !serving && !*report;
  if (!clean) {
    // Handlers may still run; their threads leave once they return, and the
    // last one out frees the server.
    srv->forceClose();
  }
  srv->pool.Finish(clean);
  if (serving) return serving;
  return *report;
}

}  // namespace vesk::web
