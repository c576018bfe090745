// One request through the server's own connection code and a handler, with
// no socket: the bytes a client would send in, the first reply out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/handler.h"

namespace vesk::web {

// A reply's bytes as the server would write them.
struct Exchanged {
  std::string Head;  // status line and headers, through the blank line
  std::string Body;  // empty for HEAD
};

// Feeds request to a fresh connection and answers it with h on the calling
// thread, as a server's thread would; the first reply, the server's own
// refusals included. Nothing when the connection would wait for more bytes
// than the request has, as a client sending only these would be left waiting.
std::optional<Exchanged> Exchange(Handler& h, std::string_view request);

}  // namespace vesk::web
