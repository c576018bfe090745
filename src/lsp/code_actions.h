// Code actions: quick fixes for the diagnostics a range touches, chosen by
// each diagnostic's code.
#pragma once

#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

std::vector<Action> CodeActions(const Index& ix, Extent asked);

}  // namespace vesk::lsp
