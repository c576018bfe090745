// A program's tree as text without positions, to tell whether two texts mean the same.
#pragma once

#include <string>

#include "syntax/ast.h"

namespace vesk::fmt {

// One line per statement, nested by indentation, expressions in prefix form
// with every literal as the tree holds it: two texts parse to the same tree,
// spans aside, exactly when their outlines are equal.
std::string Outline(const syntax::Program& program);

}  // namespace vesk::fmt
