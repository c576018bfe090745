// Hover: what the token under the cursor is, in a fenced block.
#pragma once

#include <optional>

#include "lsp/records.h"

namespace vesk::lsp {

std::optional<HoverCard> Hover(const Index& ix, uint32_t offset);

}  // namespace vesk::lsp
