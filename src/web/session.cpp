// A connection's steps: each wait with its deadline, the handler call queued
// for a pool thread, the reply written as the client takes it, and the linger
// after the last one.
#include "web/session.h"

#include <array>
#include <chrono>
#include <exception>
#include <span>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "web/endpoint.h"
#include "web/pool.h"

namespace vesk::web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto headerTimeout = 5s;
constexpr auto idleTimeout = 60s;
// A body left after its reply is read and dropped within this, however
// slowly it comes.
constexpr auto discardTimeout = 5s;
// After a half-close, input is drained this long, so that closing with unread
// input does not reset the connection before the client has read its reply.
constexpr auto lingerTime = 1s;

}  // namespace

Session::Session(Socket&& s, Hub& hub, Pool& pool)
    : socket(std::move(s)),
      timer(socket.get_executor()),
      hub(hub),
      pool(pool),
      conn(hub.shuttingDown, hub.limits) {}

Session::~Session() {
  if (entry) hub.Detach(*entry);
  if (counts(state)) hub.Release();
}

// The hub has counted it active already.
void Session::Registered(Hub::Entry e) {
  entry = e;
  state = State::Reading;
}

void Session::become(State s) {
  bool was = counts(state), now = counts(s);
  state = s;
  if (now && !was) hub.Activate();
  if (was && !now) hub.Release();
}

void Session::Run() {
  std::lock_guard<std::mutex> lock(mutex);
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // A new connection has the header deadline from its accept to its first
  // request.
  expiresAfter(headerTimeout);
  // What came with the connection is read at once, so that its request
  // queues where the connection came, not behind reads completed meanwhile.
  // Only this read is made without waiting; the others are asynchronous.
  socket.non_blocking(true, ec);
  std::span<char> room = conn.Space();
  size_t n = socket.read_some(net::buffer(room.data(), room.size()), ec);
  if (ec == net::error::would_block || ec == net::error::try_again) return doRead();
  received(ec, n);
}

// A connection is idle only if no byte of a next request has come. Bytes may
// wait in the socket, or be read already with onRead on its way; either way
// the read in progress completes and the request is served.
void Session::StopIfIdle() {
  std::lock_guard<std::mutex> lock(mutex);
  if (state != State::Idle) return;
  become(State::Reading);
  lookForRequest(steady::now());
}

// Stopping, between requests. A client answered within the grace may have
// sent its next request already, so the read waits for one until the grace
// has passed; after that only what has come is read.
void Session::lookForRequest(steady::time_point now) {
  steady::time_point end = idleSince + hub.limits.Grace;
  if (now >= end) return readOnlyWhatCame();
  become(State::Looking);
  expiresAt(end);
}

// Only a read still waiting is cancelled; it ends in Close.
void Session::readOnlyWhatCame() {
  beast::error_code ec;
  if (socket.available(ec) == 0 || ec) socket.cancel(ec);
}

void Session::Close() {
  std::lock_guard<std::mutex> lock(mutex);
  close();
}

void Session::close() {
  become(State::Closed);
  beast::error_code ec;
  socket.close(ec);
  timer.cancel();
}

void Session::step(Next next) {
  switch (next) {
    case Next::ReadHeader:
      expiresAfter(headerTimeout);
      return doRead();
    case Next::Read:
      return doRead();
    case Next::ReadBody:
      expiresAfter(discardTimeout);
      return doRead();
    case Next::Idle:
      // The one clock read of a kept reply: the idle deadline and the grace.
      idleSince = steady::now();
      expiresAt(idleSince + idleTimeout);
      doRead();
      // Stopping already: the connection stays active while it looks.
      if (hub.shuttingDown) return lookForRequest(idleSince);
      return become(State::Idle);
    case Next::Serve:
      expiresNever();
      become(State::Serving);
      return serve();
    case Next::Write:
      become(State::Writing);
      sent = 0;
      expiresAfter(hub.limits.Stall);
      return doWrite();
    case Next::Shutdown:
      return shutdownSend();
  }
}

void Session::doRead() {
  std::span<char> room = conn.Space();
  socket.async_read_some(net::buffer(room.data(), room.size()),
                         beast::bind_front_handler(&Session::onRead, shared_from_this()));
}

void Session::onRead(beast::error_code ec, size_t n) {
  std::lock_guard<std::mutex> lock(mutex);
  received(ec, n);
}

