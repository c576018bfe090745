// The symbols of a document, and those of any document a query matches.
#pragma once

#include <string_view>
#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

const std::vector<Symbol>& DocumentSymbols(const Index& ix);
// The symbols whose names hold every character of query in order, ignoring
// case, as editors filter them.
std::vector<const Symbol*> MatchingSymbols(const Index& ix, std::string_view query);

}  // namespace vesk::lsp
