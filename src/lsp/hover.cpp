// Hover: the type or signature the checker gave the token.
#include "lsp/hover.h"

namespace vesk::lsp {

std::optional<HoverCard> Hover(const Index& ix, uint32_t offset) {
  const Seen* s = ix.At(offset);
  if (!s) return std::nullopt;
  std::string text = ix.Hover(*s);
  if (text.empty()) return std::nullopt;
  std::string doc = ix.Doc(*s);
  std::string markdown = "```vesk\n" + text + "\n```";
  if (!doc.empty()) markdown += "\n\n" + doc;
  return HoverCard{std::move(markdown), {s->At.Start, s->At.End}};
}

}  // namespace vesk::lsp
