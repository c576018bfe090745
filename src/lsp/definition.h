// Go to definition: where the name under the cursor is declared.
#pragma once

#include <optional>

#include "lsp/records.h"

namespace vesk::lsp {

std::optional<Extent> Definition(const Index& ix, uint32_t offset);

}  // namespace vesk::lsp
