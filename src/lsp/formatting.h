// Formatting: the formatter's text for the document or some of its lines,
// as the smallest edit.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

// None when the text does not parse: its diagnostic already says why.
std::optional<std::vector<Edit>> Formatting(std::string_view path, const Text& text);
std::optional<std::vector<Edit>> RangeFormatting(std::string_view path, const Text& text, Extent e);

}  // namespace vesk::lsp
