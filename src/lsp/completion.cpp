// Completion by context: types after ":" and "->", nothing after "let" and
// "fn", otherwise the names in scope, the functions, builtins and keywords.
#include "lsp/completion.h"

#include <cctype>

#include "check/builtins.h"
#include "lsp/lexical.h"

namespace vesk::lsp {

namespace {

// A reply holds at most this many items and says when it was cut: a large
// file has thousands of functions, and the client asks again as the word grows.
constexpr size_t maxItems = 200;

// Whether name starts with what was typed, ignoring case.
bool startsWith(std::string_view name, std::string_view typed) {
  if (typed.size() > name.size()) return false;
  for (size_t i = 0; i < typed.size(); i++)
    if (std::tolower((unsigned char)name[i]) != std::tolower((unsigned char)typed[i])) return false;
  return true;
}

}  // namespace

CompletionList Complete(const Index& ix, uint32_t offset, const CompletionOptions&) {
  std::string_view text = ix.Source().Str();
  if (SpotAt(text, offset) != Spot::Code) return {};
  uint32_t start = WordStart(text, offset);
  std::string_view typed = text.substr(start, offset - start);
  if (!typed.empty() && std::isdigit((unsigned char)typed[0])) return {};

  // The small fixed sets are always offered whole; the program's names fill
  // the rest of the room, those in scope first.
  std::vector<Candidate> fixed, names;
  TypeSpot spot = WantsType(text, start);
  if (spot != TypeSpot::None) {
    for (size_t i = 0; i < std::size(check::TypeNames); i++) {
      auto name = check::TypeName(i);
      if (name == check::TypeName::Null || (name == check::TypeName::Void && spot != TypeSpot::Result)) continue;
      fixed.push_back({std::string(check::TypeNames[i]), "", Candidate::Sort::Type, UINT32_MAX});
    }
  } else {
    // After "let" or "fn" a new name is written: nothing to offer.
    uint32_t before = start;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) before--;
    std::string_view word = text.substr(WordStart(text, before), before - WordStart(text, before));
    if (before < start && (word == "let" || word == "fn")) return {};
    for (const check::BuiltinRule& b : check::builtins)
      fixed.push_back({std::string(b.Name), Index::BuiltinSignature(b), Candidate::Sort::Builtin, UINT32_MAX});
    for (auto k = size_t(syntax::TokenKind::Fn); k <= size_t(syntax::TokenKind::Return); k++)
      fixed.push_back({std::string(syntax::Text(syntax::TokenKind(k))), "", Candidate::Sort::Keyword, UINT32_MAX});
    names = ix.Variables(offset);
    for (Candidate& c : ix.Functions()) names.push_back(std::move(c));
  }
  auto typedOut = [&](const Candidate& c) { return !startsWith(c.Name, typed); };
  std::erase_if(fixed, typedOut);
  std::erase_if(names, typedOut);
  size_t room = maxItems > fixed.size() ? maxItems - fixed.size() : 0;
  CompletionList out;
  out.Incomplete = names.size() > room;
  if (out.Incomplete) names.resize(room);
  // Names in scope first, innermost first, then functions, builtins,
  // keywords and types.
  for (const std::vector<Candidate>* group : {&names, &fixed}) {
    for (const Candidate& c : *group) {
      CompletionItem item{c.Name, c.Kind, c.Detail, "", ""};
      if (c.Kind == Candidate::Sort::Function)
        if (std::optional<CallSignature> sig = ix.SignatureOf(c.Name)) item.Detail = sig->Label;
      if (c.Kind == Candidate::Sort::Function || c.Kind == Candidate::Sort::Builtin) item.Documentation = ix.FunctionDoc(c.Name);
      if (c.Kind == Candidate::Sort::Variable && c.Declared != UINT32_MAX) item.Documentation = ix.DocAbove(c.Declared);
      out.Items.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace vesk::lsp
