// Call hierarchy: the function at a position, who calls it and what it calls.
#pragma once

#include <optional>
#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

// The function a name at offset declares or calls; none for anything else.
std::optional<CallItem> PrepareCallHierarchy(const Index& ix, uint32_t offset);
// The functions (and the top-level code) that call item's, in the order written.
std::vector<CallLink> IncomingCalls(const Index& ix, const CallItem& item);
// The functions item's calls, in the order first called; builtins have no
// place to show and are left out.
std::vector<CallLink> OutgoingCalls(const Index& ix, const CallItem& item);

}  // namespace vesk::lsp
