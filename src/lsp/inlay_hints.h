// Inlay hints: the type of each let written without one.
#pragma once

#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

std::vector<InlayHint> InlayHints(const Index& ix, Extent want);

}  // namespace vesk::lsp
