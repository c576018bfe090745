// Go to definition, from what the checker recorded of each name.
#include "lsp/definition.h"

namespace vesk::lsp {

std::optional<Extent> Definition(const Index& ix, uint32_t offset) {
  const Seen* s = ix.At(offset);
  return s ? ix.Declaration(*s) : std::nullopt;
}

}  // namespace vesk::lsp
