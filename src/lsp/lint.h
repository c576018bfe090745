// Warnings: what checks but is likely a slip. The editor's alone; the
// command line never reports them.
#pragma once

#include <vector>

#include "lsp/index.h"

namespace vesk::lsp {

// Adds to out, which holds the faults besides ix.Fault(), a warning with its
// fix for each unused let, parameter and function and each run of
// statements after a return. Where a fault could hide a use, none is given.
void Lint(const Index& ix, std::vector<Finding>& out);

}  // namespace vesk::lsp
