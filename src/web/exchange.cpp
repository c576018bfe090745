// One request through web::Connection and a handler, driven without a socket.
#include "web/exchange.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

#include "web/connection.h"

namespace vesk::web {

std::optional<Exchanged> Exchange(Handler& h, std::string_view request) {
  using Next = Connection::Next;
  std::atomic<bool> stopping{false};
  Connection c(stopping);
  for (Next next = c.Start();;) {
    switch (next) {
      case Next::ReadHeader:
      case Next::Read:
      case Next::ReadBody:
      case Next::Idle:
      case Next::Shutdown: {
        if (request.empty()) return std::nullopt;
        std::span<char> room = c.Space();
        size_t n = std::min(room.size(), request.size());
        std::memcpy(room.data(), request.data(), n);
        request.remove_prefix(n);
        next = c.Received(n);
        break;
      }
      case Next::Serve:
        h.ServeHTTP(c.Reply(), c.Request());
        next = c.Respond();
        break;
      case Next::Write: {
        auto [head, body] = c.Output();
        return Exchanged{std::string(head), std::string(body)};
      }
    }
  }
}

}  // namespace vesk::web
