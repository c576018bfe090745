// The compiler: a checked program to its compiled form.
#pragma once

#include <cstdint>
#include <memory>

#include "check/checker.h"

namespace vesk::eval {

struct Code;

// Whether Code's tree of nodes outlives compiling. Nothing runs it; only the
// reference walk of the tests reads it. Let go, it is made a function at a
// time, so that compiling never holds a large program's whole tree.
enum class Tree : uint8_t { Drop, Keep };

// The checked program with every name resolved to a slot and every function
// and the top level in register code; built once, then shared read-only by
// every interpreter that runs it.
std::shared_ptr<const Code> Compile(std::shared_ptr<const check::Model> program,
                                    Tree tree = Tree::Drop);

}  // namespace vesk::eval
