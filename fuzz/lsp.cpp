// Fuzz target: any bytes as what the language server reads from its client,
// each of the requests it serves among them (the seeds and the dictionary
// hold them all). Every message it sends must be valid JSON, and what it
// sends may not depend on where the input is split between reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "fuzz.h"
#include "lsp/rpc.h"
#include "lsp/server.h"

using namespace vesk;

namespace {

std::vector<std::string> session(std::string_view input, size_t piece) {
  std::vector<std::string> sent;
  size_t at = 0;
  lsp::Reader in([&](char* buf, size_t n) {
    size_t k = std::min({n, piece, input.size() - at});
    std::copy_n(input.data() + at, k, buf);
    at += k;
    return k;
  });
  lsp::Server server([&](std::string_view body) { sent.emplace_back(body); });
  while (auto f = in.Next()) {
    if (!f->Fault.empty()) server.Fault(f->Fault);
    if (f->Message && !server.Handle(f->Body)) break;
  }
  return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> whole = session(input, size + 1);
  for (const std::string& body : whole) {
    boost::system::error_code ec;
    boost::json::parse(body, ec);
    if (ec) fuzz::fail("the server sent malformed JSON", body);
  }
  size_t piece = size > 0 ? 1 + data[0] % 13 : 1;
  if (session(input, piece) != whole) fuzz::fail("replies depend on the reads' sizes", input);
  return 0;
}
