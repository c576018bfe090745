// Semantic tokens: each token of a stretch with the kind the checker knows it as.
#pragma once

#include <string_view>
#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

// The kinds of token semantic tokens name, by index, as initialize lists them.
extern const std::string_view semanticTokenTypes[9];
extern const std::string_view semanticTokenModifiers[2];

// The tokens and comments of want, in order.
std::vector<Token> SemanticTokens(const Index& ix, Extent want);

}  // namespace vesk::lsp
