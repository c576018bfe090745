// Rename: the name under the cursor, changed at its declaration and every use.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

// What a rename at offset would change, none when nothing there has a name;
// a refusal says why a name there may not be renamed.
std::optional<RenameSpot> PrepareRename(const Index& ix, uint32_t offset);
std::optional<std::vector<Edit>> Rename(const Index& ix, uint32_t offset, std::string_view name);

}  // namespace vesk::lsp
