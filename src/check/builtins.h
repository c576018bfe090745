// The builtin functions: one row each, with the typing rule the checker
// applies; the runtime keeps each one's routine in a table keyed the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "check/types.h"
#include "syntax/source.h"
#include "syntax/table.h"

namespace vesk::check {

enum class Builtin : uint8_t { Print, ParseInt, ToString, Query, Method, Path, Text, Json };
inline constexpr size_t builtinCount = size_t(Builtin::Json) + 1;

// How a builtin's arguments are typed.
enum class ParamRule : uint8_t {
  Exact,             // each argument assignable to its parameter type
  PrimitiveOrNull,   // Int, Bool or String, nullable or not, or null
  NonNullPrimitive,  // Int, Bool or String, not nullable
};

struct BuiltinRule {
  Builtin Id;
  std::string_view Name;
  ParamRule Rule;
  size_t Arity;
  std::array<Type, 2> Params;  // the first Arity are used, under ParamRule::Exact
  Type Result;
};

inline constexpr Type requestType{TypeName::Request, false};
inline constexpr Type responseType{TypeName::Response, false};

// Rows in the order of Builtin, so that a row is found by its id.
inline constexpr BuiltinRule builtins[] = {
    {Builtin::Print, "print", ParamRule::PrimitiveOrNull, 1, {}, voidType},
    {Builtin::ParseInt, "parse_int", ParamRule::Exact, 1, {stringType}, {TypeName::Int, true}},
    {Builtin::ToString, "to_string", ParamRule::NonNullPrimitive, 1, {}, stringType},
    {Builtin::Query, "query", ParamRule::Exact, 2, {requestType, stringType}, {TypeName::String, true}},
    {Builtin::Method, "method", ParamRule::Exact, 1, {requestType}, stringType},
    {Builtin::Path, "path", ParamRule::Exact, 1, {requestType}, stringType},
    {Builtin::Text, "text", ParamRule::Exact, 1, {stringType}, responseType},
    {Builtin::Json, "json", ParamRule::PrimitiveOrNull, 1, {}, responseType},
};
static_assert(std::size(builtins) == builtinCount);
static_assert(syntax::InKeyOrder(builtins, &BuiltinRule::Id));

inline const BuiltinRule& RuleOf(Builtin b) { return builtins[size_t(b)]; }

// The builtin of that exact name, or null.
const BuiltinRule* FindBuiltin(std::string_view name);

// The result type of a call of b with arguments of types args; raises the
// builtin's type diagnostic at the call's span.
Type TypeCall(const BuiltinRule& b, syntax::Place at, const std::vector<Type>& args);

}  // namespace vesk::check
