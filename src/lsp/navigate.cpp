// Requests that find things: hover, definition, references, highlights,
// rename, and the symbols of a document and of all open ones.
#include <algorithm>
#include <cctype>

#include "lsp/lexical.h"
#include "lsp/params.h"
#include "lsp/server.h"

namespace vesk::lsp {

namespace {

using Sort = check::Record::Sort;

// The protocol's symbol kinds: 12 a function, 13 a variable.
int symbolKind(const Symbol& s) { return s.Function ? 12 : 13; }

// Whether every character of query appears in name in order, ignoring case,
// as editors filter symbols.
bool matches(std::string_view name, std::string_view query) {
  size_t at = 0;
  for (char c : name) {
    if (at < query.size() && std::tolower((unsigned char)c) == std::tolower((unsigned char)query[at])) at++;
  }
  return at == query.size();
}

bool sameExtent(Extent a, Extent b) { return a.Start == b.Start && a.End == b.End; }

}  // namespace

json::value Server::hover(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  const Seen* s = d ? d->index->At(offset) : nullptr;
  if (!s) return nullptr;
  std::string text = d->index->Hover(*s);
  if (text.empty()) return nullptr;
  json::object contents{{"kind", "markdown"}, {"value", "```vesk\n" + text + "\n```"}};
  return json::object{{"contents", std::move(contents)}, {"range", range(*d, {s->At.Start, s->At.End})}};
}

json::value Server::definition(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  const Seen* s = d ? d->index->At(offset) : nullptr;
  std::optional<Extent> e = s ? d->index->Declaration(*s) : std::nullopt;
  if (!e) return nullptr;
  return location(*d, *e);
}

json::value Server::references(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  const Seen* s = d ? d->index->At(offset) : nullptr;
  if (!s) return nullptr;
  bool declaration = false;
  if (const json::object* c = object(params, "context"))
    if (const json::value* v = c->if_contains("includeDeclaration"); v && v->is_bool()) declaration = v->get_bool();
  std::optional<Extent> decl = d->index->Declaration(*s);
  std::vector<Extent> all = d->index->Mentions(*s);
  std::sort(all.begin(), all.end(), [](Extent a, Extent b) { return a.Start < b.Start; });
  json::array out;
  for (Extent e : all)
    if (declaration || !decl || !sameExtent(e, *decl)) out.push_back(location(*d, e));
  return out;
}

json::value Server::highlight(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  const Seen* s = d ? d->index->At(offset) : nullptr;
  if (!s) return nullptr;
  std::optional<Extent> decl = d->index->Declaration(*s);
  std::vector<Extent> all = d->index->Mentions(*s);
  std::sort(all.begin(), all.end(), [](Extent a, Extent b) { return a.Start < b.Start; });
  json::array out;
  // The protocol's highlight kinds: 2 a read, 3 a write (here, binding).
  for (Extent e : all)
    out.push_back(json::object{{"range", range(*d, e)}, {"kind", decl && sameExtent(e, *decl) ? 3 : 2}});
  return out;
}

namespace {

// The binding or function at offset that a rename may change, or a refusal.
const Seen* renamable(const document& d, uint32_t offset) {
  const Index& ix = *d.index;
  const Seen* s = ix.At(offset);
  std::string_view text = d.text->Str();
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

json::value Server::prepareRename(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  const Seen* s = d ? renamable(*d, offset) : nullptr;
  if (!s) return nullptr;
  std::string name = d->text->Str().substr(s->At.Start, s->At.End - s->At.Start);
  return json::object{{"range", range(*d, {s->At.Start, s->At.End})}, {"placeholder", name}};
}

json::value Server::rename(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  const json::string* name = string(params, "newName");
  if (!name) throw refusal{invalidParams, "newName must be a string"};
  const Seen* s = d ? renamable(*d, offset) : nullptr;
  if (!s) return nullptr;
  std::string_view n = *name;
  if (IsKeyword(n)) throw refusal{requestFailed, "\"" + std::string(n) + "\" is a keyword"};
  if (!IsIdentifier(n)) throw refusal{requestFailed, "\"" + std::string(n) + "\" is not a valid name"};
  std::string conflict = d->index->RenameConflict(*s, n);
  if (!conflict.empty()) throw refusal{requestFailed, "cannot rename: " + conflict};
  json::array edits;
  for (Extent e : d->index->Mentions(*s)) edits.push_back(json::object{{"range", range(*d, e)}, {"newText", n}});
  json::object changes;
  changes[d->uri] = std::move(edits);
  return json::object{{"changes", std::move(changes)}};
}

json::value Server::symbols(const json::object& params) const {
  const document* d = named(params);
  if (!d) return nullptr;
  json::array out;
  for (const Symbol& s : d->index->Symbols()) {
    out.push_back(json::object{{"name", s.Name},
                               {"detail", s.Detail},
                               {"kind", symbolKind(s)},
                               {"range", range(*d, s.Whole)},
                               {"selectionRange", range(*d, s.Selection)}});
  }
  return out;
}

json::value Server::workspaceSymbols(const json::object& params) const {
  const json::value* q = params.if_contains("query");
  if (q && !q->is_string()) throw refusal{invalidParams, "query must be a string"};
  std::string_view query = q ? std::string_view(q->get_string()) : std::string_view();
  json::array out;
  for (const auto& [uri, d] : docs) {
    for (const Symbol& s : d.index->Symbols()) {
      if (!matches(s.Name, query)) continue;
      out.push_back(json::object{{"name", s.Name}, {"kind", symbolKind(s)}, {"location", location(d, s.Selection)}});
    }
  }
  return out;
}

}  // namespace vesk::lsp
