// Signature help: the signature of the call being written, and which
// argument the cursor is in.
#pragma once

#include <optional>

#include "lsp/records.h"

namespace vesk::lsp {

std::optional<SignatureAt> SignatureHelp(const Index& ix, uint32_t offset);

}  // namespace vesk::lsp
