// Folding ranges: the blocks of more than one line.
#pragma once

#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

std::vector<Fold> FoldingRanges(const Index& ix);

}  // namespace vesk::lsp
