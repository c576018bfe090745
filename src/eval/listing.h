// A compiled program's instructions as text, one line each, per function.
#pragma once

#include <string>

namespace vesk::eval {

struct Code;

// Every function in declaration order: its register code, or a note that it
// runs on the tree.
std::string Listing(const Code& code);

}  // namespace vesk::eval
