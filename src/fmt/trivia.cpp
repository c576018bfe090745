// Comments and line feeds between tokens, found in the gaps the lexer skips.
#include "fmt/trivia.h"

namespace vesk::fmt {

void ScanGap(std::string_view text, uint32_t from, uint32_t to, Gap& gap) {
  gap.Comments.clear();
  uint32_t lines = 0;
  for (uint32_t i = from; i < to; i++) {
    char c = text[i];
    if (c == '\n') {
      lines++;
    } else if (c == '/') {
      // Only a comment starts with a slash here; it runs to its line feed.
      size_t nl = text.find('\n', i);
      uint32_t end = nl == std::string_view::npos || nl > to ? to : uint32_t(nl);
      uint32_t last = end;
      while (last > i && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) {
        last--;
      }
      gap.Comments.push_back(Comment{i, last - i, end, lines});
      lines = 0;
      i = end - 1;
    }
  }
  gap.LinesBefore = lines;
}

}  // namespace vesk::fmt
