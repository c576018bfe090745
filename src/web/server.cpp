// The HTTP server: the listener, one session per connection with its
// deadlines, a pool of threads that grows while handlers run, and the
// graceful shutdown with its bound.
#include "web/server.h"

// ThreadSanitizer models no fences and warns at each; asio's hand-offs between
// threads also go through its scheduler's mutex, which it does model.
#if defined(__SANITIZE_THREAD__)
#define BOOST_ASIO_DISABLE_FENCED_BLOCK
#endif

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "eval/builtins.h"
#include "eval/eval.h"
#include "web/connection.h"
#include "web/handler.h"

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

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto headerTimeout = 5s;
constexpr auto idleTimeout = 60s;
// A body left after its reply is read and dropped within this, however
// slowly it comes.
constexpr auto discardTimeout = 5s;
constexpr auto shutdownBound = 5s;
// After a half-close, input is drained this long, so that closing with unread
// input does not reset the connection before the client has read its reply.
constexpr auto lingerTime = 1s;
// The pause after a failed accept doubles from the first to the last.
constexpr auto firstPause = 5ms;
constexpr auto lastPause = 1s;
// How often surplus threads are looked for while there are any.
constexpr auto retireEvery = 1s;

std::string hostPort(const tcp::endpoint& ep) {
  std::string port = std::to_string(ep.port());
  if (ep.address().is_v6()) return "[" + ep.address().to_string() + "]:" + port;
  return ep.address().to_string() + ":" + port;
}

struct retire {};

class session;

// The state every connection and pool thread shares. Serve and the pool
// threads own it; connections and pending operations only point at it, so
// that it is freed once the last owner has left, kept alive by no cycle.
class server {
 public:
  server(std::shared_ptr<Handler> h, eval::Writer* diagnostics);
  ~server();

  void start(std::shared_ptr<server> owner, int fd, const tcp::endpoint& local);
  std::optional<std::string> shutdown();
  void forceClose();
  void closeListener();
  void finish(bool clean);

  // Serving ends when the listener is closed or fails for good.
  std::optional<std::string> waitServing();

  void log(std::string line);
  // Around every handler call: keeps one thread free for the io_context.
  void enter();
  void leave() { available.fetch_add(1, std::memory_order_acq_rel); }

  void attach(std::shared_ptr<session> s);
  void detach(std::list<std::weak_ptr<session>>::iterator entry);
  void setActive(bool& active, bool now);
  void release();

  std::shared_ptr<Handler> handler;
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> forced{false};

 private:
  void doAccept();
  void onAccept(beast::error_code ec, tcp::socket socket);
  void onPause(beast::error_code ec);
  void endServing(std::optional<std::string> err);
  bool addThread();
  void runThread();
  void armTick();
  void onTick(beast::error_code ec);
  std::vector<std::shared_ptr<session>> live();

  // Destroyed after the io_context, whose pending operations may still hold
  // sessions that unregister here.
  eval::Discard sink;
  eval::Writer* logWriter;
  std::mutex logMutex;

  std::mutex mutex;
  std::condition_variable cv;
  std::list<std::weak_ptr<session>> sessions;
  // Connections reading, serving or answering a request; a new connection
  // counts until it goes idle.
  std::atomic<int> active{0};
  bool servingEnded = false;
  std::optional<std::string> servingError;

  std::weak_ptr<server> self;
  const size_t stackBytes;
  const int cores;
  std::atomic<int> available{0};  // pool threads not inside a handler
  std::mutex poolMutex;
  std::condition_variable poolCv;
  int total = 0;  // pool threads
  int retiring = 0;
  bool ticking = false;
  bool finishing = false;

  std::string address;
  steady::duration pause{0};

  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor;
  net::steady_timer acceptPause;
  net::steady_timer tick;
};

