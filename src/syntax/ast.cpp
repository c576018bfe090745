// Operator texts of the syntax tree.
#include "syntax/ast.h"

namespace vesk::syntax {

std::string_view Text(Op op) {
  static constexpr std::string_view names[] = {"??", "||", "&&", "==", "!=", "<", "<=", ">",
                                               ">=", "+",  "-",  "*",  "/",  "%", "!"};
  return names[size_t(op)];
}

}  // namespace vesk::syntax
