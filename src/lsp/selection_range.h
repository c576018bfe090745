// Selection ranges: from the token at a position out through the statements
// and blocks around it to the whole text, as "expand selection" grows.
#pragma once

#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

// Innermost first, each holding the one before.
std::vector<Extent> SelectionRanges(const Index& ix, uint32_t offset);

}  // namespace vesk::lsp
