// The formatter's entries: the layout of a text that parses, or the parser's word on why not.
#include "fmt/format.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "fmt/layout.h"
#include "fmt/printer.h"
#include "syntax/parser.h"

namespace vesk::fmt {

namespace {

// Formats source into out; on a fault, err holds the parser's diagnostic.
bool format(std::string_view filename, std::string_view source, std::string& out,
            std::vector<Item>* items, std::optional<syntax::Diagnostic>& err) {
  err.reset();
  if (source.size() < std::numeric_limits<uint32_t>::max()) {
    // Padded: a NUL ends the scanner's loops, and the layout copies tokens
    // in fixed moves that may read past the last.
    std::string text;
    text.reserve(source.size() + Layout::slack);
    text.assign(source);
    text.append(Layout::slack, '\0');
    out.reserve(source.size() + source.size() / 8 + Layout::slack);
    try {
      Print(std::string_view(text.data(), source.size()), out, items);
      return true;
    } catch (const Refused&) {
    } catch (const syntax::Diagnostic&) {
    }
  }
  // The walk stops at the first fault it sees; which fault the parser
  // reports (a lexical one anywhere wins) is the parser's to say.
  syntax::Parse(filename, source, err);
  if (!err) throw std::logic_error("the formatter refused a text the parser accepts");
  return false;
}

}  // namespace

std::optional<std::string> Format(std::string_view filename, std::string_view source,
                                   std::optional<syntax::Diagnostic>& err) {
  std::string out;
  if (!format(filename, source, out, nullptr, err)) return std::nullopt;
  return out;
}

std::optional<Replacement> FormatLines(std::string_view filename, std::string_view source,
                                       uint32_t first, uint32_t last,
                                       std::optional<syntax::Diagnostic>& err) {
  std::string out;
  std::vector<Item> items;
  if (!format(filename, source, out, &items, err)) return std::nullopt;
  // Lines counted once through the text: the items come in order.
  uint32_t counted = 0, line = 1;
  auto lineOf = [&](uint32_t offset) {
    line += uint32_t(std::count(source.begin() + counted, source.begin() + offset, '\n'));
    counted = offset;
    return line;
  };
  const Item* from = nullptr;
  const Item* to = nullptr;
  for (const Item& it : items) {
    uint32_t top = lineOf(it.SourceStart);
    uint32_t bottom = lineOf(std::max(it.SourceStart, it.SourceEnd - 1));
    if (top > last) break;
    if (bottom < first) continue;
    if (!from) from = &it;
    to = &it;
  }
  if (!from) return std::nullopt;
  return Replacement{from->SourceStart, to->SourceEnd,
                     out.substr(from->OutStart, to->OutEnd - from->OutStart)};
}

}  // namespace vesk::fmt
