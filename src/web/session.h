// One connection's I/O: reads by the reading thread, the deadline of each wait,
// the hand-off of a request to the handlers' queue, the reply written by the
// handler's thread as far as the socket takes it, and the shutdown's look at
// whether a request has come. What to do next is the Connection's to say.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include "web/connection.h"
#include "web/hub.h"

namespace vesk::web {

class Pool;

// One thread runs every handler of an io_context. Naming the executor's type
// spares every operation a type-erased copy of it.
using IoExecutor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, IoExecutor>;

class Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket&& socket, Hub& hub, Pool& pool);
  ~Session();

  // Called once the hub has counted this connection as active.
  void Registered(Hub::Entry e);
  // Where it was accepted: what came with the connection is read there.
  void Run();
  IoExecutor Executor() { return socket.get_executor(); }

  // At the shutdown.
  void StopIfIdle();
  // A handler still running is not waited for.
  void Close();

 private:
  using Next = Connection::Next;
  using steady = std::chrono::steady_clock;

  void close();
  void step(Next next);
  void doRead();
  void onRead(boost::beast::error_code ec, size_t n);
  void received(boost::beast::error_code ec, size_t n);
  void lookForRequest(steady::time_point now);
  void readOnlyWhatCame();
  void serve();
  void callHandler();
  void answered(const std::optional<std::string>& failure);
  void drop(std::string_view what);
  std::array<boost::asio::const_buffer, 2> unsent() const;
  void doWrite();
  void onWrite(boost::beast::error_code ec, size_t n);
  void wrote(boost::beast::error_code ec, size_t n);
  void shutdownSend();
  void expiresAfter(steady::duration d);
  void expiresAt(steady::time_point t);
  void expiresNever();
  void arm();
  void onDeadline(boost::beast::error_code ec);

  // Where the connection is. Reading, Looking, Serving and Writing count as
  // active, so that a graceful shutdown waits for them; the rest do not.
  enum class State {
    New,        // not yet registered with the hub
    Reading,    // a request's header or body, or what follows a reply
    Idle,       // between requests, no byte of the next one yet
    Looking,    // stopping: the grace ends the wait for a next request
    Serving,    // the handler has the request
    Writing,    // the deadline is the reply's, renewed by each part sent
    Lingering,  // the send side is shut; input is drained until the peer closes
    Closed,
  };
  static bool counts(State s) {
    return s == State::Reading || s == State::Looking || s == State::Serving || s == State::Writing;
  }
  // Moves to s, counting the connection in or out of the hub's active ones.
  void become(State s);

  // Held by every step: they run on the reading thread and on the handler's
  // thread, one at a time. Steps seldom meet, so this costs less than a
  // strand's queue; the handler runs without it, while the reading thread
  // leaves the request alone.
  std::mutex mutex;
  Socket socket;
  // The wait in progress ends, with the connection, once the deadline has
  // passed. The timer is moved only when a deadline comes earlier than it;
  // when it fires before the deadline it is set again, so a request on a
  // kept connection costs no timer operation.
  boost::asio::basic_waitable_timer<steady, boost::asio::wait_traits<steady>, IoExecutor> timer;
  steady::time_point deadline = steady::time_point::max();
  bool armed = false;  // a wait of the timer's is pending
  Hub& hub;
  Pool& pool;
  Connection conn;
  std::optional<Hub::Entry> entry;
  State state = State::New;
  steady::time_point idleSince;  // when it last went between requests
  size_t sent = 0;               // of the reply being written
};

}  // namespace vesk::web
