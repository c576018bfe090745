// The compiler: a checked program to its compiled form.
#pragma once

#include <memory>

#include "check/checker.h"

namespace vesk::eval {

struct Code;

// The checked program with every name resolved to a slot and every function
// and the top level in register code; built once, then shared read-only by
// every interpreter that runs it.
std::shared_ptr<const Code> Compile(std::shared_ptr<const check::Model> program);

}  // namespace vesk::eval
