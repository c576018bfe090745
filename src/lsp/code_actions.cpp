// Quick fixes for faults whose fix is mechanical, one rule per code.
#include "lsp/code_actions.h"

#include <algorithm>
#include <cctype>

#include "check/builtins.h"
#include "lsp/lexical.h"

namespace vesk::lsp {

namespace {

// The edit distance of two short names.
size_t distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
      diag = up;
    }
  }
  return row[b.size()];
}

// The one name nearest to wrong, at most two edits away; none on a tie.
std::optional<std::string> nearest(std::string_view wrong, const std::vector<std::string>& names) {
  size_t best = 3;
  std::optional<std::string> out;
  bool tie = false;
  for (const std::string& n : names) {
    size_t k = distance(wrong, n);
    if (k >= wrong.size() || k > best) continue;
    if (k == best) {
      tie = tie || (out && *out != n);
      continue;
    }
    best = k;
    out = n;
    tie = false;
  }
  return tie ? std::nullopt : out;
}

bool startsWith(std::string_view name, std::string_view typed) {
  if (typed.size() > name.size()) return false;
  for (size_t i = 0; i < typed.size(); i++)
    if (std::tolower((unsigned char)name[i]) != std::tolower((unsigned char)typed[i])) return false;
  return true;
}

struct fix {
  std::string title;
  std::vector<Edit> edits;
};

std::optional<fix> one(std::string title, Extent at, std::string text) {
  return fix{std::move(title), {Edit{at, std::move(text)}}};
}

// The fix for a fault, when one edit is sure to be it.
std::optional<fix> fixFor(const Index& ix, const Finding& f) {
  const syntax::Diagnostic& err = f.Fault;
  std::string_view text = ix.Source().Str();
  Extent at{err.Span.Start.Offset, err.Span.End.Offset};
  std::string_view written = text.substr(at.Start, at.End - at.Start);
  std::vector<std::string> names;
  switch (f.Code) {
    case Code::MissingSemicolon:
      if (!f.Related) return std::nullopt;
      return one("Add \";\"", *f.Related, ";");
    case Code::MissingArrow:
      if (written == "{") return one("Add \"-> Void\"", {at.Start, at.Start}, "-> Void ");
      return std::nullopt;
    case Code::ExpectedName:
      if (written == ")") {
        uint32_t p = at.Start;
        while (p > 0 && std::isspace((unsigned char)text[p - 1])) p--;
        if (p > 0 && text[p - 1] == ',') return one("Remove the trailing \",\"", {p - 1, p}, "");
      }
      return std::nullopt;
    case Code::InvalidType:
      for (size_t i = 0; i < std::size(check::TypeNames); i++) {
        std::string_view right = check::TypeNames[i];
        if (right == written || right.size() != written.size() || check::TypeName(i) == check::TypeName::Null) continue;
        if (startsWith(right, written)) return one("Write \"" + std::string(right) + "\"", at, std::string(right));
      }
      return std::nullopt;
    case Code::UnknownFunction:
      for (const check::BuiltinRule& b : check::builtins) names.emplace_back(b.Name);
      for (const Candidate& c : ix.Functions()) names.push_back(c.Name);
      break;
    case Code::UnknownVariable:
      for (const Candidate& c : ix.Variables(at.Start)) names.push_back(c.Name);
      break;
    default:
      return std::nullopt;
  }
  std::optional<std::string> best = nearest(written, names);
  if (!best) return std::nullopt;
  return one("Change to \"" + *best + "\"", at, *best);
}

}  // namespace

std::vector<Action> CodeActions(const Index& ix, Extent asked) {
  std::vector<Action> out;
  const std::vector<Finding>& all = ix.Diagnostics();
  for (size_t i = 0; i < all.size(); i++) {
    const Finding& f = all[i];
    // A fix that goes elsewhere is offered from there on too, as the ";"
    // that belongs at the end of the line above.
    uint32_t from = f.Fault.Span.Start.Offset, to = f.Fault.Span.End.Offset;
    if (f.Related) from = std::min(from, f.Related->Start);
    if (to < asked.Start || from > asked.End) continue;
    if (!f.Fix.empty()) {
      out.push_back(Action{f.FixTitle, i, f.Fix});
    } else if (std::optional<fix> x = fixFor(ix, f)) {
      out.push_back(Action{std::move(x->title), i, std::move(x->edits)});
    }
  }
  return out;
}

}  // namespace vesk::lsp
