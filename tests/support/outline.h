// What a formatted text must keep of the original: its tree, positions aside, and its comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"

namespace vesk::test {

// One line per statement, nested by indentation, expressions in prefix form
// with every literal as the tree holds it: two texts parse to the same tree,
// spans aside, exactly when their outlines are equal.
std::string Outline(const syntax::Program& program);

// Every comment of a text that lexes, as the formatter writes it, in order;
// empty for one that does not.
std::vector<std::string_view> Comments(std::string_view source);

}  // namespace vesk::test