// One connection's I/O: reads and writes on its strand, the deadline of each
// wait, the hand-off of a request to a pool thread, and the shutdown's
// bookkeeping. What to do next is the Connection's to say.
class session final : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket&& socket, server& srv)
      : stream(std::move(socket)), srv(srv), conn(srv.shuttingDown) {}
  ~session() {
    if (registered) srv.detach(entry);
    srv.setActive(active, false);
  }

  // Called by the server once it has counted this connection as active.
  void registerAs(std::list<std::weak_ptr<session>>::iterator e) {
    entry = e;
    registered = true;
    active = true;
  }

  void run() {
    beast::error_code ec;
    stream.socket().set_option(tcp::no_delay(true), ec);
    // A new connection has the header deadline from its accept to its first
    // request.
    step(conn.Start());
  }

  auto executor() { return stream.get_executor(); }

  // At the shutdown: a connection is idle only if no byte of a next request
  // has come. Bytes may wait in the socket, or be read already with onRead
  // on its way; either way the read in progress completes and the request
  // is served. Only a read still waiting is cancelled, and ends in close.
  void stopIfIdle() {
    if (!idle) return;
    idle = false;
    srv.setActive(active, true);
    readOnlyWhatCame();
  }

  // For a forced close, from another thread: the strand is busy with the
  // handler and closes the socket only after it, so the descriptor is cut
  // here; the handler's reply then goes nowhere.
  void cutIfServing() {
    std::lock_guard<std::mutex> lock(serving);
    if (inHandler) ::shutdown(stream.socket().native_handle(), SHUT_RDWR);
  }

  void close() {
    idle = false;
    srv.setActive(active, false);
    stream.close();
  }

 private:
  using Next = Connection::Next;

  void step(Next next) {
    switch (next) {
      case Next::ReadHeader:
        stream.expires_after(headerTimeout);
        return doRead();
      case Next::Read:
        return doRead();
      case Next::ReadBody:
        stream.expires_after(discardTimeout);
        return doRead();
      case Next::Idle:
        stream.expires_after(idleTimeout);
        doRead();
        // Stopping already: the connection stays active while it looks.
        if (srv.shuttingDown) return readOnlyWhatCame();
        idle = true;
        srv.setActive(active, false);
        return;
      case Next::Serve:
        stream.expires_never();
        return serve();
      case Next::Write:
        stream.expires_never();
        return doWrite();
      case Next::Shutdown:
        return shutdownSend();
    }
  }

  void doRead() {
    std::span<char> room = conn.Space();
    stream.async_read_some(net::buffer(room.data(), room.size()),
                           beast::bind_front_handler(&session::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, size_t n) {
    if (ec) return close();
    if (idle) {
      // A request that came before the shutdown looked is served all the same.
      idle = false;
      srv.setActive(active, true);
    }
    step(conn.Received(n));
  }

  void serve() {
    {
      srv.enter();
      setServing(true);
      struct left {
        session& s;
        ~left() {
          s.setServing(false);
          s.srv.leave();
        }
      } guard{*this};
      try {
        srv.handler->ServeHTTP(conn.Reply(), conn.Request());
      } catch (const std::exception& e) {
        return drop(e.what());
      } catch (...) {
        return drop("unknown exception");
      }
    }
    if (srv.forced) return close();
    step(conn.Respond());
  }

  void readOnlyWhatCame() {
    beast::error_code ec;
    if (stream.socket().available(ec) == 0 || ec) stream.socket().cancel(ec);
  }

  void setServing(bool now) {
    std::lock_guard<std::mutex> lock(serving);
    inHandler = now;
  }

  void drop(std::string_view what) {
    beast::error_code ec;
    tcp::endpoint remote = stream.socket().remote_endpoint(ec);
    srv.log("request from " + (ec ? std::string("an unknown peer") : hostPort(remote)) +
            " failed: " + std::string(what) + "; connection dropped");
    close();
  }

  // Status line, headers and body go out in one write.
  void doWrite() {
    auto [head, body] = conn.Output();
    std::array<net::const_buffer, 2> out{net::buffer(head.data(), head.size()),
                                         net::buffer(body.data(), body.size())};
    net::async_write(stream, out, beast::bind_front_handler(&session::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, size_t) {
    if (ec) return close();
    step(conn.Written());
  }

  void shutdownSend() {
    idle = false;
    srv.setActive(active, false);
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(lingerTime);
    doRead();
  }

  beast::tcp_stream stream;
  server& srv;
  Connection conn;
  std::list<std::weak_ptr<session>>::iterator entry;
  bool registered = false;
  bool active = false;  // counted in the server's active connections
  bool idle = false;    // between requests, no byte of the next one yet
  std::mutex serving;
  bool inHandler = false;
};

server::server(std::shared_ptr<Handler> h, eval::Writer* diagnostics)
    : handler(std::move(h)),
      stackBytes(handler->StackBytes()),
      cores(int(std::max(1u, std::thread::hardware_concurrency()))),
      acceptor(net::make_strand(ioc)),
      acceptPause(acceptor.get_executor()),
      tick(ioc) {
  eval::Writer* own = handler->ErrorLog();
  logWriter = own ? own : diagnostics ? diagnostics : &sink;
}

server::~server() = default;

void server::log(std::string line) {
  line += '\n';
  std::lock_guard<std::mutex> lock(logMutex);
  logWriter->Write(line);
}

void server::start(std::shared_ptr<server> owner, int fd, const tcp::endpoint& local) {
  self = owner;
  address = hostPort(local);
  acceptor.assign(local.protocol(), fd);
  work.emplace(ioc.get_executor());
  for (int i = 0; i < cores; i++) addThread();
  net::post(acceptor.get_executor(), [this] { doAccept(); });
}

void server::doAccept() {
  acceptor.async_accept(net::make_strand(ioc), beast::bind_front_handler(&server::onAccept, this));
}

bool fatalAccept(const beast::error_code& ec) {
  namespace e = net::error;
  return ec == e::bad_descriptor || ec == e::invalid_argument || ec == e::not_socket ||
         ec == e::operation_not_supported || ec == e::fault || ec == e::operation_aborted;
}

void server::onAccept(beast::error_code ec, tcp::socket socket) {
  if (shuttingDown) return endServing(std::nullopt);
  if (ec) {
    if (fatalAccept(ec)) return endServing("accept tcp " + address + ": " + ec.message());
    // Out of descriptors or memory, most likely: wait for some to come back
    // rather than spin.
    pause = pause == steady::duration(0) ? steady::duration(firstPause)
                                        : std::min<steady::duration>(pause * 2, lastPause);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
    log("accept failed: " + ec.message() + "; retrying in " + std::to_string(ms) + " ms");
    acceptPause.expires_after(pause);
    acceptPause.async_wait(beast::bind_front_handler(&server::onPause, this));
    return;
  }
  pause = steady::duration(0);
  auto s = std::make_shared<session>(std::move(socket), *this);
  attach(s);
  doAccept();
}

void server::onPause(beast::error_code) {
  if (shuttingDown) return endServing(std::nullopt);
  doAccept();
}

void server::attach(std::shared_ptr<session> s) {
  std::unique_lock<std::mutex> lock(mutex);
  // Checked under the lock that shutdown enumerates under, so no connection
  // slips between the two.
  if (shuttingDown) return;
  s->registerAs(sessions.insert(sessions.end(), s));
  active.fetch_add(1, std::memory_order_acq_rel);
  lock.unlock();
  net::dispatch(s->executor(), [s] { s->run(); });
}

void server::detach(std::list<std::weak_ptr<session>>::iterator entry) {
  std::lock_guard<std::mutex> lock(mutex);
  sessions.erase(entry);
}

void server::setActive(bool& flag, bool now) {
  if (flag == now) return;
  flag = now;
  if (now) {
    active.fetch_add(1, std::memory_order_acq_rel);
  } else {
    release();
  }
}

void server::release() {
  if (active.fetch_sub(1, std::memory_order_acq_rel) == 1 && shuttingDown) {
    // Taking the lock orders this with the waiter's test of the count.
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }
}

std::vector<std::shared_ptr<session>> server::live() {
  std::vector<std::shared_ptr<session>> all;
  for (auto& w : sessions) {
    if (auto s = w.lock()) all.push_back(std::move(s));
  }
  return all;
}

void server::endServing(std::optional<std::string> err) {
  std::lock_guard<std::mutex> lock(mutex);
  if (servingEnded) return;
  servingEnded = true;
  servingError = std::move(err);
  cv.notify_all();
}

std::optional<std::string> server::waitServing() {
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [this] { return servingEnded; });
  return servingError;
}

void server::closeListener() {
  net::post(acceptor.get_executor(), [this] {
    beast::error_code ec;
    acceptor.close(ec);
    acceptPause.cancel();
  });
}

std::optional<std::string> server::shutdown() {
  auto deadline = steady::now() + shutdownBound;
  std::vector<std::shared_ptr<session>> all;
  {
    std::lock_guard<std::mutex> lock(mutex);
    shuttingDown = true;
    all = live();
    // Each connection counts as active until it has looked for a request of
    // its own, so the wait below cannot end before every one has.
    active.fetch_add(int(all.size()), std::memory_order_acq_rel);
  }
  closeListener();
  for (auto& s : all) {
    net::post(s->executor(), [this, s] {
      s->stopIfIdle();
      release();
    });
  }
  all.clear();
  std::unique_lock<std::mutex> lock(mutex);
  if (!cv.wait_until(lock, deadline, [this] { return active.load() == 0; })) {
    return "context deadline exceeded";
  }
  return std::nullopt;
}

void server::forceClose() {
  std::vector<std::shared_ptr<session>> all;
  {
    std::lock_guard<std::mutex> lock(mutex);
    forced = true;
    shuttingDown = true;
    all = live();
  }
  closeListener();
  // A connection whose handler still runs closes once the handler returns.
  for (auto& s : all) {
    s->cutIfServing();
    net::post(s->executor(), [s] { s->close(); });
  }
}

void server::finish(bool clean) {
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    finishing = true;
    tick.cancel();
  }
  if (!clean) {
    // Handlers may still run; their threads leave once they return, and the
    // last one out frees the server.
    forceClose();
    work.reset();
    return;
  }
  ioc.stop();
  std::unique_lock<std::mutex> lock(poolMutex);
  poolCv.wait(lock, [this] { return total == 0; });
}

void server::enter() {
  if (available.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
  // This was the last thread free to accept and read: another takes its
  // place before the handler can block it.
  addThread();
}

bool server::addThread() {
  available.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    total++;
  }
  try {
    std::shared_ptr<server> owner = self.lock();
    eval::StackThread(stackBytes, [owner] { owner->runThread(); }).detach();
  } catch (const std::exception& e) {
    available.fetch_sub(1, std::memory_order_acq_rel);
    {
      std::lock_guard<std::mutex> lock(poolMutex);
      total--;
    }
    log(std::string("cannot start a server thread: ") + e.what());
    return false;
  }
  armTick();
  return true;
}

void server::runThread() {
  for (;;) {
    try {
      ioc.run();
      break;
    } catch (const retire&) {
      std::lock_guard<std::mutex> lock(poolMutex);
      retiring--;
      break;
    } catch (const std::exception& e) {
      log(std::string("server thread failed: ") + e.what());
    }
  }
  available.fetch_sub(1, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> lock(poolMutex);
  total--;
  poolCv.notify_all();
}

void server::armTick() {
  std::lock_guard<std::mutex> lock(poolMutex);
  if (ticking || finishing || total - retiring <= cores) return;
  ticking = true;
  tick.expires_after(retireEvery);
  tick.async_wait(beast::bind_front_handler(&server::onTick, this));
}

// Retires one thread a tick while more threads are free than there are cores,
// so that a burst of slow handlers leaves no crowd of idle threads, and a
// steady load does not create and end threads at its own pace.
void server::onTick(beast::error_code ec) {
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    ticking = false;
    if (ec || finishing) return;
    if (total - retiring > cores && available.load() - retiring > cores) {
      retiring++;
      net::post(ioc, [] { throw retire{}; });
    }
  }
  armTick();
}

class tcpListener final : public Listener {
 public:
  tcpListener(int fd, tcp::endpoint local) : fd(fd), local(local) {}
  ~tcpListener() override {
    if (fd >= 0) ::close(fd);
  }
  std::string Address() const override { return hostPort(local); }

  int fd;
  tcp::endpoint local;
};

}  // namespace

