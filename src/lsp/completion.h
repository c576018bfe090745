// Completion: the names, builtins, keywords or types that fit where the
// cursor is.
#pragma once

#include "lsp/records.h"

namespace vesk::lsp {

struct CompletionOptions {
  bool Snippets = false;  // whether the client takes snippet syntax
};

CompletionList Complete(const Index& ix, uint32_t offset, const CompletionOptions& options);

}  // namespace vesk::lsp
