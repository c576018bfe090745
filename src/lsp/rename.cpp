// Rename, refused with a reason wherever a mention could be missed or the
// new name would clash.
#include "lsp/rename.h"

#include <cctype>

#include "lsp/lexical.h"
#include "lsp/params.h"

namespace vesk::lsp {

namespace {

using Sort = check::Record::Sort;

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
  if (ix.Fault()) {
    // Mentions in what the checker did not reach would be missed.
    throw refusal{requestFailed, "the file does not check (" + ix.Fault()->Message + "); fix it before renaming"};
  }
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
