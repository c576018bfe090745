// Formatting requests, answered by the formatter with the fewest bytes changed.
#include "lsp/formatting.h"

#include <algorithm>

#include "fmt/format.h"

namespace vesk::lsp {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The edit that turns [start, end) of the document into text, cut down to the
// span that differs, so an editor keeps its cursor and marks elsewhere. Both
// ends stay on whole characters, which a position can name in any encoding.
std::vector<Edit> edit(const Text& t, uint32_t start, uint32_t end, std::string_view text) {
  std::string_view old = std::string_view(t.Str()).substr(start, end - start);
  size_t head = 0, most = std::min(old.size(), text.size());
  while (head < most && old[head] == text[head]) head++;
  while (head > 0 && head < old.size() && continuation(old[head])) head--;
  size_t tail = 0;
  while (tail < most - head && old[old.size() - 1 - tail] == text[text.size() - 1 - tail]) tail++;
  while (tail > 0 && continuation(old[old.size() - tail])) tail--;
  if (head == old.size() && head == text.size()) return {};
  Extent e{uint32_t(start + head), uint32_t(start + old.size() - tail)};
  return {Edit{e, std::string(text.substr(head, text.size() - head - tail))}};
}

}  // namespace

std::optional<std::vector<Edit>> Formatting(std::string_view path, const Text& text) {
  std::optional<syntax::Diagnostic> err;
  std::optional<std::string> out = fmt::Format(path, text.Str(), err);
  if (!out) return std::nullopt;
  return edit(text, 0, uint32_t(text.Str().size()), *out);
}

std::optional<std::vector<Edit>> RangeFormatting(std::string_view path, const Text& text, Extent e) {
  uint32_t first = text.PlaceOf(e.Start, Encoding::Utf8).Line;
  uint32_t last = text.PlaceOf(e.End, Encoding::Utf8).Line;
  // A range that ends at the start of a line, as a selection of whole lines
  // does, takes nothing of that line.
  if (last > first && text.PlaceOf(e.End, Encoding::Utf8).Character == 0) last--;
  std::optional<syntax::Diagnostic> err;
  std::optional<fmt::Replacement> r = fmt::FormatLines(path, text.Str(), first + 1, last + 1, err);
  if (!r) return err ? std::nullopt : std::optional<std::vector<Edit>>(std::vector<Edit>{});
  return edit(text, r->Start, r->End, r->Text);
}

}  // namespace vesk::lsp
