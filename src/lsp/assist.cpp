// Requests that help write code: completion by context, the signature of the
// call being written, and quick fixes for faults whose fix is mechanical.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "check/builtins.h"
#include "lsp/lexical.h"
#include "lsp/params.h"
#include "lsp/server.h"

namespace vesk::lsp {

namespace {

// A reply holds at most this many items and says when it was cut: a large
// file has thousands of functions, and the client asks again as the word grows.
constexpr size_t maxItems = 200;

// The protocol's completion kinds.
int completionKind(Candidate::Sort k) {
  switch (k) {
    case Candidate::Sort::Variable: return 6;
    case Candidate::Sort::Function: return 3;
    case Candidate::Sort::Builtin: return 3;
    case Candidate::Sort::Keyword: return 14;
    case Candidate::Sort::Type: return 7;
  }
  return 1;
}

// Whether name starts with what was typed, ignoring case.
bool startsWith(std::string_view name, std::string_view typed) {
  if (typed.size() > name.size()) return false;
  for (size_t i = 0; i < typed.size(); i++)
    if (std::tolower((unsigned char)name[i]) != std::tolower((unsigned char)typed[i])) return false;
  return true;
}

json::value list(json::array items, bool incomplete) {
  return json::object{{"isIncomplete", incomplete}, {"items", std::move(items)}};
}

}  // namespace

json::value Server::completion(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  if (!d) return nullptr;
  std::string_view text = d->text->Str();
  if (SpotAt(text, offset) != Spot::Code) return list({}, false);
  uint32_t start = WordStart(text, offset);
  std::string_view typed = text.substr(start, offset - start);
  if (!typed.empty() && std::isdigit((unsigned char)typed[0])) return list({}, false);

  // The small fixed sets are always offered whole; the program's names fill
  // the rest of the room, those in scope first.
  std::vector<Candidate> fixed, names;
  TypeSpot spot = WantsType(text, start);
  if (spot != TypeSpot::None) {
    for (size_t i = 0; i < std::size(check::TypeNames); i++) {
      auto name = check::TypeName(i);
      if (name == check::TypeName::Null || (name == check::TypeName::Void && spot != TypeSpot::Result)) continue;
      fixed.push_back({std::string(check::TypeNames[i]), "", Candidate::Sort::Type});
    }
  } else {
    // After "let" or "fn" a new name is written: nothing to offer.
    uint32_t before = start;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) before--;
    std::string_view word = text.substr(WordStart(text, before), before - WordStart(text, before));
    if (before < start && (word == "let" || word == "fn")) return list({}, false);
    for (const check::BuiltinRule& b : check::builtins)
      fixed.push_back({std::string(b.Name), Index::BuiltinSignature(b), Candidate::Sort::Builtin});
    for (auto k = size_t(syntax::TokenKind::Fn); k <= size_t(syntax::TokenKind::Return); k++)
      fixed.push_back({std::string(syntax::Text(syntax::TokenKind(k))), "", Candidate::Sort::Keyword});
    names = d->index->Variables(offset);
    for (Candidate& c : d->index->Functions()) names.push_back(std::move(c));
  }
  auto typedOut = [&](const Candidate& c) { return !startsWith(c.Name, typed); };
  std::erase_if(fixed, typedOut);
  std::erase_if(names, typedOut);
  size_t room = maxItems > fixed.size() ? maxItems - fixed.size() : 0;
  bool cut = names.size() > room;
  if (cut) names.resize(room);
  json::array items;
  for (const std::vector<Candidate>* group : {&names, &fixed}) {
    for (const Candidate& c : *group) {
      // The client sorts by this: names in scope first, innermost first,
      // then functions, builtins, keywords and types.
      char order[24];
      std::snprintf(order, sizeof order, "%04zu", items.size());
      json::object item{{"label", c.Name}, {"kind", completionKind(c.Kind)}, {"sortText", order}};
      if (!c.Detail.empty()) item["detail"] = c.Detail;
      if (c.Kind == Candidate::Sort::Function)
        if (std::optional<CallSignature> sig = d->index->SignatureOf(c.Name)) item["detail"] = sig->Label;
      items.push_back(std::move(item));
    }
  }
  return list(std::move(items), cut);
}

