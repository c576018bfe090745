// Formatting requests, answered by the formatter with the fewest bytes changed.
#include <algorithm>

#include "fmt/format.h"
#include "lsp/params.h"
#include "lsp/server.h"

namespace vesk::lsp {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// One edit that turns [start, end) of the document into text, cut down to the
// span that differs, so an editor keeps its cursor and marks elsewhere. Both
// ends stay on whole characters, which a position can name in any encoding.
json::value Server::edit(const document& d, uint32_t start, uint32_t end, std::string_view text) const {
  std::string_view old = std::string_view(d.text->Str()).substr(start, end - start);
  size_t head = 0, most = std::min(old.size(), text.size());
  while (head < most && old[head] == text[head]) head++;
  while (head > 0 && head < old.size() && continuation(old[head])) head--;
  size_t tail = 0;
  while (tail < most - head && old[old.size() - 1 - tail] == text[text.size() - 1 - tail]) tail++;
  while (tail > 0 && continuation(old[old.size() - tail])) tail--;
  json::array edits;
  if (head == old.size() && head == text.size()) return edits;
  Extent e{uint32_t(start + head), uint32_t(start + old.size() - tail)};
  edits.push_back(json::object{{"range", range(d, e)},
                               {"newText", text.substr(head, text.size() - head - tail)}});
  return edits;
}

// A text that does not parse gets no edits: its diagnostic already says why.
json::value Server::formatting(const json::object& params) const {
  const document* d = named(params);
  if (!d) return nullptr;
  std::optional<syntax::Diagnostic> err;
  std::optional<std::string> out = fmt::Format(d->path, d->text->Str(), err);
  if (!out) return nullptr;
  return edit(*d, 0, uint32_t(d->text->Str().size()), *out);
}

json::value Server::rangeFormatting(const json::object& params) const {
  const document* d = named(params);
  std::optional<Extent> e = d ? extentOf(*d, params.if_contains("range")) : std::nullopt;
  if (!d) return nullptr;
  if (!e) throw refusal{invalidParams, "range must hold a start and an end"};
  uint32_t first = d->text->PlaceOf(e->Start, Encoding::Utf8).Line;
  uint32_t last = d->text->PlaceOf(e->End, Encoding::Utf8).Line;
  // A range that ends at the start of a line, as a selection of whole lines
  // does, takes nothing of that line.
  if (last > first && d->text->PlaceOf(e->End, Encoding::Utf8).Character == 0) last--;
  std::optional<syntax::Diagnostic> err;
  std::optional<fmt::Replacement> r = fmt::FormatLines(d->path, d->text->Str(), first + 1, last + 1, err);
  if (!r) return err ? json::value(nullptr) : json::value(json::array{});
  return edit(*d, r->Start, r->End, r->Text);
}

}  // namespace vesk::lsp
