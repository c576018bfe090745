// Finding the tree's nodes at a fault's place, and the text an expression
// spans: the tree keeps only each node's own token.
#pragma once

#include <string_view>

#include "lsp/index.h"

namespace vesk::lsp {

// From an expression's first byte to its last, parentheses it was written
// in aside.
Extent ExprExtent(std::string_view text, const syntax::Expr& e);

// The expression whose own token is exactly at, inside s; or null.
const syntax::Expr* ExprAt(const syntax::Stmt& s, Extent at);
// The statement of kind k that begins at start, s or inside it; or null.
const syntax::Stmt* StmtAt(const syntax::Stmt& s, uint32_t start, syntax::StmtKind k);

}  // namespace vesk::lsp
