// The checker's faults, raised out of line so that the recursive operations,
// which may run a thousand levels deep, keep small frames.
#pragma once

#include <cstddef>
#include <string_view>

#include "check/types.h"
#include "syntax/source.h"

namespace vesk::check::raise {

[[noreturn, gnu::noinline, gnu::cold]] void fail(syntax::Place at, const char* message);
[[noreturn, gnu::noinline, gnu::cold]] void fail(syntax::Place at, const char* format, std::string_view name);
[[noreturn, gnu::noinline, gnu::cold]] void fail(syntax::Place at, const char* format, Type a, Type b);
[[noreturn, gnu::noinline, gnu::cold]] void arity(syntax::Place at, std::string_view name, size_t want,
                                                  size_t given);

inline void require(syntax::Place at, Type want, Type actual) {
  if (!Assignable(want, actual)) fail(at, "expected %s, received %s", want, actual);
}

}  // namespace vesk::check::raise
