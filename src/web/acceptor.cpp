// Accepting connections, all that wait at each turn, telling a failure that
// ends serving from one that passes, and backing off on the latter rather
// than spinning.
#include "web/acceptor.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "web/endpoint.h"
#include "web/hub.h"
#include "web/pool.h"
#include "web/session.h"

namespace vesk::web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The pause after a failed accept doubles from the first to the last.
constexpr auto firstPause = 5ms;
constexpr auto lastPause = 1s;

bool fatalAccept(const beast::error_code& ec) {
  namespace e = net::error;
  return ec == e::bad_descriptor || ec == e::invalid_argument || ec == e::not_socket ||
         ec == e::operation_not_supported || ec == e::fault || ec == e::operation_aborted;
}

tcp familyOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return a.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
}

}  // namespace

Acceptor::Acceptor(Hub& hub, Pool& pool, int fd)
    : hub(hub), pool(pool), acceptor(pool.Io()), pauseTimer(acceptor.get_executor()) {
  acceptor.assign(familyOf(fd), fd);
  beast::error_code ec;
  // For the accepts that take what waits without waiting.
  acceptor.non_blocking(true, ec);
  address = HostPortText(acceptor.local_endpoint(ec));
}

void Acceptor::Start() {
  net::post(acceptor.get_executor(), [this] { doAccept(); });
}

void Acceptor::doAccept() {
  acceptor.async_accept(pool.Io().get_executor(), beast::bind_front_handler(&Acceptor::onAccept, this));
}

void Acceptor::onAccept(beast::error_code ec, Socket socket) {
  if (hub.shuttingDown) return hub.EndServing(std::nullopt);
  // Every connection that waits is taken now, in the order they came: taking
  // one a turn would queue the rest behind every read completed meanwhile.
  // Each reads what came with it before the next is taken, so that its
  // request queues in that order too.
  while (!ec) {
    pause = steady::duration(0);
    auto s = std::make_shared<Session>(std::move(socket), hub, pool);
    if (auto entry = hub.Attach(s)) {
      s->Registered(*entry);
      s->Run();
    }
    do {
      socket = acceptor.accept(pool.Io().get_executor(), ec);
    } while (ec == net::error::connection_aborted);
  }
  if (ec == net::error::would_block || ec == net::error::try_again) return doAccept();
  if (fatalAccept(ec)) return hub.EndServing("accept tcp " + address + ": " + ec.message());
  // Out of descriptors or memory, most likely: wait for some to come back
  // rather than spin.
  pause = pause == steady::duration(0) ? steady::duration(firstPause)
                                      : std::min<steady::duration>(pause * 2, lastPause);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
  hub.Log("accept failed: " + ec.message() + "; retrying in " + std::to_string(ms) + " ms");
  pauseTimer.expires_after(pause);
  pauseTimer.async_wait(beast::bind_front_handler(&Acceptor::onPause, this));
}

void Acceptor::onPause(beast::error_code) {
  if (hub.shuttingDown) return hub.EndServing(std::nullopt);
  doAccept();
}

void Acceptor::Close() {
  net::post(acceptor.get_executor(), [this] {
    beast::error_code ec;
    acceptor.close(ec);
    pauseTimer.cancel();
  });
}

}  // namespace vesk::web
