// The methods' table: each row names a method, the capability it adds to
// initialize's reply, and how its feature's records become JSON.
#include "lsp/protocol.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <boost/json.hpp>

#include "lsp/call_hierarchy.h"
#include "lsp/code_actions.h"
#include "lsp/code_lens.h"
#include "lsp/completion.h"
#include "lsp/definition.h"
#include "lsp/folding.h"
#include "lsp/formatting.h"
#include "lsp/hover.h"
#include "lsp/inlay_hints.h"
#include "lsp/params.h"
#include "lsp/references.h"
#include "lsp/rename.h"
#include "lsp/selection_range.h"
#include "lsp/semantic_tokens.h"
#include "lsp/signature_help.h"
#include "lsp/symbols.h"
#include "lsp/writer.h"

namespace vesk::lsp {

namespace {

// The records, as the protocol writes them.
json::value wire(Request& r, const std::optional<Extent>& e) { return e ? r.location(*e) : json::value(nullptr); }

json::value wire(Request& r, const std::vector<Edit>& edits) {
  json::array out;
  for (const Edit& e : edits) out.push_back(json::object{{"range", r.range(e.At)}, {"newText", e.Text}});
  return out;
}

json::value wire(Request& r, const std::optional<std::vector<Edit>>& edits) {
  return edits ? wire(r, *edits) : json::value(nullptr);
}

json::value workspaceEdit(Request& r, const std::vector<Edit>& edits) {
  json::object changes;
  changes[r.doc().uri] = wire(r, edits);
  return json::object{{"changes", std::move(changes)}};
}

json::value wire(Request& r, const std::optional<HoverCard>& h) {
  if (!h) return nullptr;
  return json::object{{"contents", {{"kind", "markdown"}, {"value", h->Markdown}}}, {"range", r.range(h->At)}};
}

// The protocol's symbol kinds: 12 a function, 13 a variable.
int symbolKind(const Symbol& s) { return s.Function ? 12 : 13; }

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

json::value wire(const CompletionList& list) {
  json::array items;
  for (const CompletionItem& c : list.Items) {
    // The client sorts by this: the order the feature chose.
    char order[24];
    std::snprintf(order, sizeof order, "%04zu", items.size());
    json::object item{{"label", c.Label}, {"kind", completionKind(c.Kind)}, {"sortText", order}};
    if (!c.Detail.empty()) item["detail"] = c.Detail;
    if (!c.Documentation.empty()) item["documentation"] = {{"kind", "markdown"}, {"value", c.Documentation}};
    if (!c.Snippet.empty()) item["insertText"] = c.Snippet, item["insertTextFormat"] = 2;
    items.push_back(std::move(item));
  }
  return json::object{{"isIncomplete", list.Incomplete}, {"items", std::move(items)}};
}

json::value wire(const std::optional<SignatureAt>& s) {
  if (!s) return nullptr;
  json::array params;
  for (size_t i = 0; i < s->Signature.Params.size(); i++) {
    Extent p = s->Signature.Params[i];
    json::object o{{"label", {p.Start, p.End}}};
    if (i < s->ParamDocs.size() && !s->ParamDocs[i].empty()) o["documentation"] = s->ParamDocs[i];
    params.push_back(std::move(o));
  }
  json::object sig{{"label", s->Signature.Label}, {"parameters", std::move(params)}};
  if (!s->Documentation.empty()) sig["documentation"] = {{"kind", "markdown"}, {"value", s->Documentation}};
  return json::object{{"signatures", {std::move(sig)}}, {"activeSignature", 0}, {"activeParameter", s->Argument}};
}

json::object diagnostic(const document& d, const Finding& f, Encoding enc) {
  const syntax::Diagnostic& err = f.Fault;
  json::object o{{"range", RangeIn(d, {err.Span.Start.Offset, err.Span.End.Offset}, enc)},
                 {"severity", f.Severity},
                 {"source", err.Category},
                 {"message", err.Message}};
  if (f.Code != Code::None) o["code"] = RowOf(f.Code).Name;
  // The protocol's diagnostic tag 1: unnecessary.
  if (f.Unnecessary) o["tags"] = {1};
  if (f.Related) {
    json::object at{{"uri", d.uri}, {"range", RangeIn(d, *f.Related, enc)}};
    o["relatedInformation"] = {{{"location", std::move(at)}, {"message", f.RelatedMessage}}};
  }
  return o;
}

json::value wire(Request& r, const std::vector<Action>& actions) {
  json::array out;
  for (const Action& a : actions) {
    const Finding& f = r.index().Diagnostics()[a.Diagnostic];
    out.push_back(json::object{{"title", a.Title},
                               {"kind", "quickfix"},
                               {"diagnostics", {diagnostic(r.doc(), f, r.client.encoding)}},
                               {"isPreferred", a.Preferred},
                               {"edit", workspaceEdit(r, a.Edits)}});
  }
  return out;
}

json::value wire(Request& r, const std::vector<Token>& tokens) {
  const Text& text = *r.doc().text;
  json::array data;
  Place last{0, 0};
  for (const Token& t : tokens) {
    Place a = text.PlaceOf(t.At.Start, r.client.encoding), b = text.PlaceOf(t.At.End, r.client.encoding);
    if (b.Line != a.Line) continue;
    // Each token relative to the one before: its line, and its start when on the same line.
    data.push_back(a.Line - last.Line);
    data.push_back(a.Line == last.Line ? a.Character - last.Character : a.Character);
    data.push_back(b.Character - a.Character);
    data.push_back(t.Type);
    data.push_back(t.Modifiers);
    last = a;
  }
  return json::object{{"data", std::move(data)}};
}

json::array names(const std::string_view* list, size_t n) {
  json::array out;
  for (size_t i = 0; i < n; i++) out.emplace_back(list[i]);
  return out;
}

json::value tokenLegend() {
  json::object legend{{"tokenTypes", names(semanticTokenTypes, std::size(semanticTokenTypes))},
                      {"tokenModifiers", names(semanticTokenModifiers, std::size(semanticTokenModifiers))}};
  return json::object{{"legend", std::move(legend)}, {"range", true}, {"full", true}};
}

bool includeDeclaration(const json::object& params) {
  if (const json::object* c = object(params, "context"))
    if (const json::value* v = c->if_contains("includeDeclaration"); v && v->is_bool()) return v->get_bool();
  return false;
}

// A place and a range, written straight as text.
void place(Writer& w, Request& r, uint32_t offset) {
  Place p = r.doc().text->PlaceOf(offset, r.client.encoding);
  // The commonest object of all, in one piece.
  char buf[64];
  char* at = std::copy_n("{\"line\":", 8, buf);
  at = std::to_chars(at, buf + sizeof buf, p.Line).ptr;
  at = std::copy_n(",\"character\":", 13, at);
  at = std::to_chars(at, buf + sizeof buf, p.Character).ptr;
  *at++ = '}';
  w.Raw({buf, size_t(at - buf)});
}

void range(Writer& w, Request& r, Extent e) {
  w.Begin('{').Key("start");
  place(w, r, e.Start);
  w.Key("end");
  place(w, r, e.End);
  w.End('}');
}

// The protocol's symbol kinds 12, a function, and 2, a module: the top level.
void wire(Writer& w, Request& r, const CallItem& c) {
  w.Begin('{').Key("name").Str(c.Name).Key("kind").Num(c.TopLevel ? 2 : 12).Key("uri").Str(r.doc().uri);
  w.Key("range");
  range(w, r, c.Whole);
  w.Key("selectionRange");
  range(w, r, c.Selection);
  w.Key("data").Begin('{').Key("topLevel").Bool(c.TopLevel).End('}');
  if (!c.Detail.empty()) w.Key("detail").Str(c.Detail);
  w.End('}');
}

// The item a call hierarchy request names, as prepare gave it.
CallItem itemIn(Request& r) {
  const json::object* item = object(r.params, "item");
  const json::string* uri = item ? string(*item, "uri") : nullptr;
  const json::string* name = item ? string(*item, "name") : nullptr;
  if (!uri || !name) throw refusal{invalidParams, "item must hold a uri and a name"};
  r.name(*uri);
  CallItem c;
  c.Name = *name;
  if (const json::object* data = object(*item, "data"))
    if (const json::value* top = data->if_contains("topLevel"); top && top->is_bool()) c.TopLevel = top->get_bool();
  return c;
}

void wire(Writer& w, Request& r, const std::vector<CallLink>& links, std::string_view side) {
  w.Begin('[');
  for (const CallLink& l : links) {
    w.Begin('{').Key(side);
    wire(w, r, l.Item);
    w.Key("fromRanges").Begin('[');
    for (Extent e : l.Calls) range(w, r, e);
    w.End(']').End('}');
  }
  w.End(']');
}

void wire(Writer& w, Request& r, const Lens& l) {
  w.Begin('{').Key("range");
  range(w, r, l.At);
  w.Key("command").Begin('{');
  switch (l.Kind) {
    case Lens::Sort::References:
      w.Key("title").Str(std::to_string(l.Count) + (l.Count == 1 ? " reference" : " references"));
      w.Key("command").Str("vesk.showReferences").Key("arguments").Begin('[').Str(r.doc().uri);
      place(w, r, l.At.Start);
      w.End(']');
      break;
    case Lens::Sort::Run:
      w.Key("title").Str("Run").Key("command").Str("vesk.run").Key("arguments").Begin('[').Str(r.doc().uri).End(']');
      break;
    case Lens::Sort::Test:
      w.Key("title").Str("Test").Key("command").Str("vesk.test");
      w.Key("arguments").Begin('[').Str(r.doc().uri).Str(l.Function).End(']');
      break;
  }
  w.End('}').End('}');
}

struct row {
  std::string_view name;
  std::string_view capability;  // none when another row's covers this method
  json::value (*advertised)();
  Answer reply;
  Written write = nullptr;  // in place of reply, for the replies too large to build as values
};

json::value yes() { return true; }

// A feature is a row here. The lambdas read the request's parameters, call
// the feature, and turn what it returns into JSON.
const row rows[] = {
    {"textDocument/hover", "hoverProvider", yes,
     [](Request& r) { uint32_t o = r.offset(); return wire(r, Hover(r.index(), o)); }},
    {"textDocument/definition", "definitionProvider", yes,
     [](Request& r) { uint32_t o = r.offset(); return wire(r, Definition(r.index(), o)); }},
    {"textDocument/declaration", "declarationProvider", yes,
     [](Request& r) { uint32_t o = r.offset(); return wire(r, Definition(r.index(), o)); }},
    // Every type is built in: none has a place in the text.
    {"textDocument/typeDefinition", "typeDefinitionProvider", yes,
     [](Request& r) -> json::value { r.offset(); r.index(); return nullptr; }},
    {"textDocument/prepareCallHierarchy", "callHierarchyProvider", yes, nullptr,
     [](Request& r, Writer& w) {
       uint32_t o = r.offset();
       auto item = PrepareCallHierarchy(r.index(), o);
       if (!item) {
         w.Raw("null");
         return;
       }
       w.Begin('[');
       wire(w, r, *item);
       w.End(']');
     }},
    {"callHierarchy/incomingCalls", "", nullptr, nullptr,
     [](Request& r, Writer& w) { CallItem c = itemIn(r); wire(w, r, IncomingCalls(r.index(), c), "from"); }},
    {"callHierarchy/outgoingCalls", "", nullptr, nullptr,
     [](Request& r, Writer& w) { CallItem c = itemIn(r); wire(w, r, OutgoingCalls(r.index(), c), "to"); }},
    {"textDocument/selectionRange", "selectionRangeProvider", yes,
     [](Request& r) -> json::value {
       const json::value* list = r.params.if_contains("positions");
       if (!list || !list->is_array()) throw refusal{invalidParams, "positions must be an array"};
       std::vector<uint32_t> offsets;
       for (const json::value& p : list->get_array()) offsets.push_back(r.offset(&p));
       json::array out;
       for (uint32_t o : offsets) {
         // Built from the outermost in, each the parent of the next.
         json::value range = nullptr;
         std::vector<Extent> chain = SelectionRanges(r.index(), o);
         for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
           json::object e{{"range", r.range(*it)}};
           if (!range.is_null()) e["parent"] = std::move(range);
           range = std::move(e);
         }
         out.push_back(std::move(range));
       }
       return out;
     }},
    {"textDocument/codeLens", "codeLensProvider", [] { return json::value{{"resolveProvider", false}}; }, nullptr,
     [](Request& r, Writer& w) {
       std::vector<Lens> lenses = CodeLenses(r.index());
       w.Begin('[');
       for (const Lens& l : lenses) wire(w, r, l);
       w.End(']');
     }},
    {"textDocument/references", "referencesProvider", yes,
     [](Request& r) -> json::value {
       uint32_t o = r.offset();
       auto found = References(r.index(), o, includeDeclaration(r.params));
       if (!found) return nullptr;
       json::array out;
       for (Extent e : *found) out.push_back(r.location(e));
       return out;
     }},
    {"textDocument/documentHighlight", "documentHighlightProvider", yes,
     [](Request& r) -> json::value {
       uint32_t o = r.offset();
       auto found = Highlights(r.index(), o);
       if (!found) return nullptr;
       json::array out;
       // The protocol's highlight kinds: 2 a read, 3 a write (here, binding).
       for (const Highlight& h : *found) out.push_back(json::object{{"range", r.range(h.At)}, {"kind", h.Binds ? 3 : 2}});
       return out;
     }},
    {"textDocument/prepareRename", "", nullptr,
     [](Request& r) -> json::value {
       uint32_t o = r.offset();
       auto spot = PrepareRename(r.index(), o);
       if (!spot) return nullptr;
       return json::object{{"range", r.range(spot->At)}, {"placeholder", spot->Placeholder}};
     }},
    {"textDocument/rename", "renameProvider", [] { return json::value{{"prepareProvider", true}}; },
     [](Request& r) -> json::value {
       uint32_t o = r.offset();
       std::string_view name = r.text("newName");
       auto edits = Rename(r.index(), o, name);
       return edits ? workspaceEdit(r, *edits) : json::value(nullptr);
     }},
    {"textDocument/documentSymbol", "documentSymbolProvider", yes,
     [](Request& r) -> json::value {
       json::array out;
       for (const Symbol& s : DocumentSymbols(r.index()))
         out.push_back(json::object{{"name", s.Name}, {"detail", s.Detail}, {"kind", symbolKind(s)},
                                    {"range", r.range(s.Whole)}, {"selectionRange", r.range(s.Selection)}});
       return out;
     }},
    {"workspace/symbol", "workspaceSymbolProvider", yes,
     [](Request& r) -> json::value {
       const json::value* q = r.params.if_contains("query");
       if (q && !q->is_string()) throw refusal{invalidParams, "query must be a string"};
       std::string_view query = q ? std::string_view(q->get_string()) : std::string_view();
       json::array out;
       for (const auto& [uri, d] : r.docs)
         for (const Symbol* s : MatchingSymbols(*d.index, query))
           out.push_back(json::object{{"name", s->Name}, {"kind", symbolKind(*s)},
                                      {"location", {{"uri", d.uri}, {"range", RangeIn(d, s->Selection, r.client.encoding)}}}});
       return out;
     }},
    {"textDocument/completion", "completionProvider", [] { return json::value{{"triggerCharacters", {":"}}}; },
     [](Request& r) {
       uint32_t o = r.offset();
       return wire(Complete(r.index(), o, CompletionOptions{r.client.snippets}));
     }},
    {"textDocument/signatureHelp", "signatureHelpProvider",
     [] { return json::value{{"triggerCharacters", {"(", ","}}}; },
     [](Request& r) { uint32_t o = r.offset(); return wire(SignatureHelp(r.index(), o)); }},
    {"textDocument/codeAction", "codeActionProvider", [] { return json::value{{"codeActionKinds", {"quickfix"}}}; },
     [](Request& r) { return wire(r, CodeActions(r.index(), r.extent())); }},
    {"textDocument/semanticTokens/full", "semanticTokensProvider", tokenLegend,
     [](Request& r) {
       return wire(r, SemanticTokens(r.index(), {0, uint32_t(r.doc().text->Str().size())}));
     }},
    {"textDocument/semanticTokens/range", "", nullptr,
     [](Request& r) { return wire(r, SemanticTokens(r.index(), r.extent())); }},
    {"textDocument/inlayHint", "inlayHintProvider", yes,
     [](Request& r) -> json::value {
       json::array out;
       // The protocol's inlay hint kind 1: a type.
       for (const InlayHint& h : InlayHints(r.index(), r.extent()))
         out.push_back(json::object{{"position", r.place(h.At)}, {"label", h.Label}, {"kind", 1}});
       return out;
     }},
    {"textDocument/foldingRange", "foldingRangeProvider", yes,
     [](Request& r) -> json::value {
       json::array out;
       for (const Fold& f : FoldingRanges(r.index()))
         out.push_back(json::object{{"startLine", f.StartLine}, {"endLine", f.EndLine}});
       return out;
     }},
    {"textDocument/formatting", "documentFormattingProvider", yes,
     [](Request& r) { return wire(r, Formatting(r.doc().path, *r.doc().text)); }},
    {"textDocument/rangeFormatting", "documentRangeFormattingProvider", yes,
     [](Request& r) {
       const document& d = r.doc();
       return wire(r, RangeFormatting(d.path, *d.text, r.extent()));
     }},
};

const char* encodingName(Encoding e) {
  switch (e) {
    case Encoding::Utf8: return "utf-8";
    case Encoding::Utf16: return "utf-16";
    case Encoding::Utf32: return "utf-32";
  }
  return "utf-16";
}

}  // namespace

Method FindMethod(std::string_view name) {
  for (const row& r : rows)
    if (r.name == name) return Method{r.reply, r.write};
  return Method{};
}

json::object Capabilities(const Client& client) {
  // Incremental: each change names the range it replaces.
  json::object out{{"positionEncoding", encodingName(client.encoding)},
                   {"textDocumentSync", {{"openClose", true}, {"change", 2}}}};
  for (const row& r : rows)
    if (!r.capability.empty()) out[r.capability] = r.advertised();
  return out;
}

json::array DiagnosticsOf(const document& d, Encoding enc) {
  json::array out;
  for (const Finding& f : d.index->Diagnostics()) out.push_back(diagnostic(d, f, enc));
  return out;
}

}  // namespace vesk::lsp
