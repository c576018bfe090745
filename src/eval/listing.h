// A compiled program's instructions as text, one line each, per function.
#pragma once

#include <string>

namespace vesk::eval {

struct Code;

// Every function in declaration order, then the top level: its register
// code, one line per instruction.
std::string Listing(const Code& code);

}  // namespace vesk::eval
