// The reference the register machine is held to: a direct walk of a compiled
// program's tree, kept simple rather than fast.
#pragma once

#include <memory>
#include <optional>

#include "host/writer.h"
#include "syntax/source.h"

namespace vesk::eval {
struct Code;
}

namespace vesk::test {

// Thrown when a run nests deeper than the walk may recurse: a sanitizer
// cannot unwind a fault through much more than 64 MiB of stack, so there the
// walk declines the deepest programs rather than report falsely.
struct TooDeep {};

// Runs the program's top-level statements as `vesk run` does; returns the
// first runtime fault. The code must have kept its tree (eval::Tree::Keep).
// Runs on a thread of its own with a stack deep enough for the deepest
// nesting in 256 calls, outside sanitized builds.
std::optional<syntax::Diagnostic> Walk(const std::shared_ptr<const eval::Code>& code,
                                       host::Writer* output);

}  // namespace vesk::test
