// What lies between two tokens: comments, and the line feeds around them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::fmt {

struct Comment {
  uint32_t Offset = 0;       // its "//"
  uint32_t Bytes = 0;        // without the blanks that end its line
  uint32_t End = 0;          // where its line feed is, or the text ends
  uint32_t LinesBefore = 0;  // line feeds since the previous token or comment
};

// The gap before one token.
struct Gap {
  std::vector<Comment> Comments;
  uint32_t LinesBefore = 0;  // line feeds between the last comment (or the gap's start) and the token
};

// Reads the gap [from, to) of a text that lexes, which holds only blanks and
// comments.
void ScanGap(std::string_view text, uint32_t from, uint32_t to, Gap& gap);

}  // namespace vesk::fmt
