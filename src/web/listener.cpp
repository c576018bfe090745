// Opening the listener: resolving the host, one socket for both families
// where it can, and the texts that name a failure.
#include "web/listener.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "web/address.h"
#include "web/endpoint.h"

namespace vesk::web {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class TcpListener final : public Listener {
 public:
  TcpListener(int fd, tcp::endpoint local) : fd(fd), local(local) {}
  ~TcpListener() override {
    if (fd >= 0) ::close(fd);
  }
  std::string Address() const override { return HostPortText(local); }

  int fd;
  tcp::endpoint local;
};

}  // namespace

int TakeDescriptor(Listener& listener) {
  auto* own = dynamic_cast<TcpListener*>(&listener);
  return own ? std::exchange(own->fd, -1) : -1;
}

std::unique_ptr<Listener> Listen(std::string_view address, std::string& err) {
  std::string where = "cannot listen on " + std::string(address) + ": ";
  std::optional<HostPort> parsed = ParseAddress(address);
  if (!parsed) {
    err = where + "invalid address";
    return nullptr;
  }
  const std::string& host = parsed->Host;
  auto port = net::ip::port_type(parsed->Port);

  net::io_context ioc;
  boost::system::error_code ec;
  std::vector<tcp::endpoint> candidates;
  bool anyHost = host.empty();
  if (anyHost) {
    // Both families on one socket where the system has IPv6, else IPv4 alone.
    candidates = {tcp::endpoint(tcp::v6(), port), tcp::endpoint(tcp::v4(), port)};
  } else if (net::ip::address a = net::ip::make_address(host, ec); !ec) {
    candidates = {tcp::endpoint(a, port)};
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
    return std::make_unique<TcpListener>(fd, local);
  }
  err = where + "no address";
  return nullptr;
}

}  // namespace vesk::web
