// The formatter: one fixed layout for every Vesk program, its comments kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "syntax/source.h"

namespace vesk::fmt {

// The stack a call below needs: it recurses as deeply as the parser, whose
// nesting bound keeps that finite (the deepest programs take under half a
// MiB, and under 16 MiB with the sanitizers), and asks the parser when a
// text does not parse.
#ifdef VESK_SANITIZED
constexpr size_t stackBytes = size_t(32) << 20;
#else
constexpr size_t stackBytes = size_t(4) << 20;
#endif

// The whole text formatted, or none and err set to the syntax diagnostic that
// vesk check gives the text under filename. The text need not type-check.
std::optional<std::string> Format(std::string_view filename, std::string_view source,
                                   std::optional<syntax::Diagnostic>& err);

// What formatting the lines first to last (from 1) of a text changes: the
// bytes [Start, End) of the source become Text. The unit is a whole top-level
// declaration or statement, with the comments on the lines before it and the
// one after it; the units that touch any of the lines are formatted, from
// the first one's first character to the last one's last, and the text
// around them is left as it is.
struct Replacement {
  uint32_t Start = 0;
  uint32_t End = 0;
  std::string Text;
};

// The replacement for the lines, or none: with err set when the text does
// not parse, with err empty when no unit touches the lines.
std::optional<Replacement> FormatLines(std::string_view filename, std::string_view source,
                                       uint32_t first, uint32_t last,
                                       std::optional<syntax::Diagnostic>& err);

}  // namespace vesk::fmt
