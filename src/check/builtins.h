// The builtin functions' names and the typing rule of each.
#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

#include "check/types.h"
#include "syntax/source.h"

namespace vesk::check {

// The eight reserved names; built once at start-up, never changed.
extern const std::unordered_set<std::string_view> builtinNames;

// The result type of a call of the builtin name with arguments of types args;
// raises the builtin's type diagnostic at the call's span.
Type builtin(const syntax::Span& at, std::string_view name, const std::vector<Type>& args);

}  // namespace vesk::check