void Session::received(beast::error_code ec, size_t n) {
  if (ec) return close();
  // A request that came before the shutdown looked is served all the same.
  if (state == State::Idle || state == State::Looking) become(State::Reading);
  step(conn.Received(n));
}

// Requests wait for a pool thread in one queue, in the order they came,
// whichever connection they came on.
void Session::serve() {
  pool.Post({[](void* s) { static_cast<Session*>(s)->callHandler(); }, shared_from_this()});
}

// On a pool thread. The reading thread reads and writes nothing of the
// connection while it serves; the reply is written from here.
void Session::callHandler() {
  std::optional<std::string> failure;
  pool.Enter();
  try {
    hub.handler->ServeHTTP(conn.Reply(), conn.Request());
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  pool.Leave();
  std::lock_guard<std::mutex> lock(mutex);
  // Closed meanwhile by a forced stop: the reply goes nowhere.
  if (state == State::Closed) return;
  if (failure) return drop(*failure);
  if (hub.forced) return close();
  step(conn.Respond());
}

void Session::drop(std::string_view what) {
  beast::error_code ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  hub.Log("request from " + (ec ? std::string("an unknown peer") : HostPortText(remote)) +
          " failed: " + std::string(what) + "; connection dropped");
  close();
}

// Status line, headers and body go out together, in as few writes as the
// socket takes them.
std::array<net::const_buffer, 2> Session::unsent() const {
  auto [head, body] = conn.Output();
  std::array<net::const_buffer, 2> out{net::buffer(head.data(), head.size()),
                                       net::buffer(body.data(), body.size())};
  if (sent < head.size()) {
    out[0] += sent;
  } else {
    out[0] = {};
    out[1] += sent - head.size();
  }
  return out;
}

// What the socket takes now is written at once, on the thread at hand; only
// the rest waits for the reading thread.
void Session::doWrite() {
  beast::error_code ec;
  size_t n = socket.write_some(unsent(), ec);
  if (ec == net::error::would_block || ec == net::error::try_again) {
    return socket.async_write_some(unsent(), beast::bind_front_handler(&Session::onWrite, shared_from_this()));
  }
  wrote(ec, n);
}

void Session::onWrite(beast::error_code ec, size_t n) {
  std::lock_guard<std::mutex> lock(mutex);
  wrote(ec, n);
}

void Session::wrote(beast::error_code ec, size_t n) {
  if (ec) return close();
  sent += n;
  auto [head, body] = conn.Output();
  if (sent < head.size() + body.size()) {
    // Progress: the stall is counted from here.
    expiresAfter(hub.limits.Stall);
    return doWrite();
  }
  become(State::Reading);
  step(conn.Written());
}

void Session::shutdownSend() {
  become(State::Lingering);
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  expiresAfter(lingerTime);
  doRead();
}

void Session::expiresAfter(steady::duration d) { expiresAt(steady::now() + d); }

void Session::expiresAt(steady::time_point t) {
  deadline = t;
  // A wait that ends no later looks again when it does.
  if (!armed || timer.expiry() > deadline) arm();
}

void Session::arm() {
  armed = true;
  timer.expires_at(deadline);
  timer.async_wait([w = weak_from_this()](beast::error_code ec) {
    if (auto s = w.lock()) s->onDeadline(ec);
  });
}

void Session::expiresNever() { deadline = steady::time_point::max(); }

// What is closed here is only ever a wait under a deadline: a read, or a
// reply's write; serving has none.
void Session::onDeadline(beast::error_code ec) {
  // Set again earlier, or closing: another wait, or none, is due.
  if (ec == net::error::operation_aborted) return;
  std::lock_guard<std::mutex> lock(mutex);
  armed = false;
  if (deadline == steady::time_point::max()) return;
  if (steady::now() < deadline) return arm();
  if (state == State::Looking) {
    // The grace is over: a request whose first bytes have come is served.
    become(State::Reading);
    return readOnlyWhatCame();
  }
  if (state == State::Writing) {
    // The reader stopped: what it left unread is dropped with a reset rather
    // than kept by the system for a peer that may never take it.
    socket.set_option(net::socket_base::linger(true, 0), ec);
  }
  socket.close(ec);
}

}  // namespace vesk::web
