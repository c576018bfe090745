// References and highlights: every mention of the name under the cursor.
#pragma once

#include <optional>
#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

// In the order written; none when nothing with a meaning is there.
std::optional<std::vector<Extent>> References(const Index& ix, uint32_t offset, bool declaration);
std::optional<std::vector<Highlight>> Highlights(const Index& ix, uint32_t offset);

}  // namespace vesk::lsp
