// Content-Length framing, read and written.
#include "lsp/rpc.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "syntax/lexer.h"

namespace vesk::lsp {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The Content-Length of a header block, or a fault. Bytes left over from a
// message whose length was given too short run into the next block's first
// line; a length after them still counts, so the stream falls back in step.
std::optional<size_t> contentLength(std::string_view block, std::string& fault) {
  std::optional<size_t> length;
  bool junk = false;
  while (!block.empty()) {
    size_t eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
    line = trim(line);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      junk = true;
      continue;
    }
    std::string_view name = trim(line.substr(0, colon));
    if (!equalFold(name, "Content-Length")) {
      constexpr std::string_view key = "Content-Length:";
      size_t at = line.rfind(key);
      if (at == std::string_view::npos) continue;
      junk = true;
      colon = at + key.size() - 1;
    }
    std::string_view value = trim(line.substr(colon + 1));
    size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
      fault = "invalid Content-Length";
      return std::nullopt;
    }
    length = n;
  }
  if (!length) {
    fault = "missing Content-Length";
    return std::nullopt;
  }
  if (junk) fault = "bytes outside any message";
  return length;
}

int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; i++) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Text that is not Unicode: bytes of no well-formed UTF-8 sequence, and \u
// escapes of a surrogate without its pair. The JSON parser refuses both, so
// each becomes U+FFFD, as editors and other servers read them, and the
// message (a document's text, most often) is kept.
void replaceInvalidText(std::string& body) {
  std::string_view s = body;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::string out;
  size_t copied = 0;
  auto replace = [&](size_t at, size_t length, std::string_view with) {
    out.append(s.substr(copied, at - copied)).append(with);
    copied = at + length;
  };
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    if (p[i] >= 0x80) {
      char32_t r;
      int length = syntax::DecodeRune(p + i, s.size() - i, r);
      if (syntax::Malformed(r, length)) replace(i, 1, "\xEF\xBF\xBD");
      i += size_t(length);
    } else if (s[i] == '"') {
      inString = !inString;
      i++;
    } else if (!inString || s[i] != '\\') {
      i++;
    } else if (i + 1 < s.size() && s[i + 1] == 'u') {
      int u = hex4(s, i + 2);
      bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
      int next = high && s.substr(i + 6, 2) == "\\u" ? hex4(s, i + 8) : -1;
      if (high && next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
      } else {
        if (high || low) replace(i, 6, "\\ufffd");
        i += 6;
      }
    } else {
      i += 2;  // the escaped character, which may be a quote
    }
  }
  if (copied == 0) return;
  out.append(s.substr(copied));
  body.swap(out);
}

// What the buffer may keep between messages.
constexpr size_t largeBuffer = size_t(1) << 20;

}  // namespace

bool Reader::fill() {
  if (ended) return false;
  if (pos > 0 && pos * 2 >= buf.size()) {
    buf.erase(0, pos);
    pos = 0;
  }
  size_t old = buf.size();
  buf.resize(old + 64 * 1024);
  size_t n = source(buf.data() + old, 64 * 1024);
  buf.resize(old + n);
  if (n == 0) ended = true;
  return n > 0;
}

std::optional<Frame> Reader::Next() {
  // The header block ends at an empty line. One too long is skipped through
  // its end, however the bytes arrive, so that what follows is read alike.
  size_t end;
  bool tooLong = false;
  for (;;) {
    std::string_view view(buf);
    end = view.find("\r\n\r\n", pos);
    size_t lf = view.find("\n\n", pos);
    if (lf != std::string_view::npos && (end == std::string_view::npos || lf < end)) end = lf;
    if (end != std::string_view::npos) break;
    // Without its terminator, whose first three bytes may be here already,
    // the block is longer than this.
    if (buf.size() - pos > MaxHeader + 3) {
      // Keep only what could begin the terminator.
      tooLong = true;
      pos = buf.size() - 3;
    }
    if (!fill()) {
      bool rest = pos < buf.size() &&
                  trim(std::string_view(buf).substr(pos)).find_first_not_of("\r\n") != std::string_view::npos;
      pos = buf.size();
      if (tooLong) return Frame{false, "", "header block too long"};
      if (rest) return Frame{false, "", "input ended inside a header block"};
      return std::nullopt;
    }
  }
  if (tooLong || end - pos > MaxHeader) {
    pos = end + (buf[end] == '\r' ? 4 : 2);
    return Frame{false, "", "header block too long"};
  }
  std::string_view block = std::string_view(buf).substr(pos, end - pos);
  pos = end + (buf[end] == '\r' ? 4 : 2);
  Frame f;
  std::optional<size_t> length = contentLength(block, f.Fault);
  if (!length) return f;
  if (*length > MaxBody) {
    // Skip the body without holding it.
    size_t left = *length;
    while (left > 0) {
      size_t have = std::min(left, buf.size() - pos);
      pos += have;
      left -= have;
      if (left > 0 && !fill()) break;
    }
    f.Fault = "message too large";
    return f;
  }
  while (buf.size() - pos < *length) {
    if (!fill()) {
      pos = buf.size();
      f.Fault = "input ended inside a message";
      return f;
    }
  }
  f.Message = true;
  f.Body.assign(buf, pos, *length);
  replaceInvalidText(f.Body);
  pos += *length;
  // A large message (a whole document) is let go with the frame, not held
  // by the buffer for the rest of the session.
  if (buf.capacity() > largeBuffer) {
    buf.erase(0, pos);
    pos = 0;
    buf.shrink_to_fit();
  }
  return f;
}

std::string Framed(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace vesk::lsp
