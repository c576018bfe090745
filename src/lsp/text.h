// A document's text, and positions in it as the editor counts them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "syntax/source.h"

namespace vesk::lsp {

// The unit a position's character counts: bytes, UTF-16 code units (the
// protocol's default) or code points.
enum class Encoding : uint8_t { Utf8, Utf16, Utf32 };

struct Place {
  uint32_t Line = 0;       // from 0
  uint32_t Character = 0;  // from 0, in the encoding's units
};

// Lines end at "\n", "\r\n" or a lone "\r", as editors count them; the
// language counts only "\n", so conversions go through byte offsets. A byte
// that begins no well-formed sequence is one unit in every encoding.
class Text {
 public:
  explicit Text(std::string s);

  const std::string& Str() const { return text; }
  // A position past the end of its line means the line's end; a line past
  // the last means the end of the text; inside a character, its start.
  uint32_t OffsetOf(Place p, Encoding e) const;
  Place PlaceOf(uint32_t offset, Encoding e) const;

 private:
  std::string text;
  std::vector<uint32_t> lineStarts;
  std::vector<syntax::ColumnMark> marks;  // so a long line is not counted from its start each time
  uint32_t lineEnd(uint32_t line) const;
};

}  // namespace vesk::lsp
