// JSON text written as it is produced, escaped as Boost.JSON escapes it.
#include "lsp/writer.h"

#include <charconv>
#include <cstring>

namespace vesk::lsp {

namespace {

// Whether any of the eight bytes of v is below 0x20, a quote or a backslash.
bool special(uint64_t v) {
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  auto zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
  return (((v - ones * 0x20) & ~v & highs) | zero(v ^ (ones * '"')) | zero(v ^ (ones * '\\'))) != 0;
}

}  // namespace

Writer& Writer::Begin(char bracket) {
  next();
  out += bracket;
  first = true;
  return *this;
}

Writer& Writer::End(char bracket) {
  out += bracket;
  first = false;
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  // The keys are the protocol's names, which need no escape; short ones
  // (all of them) go in with one append.
  char buf[64];
  if (key.size() + 4 > sizeof buf) {
    next();
    out.append(1, '"').append(key).append("\":");
  } else {
    size_t n = 0;
    if (!first) buf[n++] = ',';
    buf[n++] = '"';
    std::memcpy(buf + n, key.data(), key.size());
    n += key.size();
    buf[n++] = '"';
    buf[n++] = ':';
    out.append(buf, n);
  }
  first = true;
  return *this;
}

Writer& Writer::Str(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  next();
  out += '"';
  size_t plain = 0;  // the start of the run not yet copied
  for (size_t i = 0; i < s.size(); i++) {
    // Eight bytes at a time while none needs an escape.
    for (uint64_t v; i + 8 <= s.size() && (std::memcpy(&v, s.data() + i, 8), !special(v));) i += 8;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default: out += "u00", out += hex[c >> 4], out += hex[c & 15];
    }
  }
  out.append(s, plain);
  out += '"';
  return *this;
}

namespace {

// A number with the comma before it, in one append.
template <class N>
void number(std::string& out, bool& first, N n) {
  char buf[24];
  char* at = buf;
  if (!first) *at++ = ',';
  first = false;
  out.append(buf, std::to_chars(at, buf + sizeof buf, n).ptr);
}

}  // namespace

Writer& Writer::Num(uint64_t n) {
  number(out, first, n);
  return *this;
}

Writer& Writer::Int(int64_t n) {
  number(out, first, n);
  return *this;
}

Writer& Writer::Bool(bool b) {
  next();
  out += b ? "true" : "false";
  return *this;
}

Writer& Writer::Raw(std::string_view json) {
  next();
  out += json;
  return *this;
}

}  // namespace vesk::lsp
