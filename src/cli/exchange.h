// One request through the server's own connection code and a handler, with
// no socket: the bytes a client would send in, the reply's parts out.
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

// Feeds request to a fresh connection and answers it with h on the calling
// thread, as a server's thread would; the first reply, the server's own
// refusals included.
Reply Exchange(web::Handler& h, std::string_view request);

}  // namespace vesk::cli
