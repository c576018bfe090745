// Document and workspace symbols, from the top-level declarations.
#include "lsp/symbols.h"

#include <cctype>

namespace vesk::lsp {

namespace {

// One pass over name, moving on in query at each match: "sr" matches "SelectionRange", "rs" does
// not. An empty query matches every name.
bool matches(std::string_view name, std::string_view query) {
  size_t at = 0;
  for (char c : name) {
    if (at < query.size() && std::tolower((unsigned char)c) == std::tolower((unsigned char)query[at])) at++;
  }
  return at == query.size();
}

}  // namespace

const std::vector<Symbol>& DocumentSymbols(const Index& ix) { return ix.Symbols(); }

// The pointers lead into the index's own list, so ix must outlive the result.
std::vector<const Symbol*> MatchingSymbols(const Index& ix, std::string_view query) {
  std::vector<const Symbol*> out;
  for (const Symbol& s : ix.Symbols())
    if (matches(s.Name, query)) out.push_back(&s);
  return out;
}

}  // namespace vesk::lsp
