// What each builtin does, in one sentence, and its parameters' names: the
// editor's words for hover, completion and signature help.
#pragma once

#include <array>
#include <string_view>

#include "check/builtins.h"

namespace vesk::lsp {

struct BuiltinDoc {
  check::Builtin Id;
  std::string_view Sentence;
  std::array<std::string_view, 2> Params;  // the first as many as it takes
};

const BuiltinDoc& DocOf(check::Builtin b);

}  // namespace vesk::lsp
