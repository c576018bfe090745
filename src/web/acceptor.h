// The accept loop: a session for each connection, and a pause that grows
// while accepting fails for want of descriptors or memory.
#pragma once

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "web/session.h"

namespace vesk::web {

class Hub;
class Pool;

class Acceptor {
 public:
  // Takes over the listening socket fd, on the pool's I/O context.
  Acceptor(Hub& hub, Pool& pool, int fd);
  void Start();
  // From any thread; serving then ends.
  void Close();

 private:
  void doAccept();
  void onAccept(boost::beast::error_code ec, Socket socket);
  void onPause(boost::beast::error_code ec);

  Hub& hub;
  Pool& pool;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer pauseTimer;
  std::string address;
  boost::asio::steady_timer::duration pause{0};
};

}  // namespace vesk::web
