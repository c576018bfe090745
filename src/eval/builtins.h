// What the eight builtins do at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval/value.h"
#include "syntax/source.h"

namespace vesk::eval {

enum class Builtin : uint8_t { Print, ParseInt, ToString, Query, Method, Path, Text, Json };

// The builtin of that exact name, if any.
std::optional<Builtin> builtinNamed(std::string_view name);

// Runs a builtin on already evaluated arguments, which the checker has
// guaranteed in number and kind. Faults raise at `at`.
Value builtin(Builtin b, const syntax::Span& at, Writer& output, const Value* args);

// Dispatch by name for calls that are not resolved ahead of time; nothing when
// name is no builtin.
std::optional<Value> builtin(const syntax::Span& at, std::string_view name,
                             const std::vector<Value>& args, Writer& output);

// An optional sign and ASCII digits within the signed 64-bit range.
std::optional<int64_t> parseInt(std::string_view s);

// A JSON string literal for s, quotes included; invalid bytes become U+FFFD.
std::string jsonString(std::string_view s);

}  // namespace vesk::eval
