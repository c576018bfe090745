// Questions a tool asks of a checked program by source position.
#pragma once

#include <cstdint>

#include "check/checker.h"
#include "syntax/ast.h"

namespace vesk::check {

// The expression whose own token holds the position (line and column from 1),
// or null: a name, a literal, a call's name, an operator. Its TypeCode and Ref
// then say its type, and its binding or target.
const syntax::Expr* ExprAt(const Model& model, uint32_t line, uint32_t column);

}  // namespace vesk::check
