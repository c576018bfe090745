// The bounds every run keeps, which the assembler sizes its register files
// for and the machine enforces.
#pragma once

#include <cstddef>

namespace vesk::eval {

// The most user-function calls that may be active at once.
constexpr int maxDepth = 256;

// The native stack a run takes on the thread that runs or calls it. The
// machine keeps its frames in its own registers, so a run takes the same
// stack however deep it goes: room for a builtin and a fault's throw.
constexpr size_t stackBytes = size_t(1) << 20;

#ifdef VESK_FUZZ_BUDGET
// Fuzzing builds only: thrown once a run has made VESK_FUZZ_BUDGET calls or
// would build a string longer than a mebibyte, so that a program that merely
// runs long or grows a string exponentially ends its input quietly. Neither Run
// nor Call catches it.
struct BudgetExhausted {};
#endif

}  // namespace vesk::eval