std::unique_ptr<Listener> Listen(std::string_view address, std::string& err) {
  std::string where = "cannot listen on " + std::string(address) + ": ";
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    err = where + "no port";
    return nullptr;
  }
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::optional<int64_t> number = eval::parseInt(address.substr(colon + 1));
  if (!number || uint64_t(*number) > 65535) {
    err = where + "invalid port";
    return nullptr;
  }
  auto port = uint16_t(*number);

  net::io_context ioc;
  beast::error_code ec;
  std::vector<tcp::endpoint> candidates;
  bool anyHost = host.empty();
  if (anyHost) {
    // Both families on one socket where the system has IPv6, else IPv4 alone.
    candidates = {tcp::endpoint(tcp::v6(), net::ip::port_type(port)),
                  tcp::endpoint(tcp::v4(), net::ip::port_type(port))};
  } else if (net::ip::address a = net::ip::make_address(host, ec); !ec) {
    candidates = {tcp::endpoint(a, net::ip::port_type(port))};
  } else {
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) {
      err = where + "cannot resolve " + host + ": " + ec.message();
      return nullptr;
    }
    for (const auto& r : results) {
      if (r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
    }
    for (const auto& r : results) {
      if (r.endpoint().address().is_v6()) candidates.push_back(r.endpoint());
    }
    candidates.resize(std::min<size_t>(candidates.size(), 1));
  }

  for (size_t i = 0; i < candidates.size(); i++) {
    const tcp::endpoint& ep = candidates[i];
    // Another candidate is tried only when this family is unusable here.
    bool more = i + 1 < candidates.size();
    tcp::acceptor a(ioc);
    a.open(ep.protocol(), ec);
    if (ec) {
      if (more) continue;
      err = where + ec.message();
      return nullptr;
    }
    if (anyHost && ep.protocol() == tcp::v6()) a.set_option(net::ip::v6_only(false), ec);
    a.set_option(net::socket_base::reuse_address(true), ec);
    a.bind(ep, ec);
    if (ec) {
      if (more && ec != net::error::address_in_use) continue;
      err = where + ec.message();
      return nullptr;
    }
    a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      err = where + ec.message();
      return nullptr;
    }
    tcp::endpoint local = a.local_endpoint(ec);
    int fd = ec ? -1 : a.release(ec);
    if (ec) {
      err = where + ec.message();
      return nullptr;
    }
    return std::make_unique<tcpListener>(fd, local);
  }
  err = where + "no address";
  return nullptr;
}

