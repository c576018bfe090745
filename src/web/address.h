// HOST:PORT as the command line checks it and the listener binds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::web {

struct HostPort {
  std::string Host;  // brackets removed; empty for every interface
  uint16_t Port = 0;
};

// The port follows the last colon: decimal, with an optional sign, 0 to
// 65535. An IPv6 host is in brackets. Nothing when the text is malformed.
std::optional<HostPort> ParseAddress(std::string_view address);

}  // namespace vesk::web
