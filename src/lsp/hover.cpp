// Hover: the type or signature the checker gave the token.
#include "lsp/hover.h"

namespace vesk::lsp {

std::optional<HoverCard> Hover(const Index& ix, uint32_t offset) {
  const Seen* s = ix.At(offset);
  if (!s) return std::nullopt;
  std::string text = ix.Hover(*s);
  if (text.empty()) return std::nullopt;
  return HoverCard{"```vesk\n" + text + "\n```", {s->At.Start, s->At.End}};
}

}  // namespace vesk::lsp
