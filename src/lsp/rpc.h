// The protocol's framing: messages preceded by headers, one of them
// Content-Length, over a byte stream.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::lsp {

// A message's body, or why the bytes held none.
struct Frame {
  bool Message = false;  // whether Body holds a message's bytes
  std::string Body;
  std::string Fault;      // what was wrong with the bytes, if anything
};

// Splits a byte stream into frames. A header block without a usable
// Content-Length gives a fault and is skipped, so that one bad message does
// not end the session.
class Reader {
 public:
  // read fills up to n bytes and returns how many; 0 at the end of input.
  using Source = std::function<size_t(char* buf, size_t n)>;
  explicit Reader(Source s) : source(std::move(s)) {}

  // The next frame, or nothing at the end of input.
  std::optional<Frame> Next();

  // Larger messages are skipped unread; a whole document of the largest
  // size the language accepts would not fit in memory twice anyway.
  static constexpr size_t MaxBody = size_t(256) << 20;
  // Header blocks are a few dozen bytes; longer ones are garbage.
  static constexpr size_t MaxHeader = 8 << 10;

 private:
  Source source;
  std::string buf;
  size_t pos = 0;
  bool ended = false;
  bool fill();
};

// The frame for one message body.
std::string Framed(std::string_view body);

}  // namespace vesk::lsp
