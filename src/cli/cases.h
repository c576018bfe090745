// Request cases: the part of Hurl's file format that vesk-test reads, so that
// one file runs both here and with Hurl against a live server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

struct Field {
  std::string Name;
  std::string Value;
};

// One entry: a request and what its reply must hold.
struct RequestCase {
  uint32_t Line = 0;  // of the request line
  std::string Method;
  std::string Host;    // empty where a {{variable}} stands for the scheme and host
  std::string Target;  // the URL's path and query, as sent
  std::vector<Field> Headers;
  std::optional<int> Status;   // none for "HTTP *"
  std::vector<Field> Expected;  // names without regard to case, values exactly
  std::optional<std::string> Body;
};

// Parses a case file. On a fault the result is none and err is
// "FILE:LINE: message".
std::optional<std::vector<RequestCase>> ParseCases(std::string_view file, std::string_view text,
                                                   std::string& err);

}  // namespace vesk::cli
