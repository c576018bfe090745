// What the builtins do at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <span>

#include "check/builtins.h"
#include "eval/arithmetic.h"
#include "eval/value.h"
#include "host/writer.h"
#include "syntax/source.h"

namespace vesk::eval {

// The routine of a builtin: its already evaluated arguments, which the
// checker has guaranteed in number and kind, to its result. Faults raise at `at`.
using Routine = Value (*)(Site at, host::Writer& output, const Value* args);

// The routine of b, from a table in the order of check::Builtins.
Routine RoutineOf(check::Builtin b);

// Dispatch by name for calls that are not resolved ahead of time; nothing when
// name is no builtin.
std::optional<Value> builtin(const syntax::Span& at, std::string_view name,
                             std::span<const Value> args, host::Writer& output);

// An optional sign and ASCII digits within the signed 64-bit range.
std::optional<int64_t> ParseInt(std::string_view s);

// A JSON string literal for s, quotes included; invalid bytes become U+FFFD.
std::string JsonString(std::string_view s);

}  // namespace vesk::eval
