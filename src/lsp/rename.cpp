// Rename, refused with a reason wherever a mention could be missed or the
// new name would clash.
#include "lsp/rename.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "lsp/lexical.h"
#include "lsp/params.h"

namespace vesk::lsp {

namespace {

using Sort = check::Record::Sort;

bool wordByte(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// Whether name is written as a word in [from, to) of text.
bool written(std::string_view text, std::string_view name, uint32_t from, uint32_t to) {
  for (size_t at = text.find(name, from); at != std::string_view::npos && at + name.size() <= to;
       at = text.find(name, at + 1)) {
    if ((at == 0 || !wordByte(text[at - 1])) && (at + name.size() == text.size() || !wordByte(text[at + name.size()])))
      return true;
  }
  return false;
}

// Why a rename of s could miss a mention: its declaration did not check, or
// its name is written where the file did not parse or check. Empty when no
// fault stands in the way.
std::string hiddenUse(const Index& ix, const Seen& s) {
  std::string_view text = ix.Source().Str();
  std::string name(text.substr(s.At.Start, s.At.End - s.At.Start));
  const check::Record& rec = ix.Recorded();
  Extent scope{0, uint32_t(text.size())};
  if (s.Kind != Sort::Call && s.Kind != Sort::Function) {
    if (s.Ref >= rec.Names.size()) return "not a name of the program";
    const check::Record::Name& n = rec.Names[s.Ref];
    if (n.Unknown) return "the declaration of \"" + name + "\" does not check; fix it before renaming";
    syntax::Place at = rec.Scopes[n.Scope].At;
    scope = {at.Start, std::min<uint32_t>(at.End, scope.End)};
  }
  for (const Finding& f : ix.Diagnostics()) {
    if (f.Severity != 1) continue;
    Extent where = ix.StatementAround(f.Fault.Span.Start.Offset);
    where = {std::max(where.Start, scope.Start), std::min(where.End, scope.End)};
    if (where.Start < where.End && written(text, name, where.Start, where.End)) {
      uint32_t line = ix.Source().PlaceOf(f.Fault.Span.Start.Offset, Encoding::Utf8).Line + 1;
      return "\"" + name + "\" is written where the file does not check (line " + std::to_string(line) +
             ": " + f.Fault.Message + "); fix it before renaming";
    }
  }
  return "";
}

// The binding or function at offset that a rename may change, or a refusal.
const Seen* renamable(const Index& ix, uint32_t offset) {
  const Seen* s = ix.At(offset);
  std::string_view text = ix.Source().Str();
  if (!s || s->Kind == Sort::Literal || s->Kind == Sort::Operator) {
    uint32_t start = WordStart(text, offset), end = offset;
    while (end < text.size() && (std::isalnum((unsigned char)text[end]) || text[end] == '_')) end++;
    if (IsKeyword(text.substr(start, end - start)))
      throw refusal{requestFailed, "a keyword cannot be renamed"};
    return nullptr;
  }
  if (s->Kind == Sort::Call && !ix.FunctionOf(*s)) throw refusal{requestFailed, "a builtin cannot be renamed"};
  std::string hidden = hiddenUse(ix, *s);
  if (!hidden.empty()) throw refusal{requestFailed, hidden};
  return s;
}

}  // namespace

std::optional<RenameSpot> PrepareRename(const Index& ix, uint32_t offset) {
  const Seen* s = renamable(ix, offset);
  if (!s) return std::nullopt;
  return RenameSpot{{s->At.Start, s->At.End}, ix.Source().Str().substr(s->At.Start, s->At.End - s->At.Start)};
}

std::optional<std::vector<Edit>> Rename(const Index& ix, uint32_t offset, std::string_view name) {
  const Seen* s = renamable(ix, offset);
  if (!s) return std::nullopt;
  if (IsKeyword(name)) throw refusal{requestFailed, "\"" + std::string(name) + "\" is a keyword"};
  if (!IsIdentifier(name)) throw refusal{requestFailed, "\"" + std::string(name) + "\" is not a valid name"};
  std::string conflict = ix.RenameConflict(*s, name);
  if (!conflict.empty()) throw refusal{requestFailed, "cannot rename: " + conflict};
  std::vector<Edit> edits;
  for (Extent e : ix.Mentions(*s)) edits.push_back({e, std::string(name)});
  return edits;
}

}  // namespace vesk::lsp
