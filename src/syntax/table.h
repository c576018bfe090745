// Tables keyed by a closed enum: the check that each row sits at its key.
#pragma once

#include <cstddef>

namespace vesk::syntax {

// Whether rows[i].*key is the enum member of value i for every row, so that a
// row is found by indexing with its key.
template <class Row, size_t N, class Key>
constexpr bool InKeyOrder(const Row (&rows)[N], Key Row::*key) {
  for (size_t i = 0; i < N; i++) {
    if (static_cast<size_t>(rows[i].*key) != i) return false;
  }
  return true;
}

}  // namespace vesk::syntax
