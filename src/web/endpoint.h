// How the server writes a TCP endpoint: host:port, an IPv6 host in brackets.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace vesk::web {

inline std::string HostPortText(const boost::asio::ip::tcp::endpoint& ep) {
  bool v6 = ep.address().is_v6();
  std::string text = v6 ? "[" : "";
  text += ep.address().to_string();
  text += v6 ? "]:" : ":";
  text += std::to_string(ep.port());
  return text;
}

}  // namespace vesk::web
