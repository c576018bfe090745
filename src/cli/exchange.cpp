// One request through web::Connection and a handler, driven without a socket.
#include "cli/exchange.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "web/connection.h"

namespace vesk::cli {

namespace {

Reply parseHead(std::string_view head, std::string_view body) {
  Reply r;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  if (line.size() >= 12) r.Status = std::atoi(std::string(line.substr(9, 3)).c_str());
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view field = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
    if (field.empty()) continue;
    size_t colon = field.find(':');
    std::string_view v = colon == std::string_view::npos ? "" : field.substr(colon + 1);
    while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
    r.Headers.push_back({std::string(field.substr(0, colon)), std::string(v)});
  }
  r.Body = body;
  return r;
}

}  // namespace

std::string RequestBytes(const RequestCase& c) {
  std::string s = c.Method + " " + c.Target + " HTTP/1.1\r\n";
  bool host = std::any_of(c.Headers.begin(), c.Headers.end(),
                          [](const Field& f) { return strcasecmp(f.Name.c_str(), "Host") == 0; });
  if (!host) s += "Host: " + (c.Host.empty() ? std::string("localhost") : c.Host) + "\r\n";
  for (const Field& f : c.Headers) s += f.Name + ": " + f.Value + "\r\n";
  return s + "\r\n";
}

Reply Exchange(web::Handler& h, std::string_view request) {
  using Next = web::Connection::Next;
  std::atomic<bool> stopping{false};
  web::Connection c(stopping);
  for (Next next = c.Start();;) {
    switch (next) {
      case Next::ReadHeader:
      case Next::Read:
      case Next::ReadBody:
      case Next::Idle:
      case Next::Shutdown: {
        // The request is whole, so a connection that wants more of it than
        // was sent is one a client would leave waiting.
        if (request.empty()) return Reply{};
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
        return parseHead(head, body);
      }
    }
  }
}

}  // namespace vesk::cli