std::optional<std::string> Serve(Context& ctx, std::unique_ptr<Listener> listener,
                                 std::shared_ptr<Handler> h, eval::Writer* diagnostics) {
  auto* own = dynamic_cast<tcpListener*>(listener.get());
  if (!own) return std::string("serve: not a listener of this server");
  auto srv = std::make_shared<server>(std::move(h), diagnostics);
  int fd = std::exchange(own->fd, -1);
  srv->start(srv, fd, own->local);
  listener.reset();

  // The two queues between serving and the shutdown task: done, closed once
  // serving has ended, and shutdown, which holds the task's one report.
  // Heap-held, since a cancellation callback may still run after Serve has
  // unsubscribed.
  struct queues {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    bool done = false;
    std::optional<std::optional<std::string>> shutdown;
  };
  auto q = std::make_shared<queues>();
  Context::Subscription sub = ctx.Subscribe([q] {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->cancelled = true;
    q->cv.notify_all();
  });

  std::thread task([q, srv] {
    bool cancelled;
    {
      std::unique_lock<std::mutex> lock(q->mutex);
      q->cv.wait(lock, [&] { return q->done || q->cancelled; });
      cancelled = q->cancelled;
    }
    std::optional<std::string> report;
    if (cancelled) {
      report = srv->shutdown();
      if (report) srv->forceClose();
    }
    std::lock_guard<std::mutex> lock(q->mutex);
    q->shutdown = std::move(report);
    q->cv.notify_all();
  });

  std::optional<std::string> serving = srv->waitServing();
  std::optional<std::string> report;
  {
    std::unique_lock<std::mutex> lock(q->mutex);
    q->done = true;
    q->cv.notify_all();
    q->cv.wait(lock, [&] { return q->shutdown.has_value(); });
    report = std::move(*q->shutdown);
  }
  task.join();
  ctx.Unsubscribe(sub);

  srv->finish(!serving && !report);
  if (serving) return serving;
  return report;
}

}  // namespace vesk::web
