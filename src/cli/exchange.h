// A request case as the bytes a client sends, and the reply to it in parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/cases.h"
#include "web/handler.h"

namespace vesk::cli {

struct Reply {
  int Status = 0;
  std::vector<Field> Headers;  // as sent
  std::string Body;
};

// The request's bytes as a client sends them: the request line, Host (the
// case's, or the URL's host, or "localhost"), the case's headers.
std::string RequestBytes(const RequestCase& c);

// The first reply to request through the server's own connection code
// (web::Exchange), in its parts; status 0 when the connection would wait for
// more than was sent.
Reply Ask(web::Handler& h, std::string_view request);

}  // namespace vesk::cli
