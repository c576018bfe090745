// A request case's bytes, and the reply to it read back into its parts.
#include "cli/exchange.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "web/exchange.h"

namespace vesk::cli {

namespace {

// Turns a case into request bytes and a reply into its parts. RequestBytes writes the request
// line, the headers and the closing blank line; Ask passes such bytes to web::Exchange and hands
// the answer's head and body to parseHead. The head is walked from one line break to the next, so
// its last field needs no break of its own.
Reply parseHead(std::string_view head, std::string_view body) {
  Reply r;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // In "HTTP/1.1 200 OK" the code is the three characters at offset 9; a shorter line leaves
  // Status at its default.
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
  // A Host header given in the case, in whatever letter case, stands in for the default, so none
  // is added.
  bool host = std::any_of(c.Headers.begin(), c.Headers.end(),
                          [](const Field& f) { return strcasecmp(f.Name.c_str(), "Host") == 0; });
  if (!host) s += "Host: " + (c.Host.empty() ? std::string("localhost") : c.Host) + "\r\n";
  for (const Field& f : c.Headers) s += f.Name + ": " + f.Value + "\r\n";
  return s + "\r\n";
}

Reply Ask(web::Handler& h, std::string_view request) {
  std::optional<web::Exchanged> e = web::Exchange(h, request);
  if (!e) return Reply{};
  return parseHead(e->Head, e->Body);
}

}  // namespace vesk::cli