json::value Server::signatureHelp(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  if (!d) return nullptr;
  std::string_view text = d->text->Str();
  if (SpotAt(text, offset) != Spot::Code) return nullptr;
  std::optional<OpenCall> call = CallAround(text, d->index->StatementStart(offset), offset);
  std::optional<CallSignature> sig = call ? d->index->SignatureOf(call->Name) : std::nullopt;
  if (!sig) return nullptr;
  json::array params_;
  for (Extent p : sig->Params) params_.push_back(json::object{{"label", {p.Start, p.End}}});
  json::object s{{"label", sig->Label}, {"parameters", std::move(params_)}};
  return json::object{{"signatures", {std::move(s)}}, {"activeSignature", 0}, {"activeParameter", call->Argument}};
}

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

struct fix {
  std::string title;
  Extent at;
  std::string text;
};

// The fix for a fault, when one edit is sure to be it.
std::optional<fix> fixFor(const Index& ix, const syntax::Diagnostic& err) {
  std::string_view text = ix.Source().Str(), m = err.Message;
  Extent at{err.Span.Start.Offset, err.Span.End.Offset};
  std::string_view written = text.substr(at.Start, at.End - at.Start);
  if (m.starts_with("expected ;, received ")) {
    // Only where the statement ended a line before: "x = 5;" wants a let.
    uint32_t line = LineStart(text, at.Start);
    if (text.substr(line, at.Start - line).find_first_not_of(" \t") != std::string_view::npos) return std::nullopt;
    while (line > 0) {
      line = LineStart(text, line - 1);
      uint32_t end = CodeEnd(text, line);
      if (end > line) return fix{"Add \";\"", {end, end}, ";"};
    }
    return std::nullopt;
  }
  if (m == "expected ->, received {") return fix{"Add \"-> Void\"", {at.Start, at.Start}, "-> Void "};
  if (m == "expected identifier, received )") {
    uint32_t p = at.Start;
    while (p > 0 && std::isspace((unsigned char)text[p - 1])) p--;
    if (p > 0 && text[p - 1] == ',') return fix{"Remove the trailing \",\"", {p - 1, p}, ""};
    return std::nullopt;
  }
  if (m.starts_with("invalid type ")) {
    for (size_t i = 0; i < std::size(check::TypeNames); i++) {
      std::string_view right = check::TypeNames[i];
      if (right == written || right.size() != written.size() || check::TypeName(i) == check::TypeName::Null) continue;
      if (startsWith(right, written)) return fix{"Write \"" + std::string(right) + "\"", at, std::string(right)};
    }
    return std::nullopt;
  }
  std::vector<std::string> names;
  if (m.starts_with("unknown function ")) {
    for (const check::BuiltinRule& b : check::builtins) names.emplace_back(b.Name);
    for (const Candidate& c : ix.Functions()) names.push_back(c.Name);
  } else if (m.starts_with("unknown variable ")) {
    for (const Candidate& c : ix.Variables(at.Start)) names.push_back(c.Name);
  } else {
    return std::nullopt;
  }
  std::optional<std::string> best = nearest(written, names);
  if (!best) return std::nullopt;
  return fix{"Change to \"" + *best + "\"", at, *best};
}

}  // namespace

json::value Server::codeActions(const json::object& params) const {
  const document* d = named(params);
  if (!d) return nullptr;
  std::optional<Extent> asked = extentOf(*d, params.if_contains("range"));
  if (!asked) throw refusal{invalidParams, "range must hold a start and an end"};
  json::array out;
  const std::optional<syntax::Diagnostic>& err = d->index->Fault();
  if (!err || err->Span.End.Offset < asked->Start || err->Span.Start.Offset > asked->End) return out;
  std::optional<fix> f = fixFor(*d->index, *err);
  if (!f) return out;
  json::object changes;
  changes[d->uri] = json::array{json::object{{"range", range(*d, f->at)}, {"newText", f->text}}};
  out.push_back(json::object{{"title", f->title},
                             {"kind", "quickfix"},
                             {"diagnostics", {diagnostic(*d, *err)}},
                             {"isPreferred", true},
                             {"edit", {{"changes", std::move(changes)}}}});
  return out;
}

}  // namespace vesk::lsp
