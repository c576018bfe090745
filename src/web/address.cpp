// HOST:PORT: the brackets around an IPv6 host and the range of the port.
#include "web/address.h"

namespace vesk::web {

namespace {

// A signed decimal integer taken as unsigned, so that a negative port fails
// like a large one; "-0" is zero.
std::optional<uint16_t> port(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint32_t(c - '0');
    if (n > 65535) return std::nullopt;
  }
  if (negative && n != 0) return std::nullopt;
  return uint16_t(n);
}

}  // namespace

std::optional<HostPort> ParseAddress(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t hostEnd = 0;  // where a closing bracket may no longer appear
  size_t rest = 0;     // where an opening one may no longer appear
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = address.substr(1, close - 1);
    rest = 1;
    hostEnd = close + 1;
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (address.find('[', rest) != std::string_view::npos) return std::nullopt;
  if (address.find(']', hostEnd) != std::string_view::npos) return std::nullopt;
  std::optional<uint16_t> number = port(address.substr(colon + 1));
  if (!number) return std::nullopt;
  return HostPort{std::string(host), *number};
}

}  // namespace vesk::web
