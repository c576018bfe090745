// Unified diffs of a text and its formatted form, for vesk-fmt -d.
#pragma once

#include <string>
#include <string_view>

namespace vesk::fmt {

// The unified diff, by lines with three lines of context, that turns before
// into after, headed "--- NAME.orig" and "+++ NAME"; empty when they are equal.
std::string Diff(std::string_view name, std::string_view before, std::string_view after);

}  // namespace vesk::fmt
