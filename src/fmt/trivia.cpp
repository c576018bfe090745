// Comments and line feeds between tokens, found in the gaps the lexer skips.
#include "fmt/trivia.h"

#include <optional>

#include "syntax/lexer.h"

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

std::vector<std::string_view> Comments(std::string_view source) {
  std::vector<std::string_view> out;
  std::optional<syntax::Diagnostic> err;
  std::optional<syntax::Tokens> toks = syntax::Lex("", source, err);
  if (!toks) return out;
  Gap gap;
  uint32_t from = 0;
  for (const syntax::Token& t : toks->List) {
    ScanGap(source, from, t.Offset, gap);
    for (const Comment& c : gap.Comments) out.push_back(source.substr(c.Offset, c.Bytes));
    from = t.Offset + t.Bytes;
  }
  return out;
}

}  // namespace vesk::fmt
