// Byte offsets to editor positions and back.
#include "lsp/text.h"

#include <algorithm>
#include <cstring>

#include "syntax/lexer.h"

namespace vesk::lsp {

namespace {

// How many units the character at p takes, and its length in bytes.
uint32_t units(const std::string& s, uint32_t p, Encoding e, int& bytes) {
  char32_t r;
  bytes = syntax::DecodeRune(reinterpret_cast<const unsigned char*>(s.data()) + p, s.size() - p, r);
  switch (e) {
    case Encoding::Utf8: return uint32_t(bytes);
    case Encoding::Utf16: return r > 0xFFFF ? 2 : 1;
    case Encoding::Utf32: return 1;
  }
  return 1;
}

}  // namespace

Text::Text(std::string s) : text(std::move(s)) {
  lineStarts.push_back(0);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Most texts hold no CR: then each line feed is found by memchr.
  if (!std::memchr(begin, '\r', text.size())) {
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))); at++)
      lineStarts.push_back(uint32_t(at - begin + 1));
  } else {
    for (uint32_t i = 0; i < text.size(); i++) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
      if (text[i] == '\n' || text[i] == '\r') lineStarts.push_back(i + 1);
    }
  }
  marks = syntax::MarkColumns(text, lineStarts);
}

uint32_t Text::lineEnd(uint32_t line) const {
  if (line + 1 >= lineStarts.size()) return uint32_t(text.size());
  uint32_t end = lineStarts[line + 1] - 1;
  if (end > lineStarts[line] && text[end] == '\n' && text[end - 1] == '\r') end--;
  return end;
}

uint32_t Text::OffsetOf(Place p, Encoding e) const {
  if (p.Line >= lineStarts.size()) return uint32_t(text.size());
  uint32_t at = lineStarts[p.Line], end = lineEnd(p.Line), counted = 0;
  while (at < end) {
    int bytes;
    uint32_t n = units(text, at, e, bytes);
    if (counted + n > p.Character) break;
    counted += n;
    at += uint32_t(bytes);
  }
  return at;
}

Place Text::PlaceOf(uint32_t offset, Encoding e) const {
  offset = std::min(offset, uint32_t(text.size()));
  auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
  uint32_t line = uint32_t(it - lineStarts.begin() - 1);
  uint32_t at = lineStarts[line], end = std::min(offset, lineEnd(line)), counted = 0;
  if (const syntax::ColumnMark* m = syntax::MarkBefore(marks, at, end)) {
    counted = e == Encoding::Utf8 ? m->Offset - at : e == Encoding::Utf16 ? m->Units16 : m->Points;
    at = m->Offset;
  }
  while (at < end) {
    // An ASCII byte is one unit in every encoding.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      counted++;
      at++;
      continue;
    }
    int bytes;
    counted += units(text, at, e, bytes);
    at += uint32_t(bytes);
  }
  return Place{line, counted};
}

}  // namespace vesk::lsp
