// One connection's I/O: reads and writes on its strand, the deadline of each
// wait, the hand-off of a request to the handler, and the shutdown's look at
// whether a request has come. What to do next is the Connection's to say.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "web/connection.h"
#include "web/hub.h"

namespace vesk::web {

class Pool;

class Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket&& socket, Hub& hub, Pool& pool);
  ~Session();

  // Called once the hub has counted this connection as active.
  void Registered(Hub::Entry e);
  void Run();
  auto Executor() { return stream.get_executor(); }

  // At the shutdown, on the strand.
  void StopIfIdle();
  // For a forced close, from another thread.
  void CutIfServing();
  // On the strand.
  void Close();

 private:
  using Next = Connection::Next;

  void step(Next next);
  void doRead();
  void onRead(boost::beast::error_code ec, size_t n);
  void readOnlyWhatCame();
  void serve();
  void setServing(bool now);
  void drop(std::string_view what);
  void doWrite();
  void onWrite(boost::beast::error_code ec, size_t);
  void shutdownSend();

  boost::beast::tcp_stream stream;
  Hub& hub;
  Pool& pool;
  Connection conn;
  Hub::Entry entry;
  bool registered = false;
  bool active = false;  // counted in the hub's active connections
  bool idle = false;    // between requests, no byte of the next one yet
  std::mutex serving;
  bool inHandler = false;
};

}  // namespace vesk::web
