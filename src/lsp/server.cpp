// Dispatch of the protocol's messages, the documents' text as the client
// edits it, and diagnostics from the checker.
#include "lsp/server.h"

#include <boost/json.hpp>

#include "lsp/params.h"
#include "syntax/escape.h"

namespace vesk::lsp {

namespace {

// Nesting deeper than any message of the protocol needs is refused before
// it can cost stack.
constexpr unsigned maxDepth = 64;

std::string pathOf(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.substr(0, scheme.size()) == scheme) uri.remove_prefix(scheme.size());
  std::string path;
  // A malformed escape is kept as written.
  if (!syntax::Unescape(uri, false, path)) path = uri;
  return path;
}

const char* encodingName(Encoding e) {
  switch (e) {
    case Encoding::Utf8: return "utf-8";
    case Encoding::Utf16: return "utf-16";
    case Encoding::Utf32: return "utf-32";
  }
  return "utf-16";
}

json::array names(const std::string_view* list, size_t n) {
  json::array out;
  for (size_t i = 0; i < n; i++) out.emplace_back(list[i]);
  return out;
}

}  // namespace

const std::string_view semanticTokenTypes[9] = {"keyword", "function", "parameter", "variable", "string",
                                                "number",  "comment",  "operator",  "type"};
const std::string_view semanticTokenModifiers[2] = {"declaration", "defaultLibrary"};

void Server::respond(const json::value& id, json::value result) {
  send(json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}));
}

void Server::fail(const json::value& id, int code, std::string_view message) {
  json::object error{{"code", code}, {"message", message}};
  send(json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}}));
}

void Server::notify(std::string_view method, json::value params) {
  send(json::serialize(
      json::object{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}));
}

void Server::Fault(std::string_view what) { fail(nullptr, parseError, what); }

bool Server::Handle(std::string_view body) {
  json::parse_options options;
  options.max_depth = maxDepth;
  boost::system::error_code ec;
  json::value msg = json::parse(body, ec, {}, options);
  if (ec) {
    fail(nullptr, parseError, "malformed JSON: " + ec.message());
    return true;
  }
  const json::object* o = msg.if_object();
  const json::string* method = o ? string(*o, "method") : nullptr;
  const json::value* idp = o ? o->if_contains("id") : nullptr;
  bool validId = idp && (idp->is_string() || idp->is_int64() || idp->is_uint64() || idp->is_null());
  if (!method) {
    // A response to a request of ours (none is sent) or not a message at all.
    if (o && idp && (o->contains("result") || o->contains("error"))) return true;
    fail(validId ? *idp : json::value(nullptr), invalidRequest, "not a request or notification");
    return true;
  }
  if (idp && !validId) {
    fail(nullptr, invalidRequest, "invalid id");
    return true;
  }
  json::value id = idp ? *idp : json::value();
  bool request = idp != nullptr;
  const json::value* pv = o->if_contains("params");
  static const json::object none;
  const json::object* params = pv ? pv->if_object() : &none;
  if (pv && !params && !pv->is_null()) {
    if (request) fail(id, invalidParams, "params must be an object");
    return true;
  }
  if (!params) params = &none;
  std::string_view m = *method;

  if (m == "exit") return false;
  if (state == phase::Fresh && m != "initialize") {
    if (request) fail(id, notInitialized, "the server is not initialized");
    return true;
  }
  if (state == phase::ShutDown) {
    if (request) fail(id, invalidRequest, "the server is shutting down");
    return true;
  }
  if (m == "initialize") {
    if (!request) return true;
    if (state != phase::Fresh) return fail(id, invalidRequest, "already initialized"), true;
    state = phase::Running;
    respond(id, initialize(*params));
  } else if (m == "initialized") {
  } else if (m == "shutdown") {
    if (!request) return true;
    state = phase::ShutDown;
    shutDown = true;
    respond(id, nullptr);
  } else if (m == "textDocument/didOpen") {
    open(*params);
  } else if (m == "textDocument/didChange") {
    change(*params);
  } else if (m == "textDocument/didClose") {
    close(*params);
  } else if (request) {
    answer(id, m, *params);
  }
  return true;
}

void Server::answer(const json::value& id, std::string_view m, const json::object& params) {
  using handler = json::value (Server::*)(const json::object&) const;
  static const std::pair<std::string_view, handler> table[] = {
      {"textDocument/hover", &Server::hover},
      {"textDocument/definition", &Server::definition},
      {"textDocument/references", &Server::references},
      {"textDocument/documentHighlight", &Server::highlight},
      {"textDocument/prepareRename", &Server::prepareRename},
      {"textDocument/rename", &Server::rename},
      {"textDocument/documentSymbol", &Server::symbols},
      {"workspace/symbol", &Server::workspaceSymbols},
      {"textDocument/completion", &Server::completion},
      {"textDocument/signatureHelp", &Server::signatureHelp},
      {"textDocument/codeAction", &Server::codeActions},
      {"textDocument/inlayHint", &Server::inlayHints},
      {"textDocument/foldingRange", &Server::foldingRanges},
      {"textDocument/formatting", &Server::formatting},
      {"textDocument/rangeFormatting", &Server::rangeFormatting},
  };
  try {
    if (m == "textDocument/semanticTokens/full") return respond(id, semanticTokens(params, false));
    if (m == "textDocument/semanticTokens/range") return respond(id, semanticTokens(params, true));
    for (const auto& [name, h] : table)
      if (name == m) return respond(id, (this->*h)(params));
  } catch (const refusal& r) {
    return fail(id, r.code, r.message);
  }
  fail(id, methodNotFound, "unknown method " + std::string(m));
}

json::value Server::initialize(const json::object& params) {
  // The client lists the encodings it takes, most preferred first; every one
  // the protocol names is taken here, and UTF-16 when it lists none.
  encoding = Encoding::Utf16;
  if (const json::object* caps = object(params, "capabilities"))
    if (const json::object* general = object(*caps, "general"))
      if (const json::value* list = general->if_contains("positionEncodings"))
        if (const json::array* a = list->if_array())
          for (const json::value& v : *a) {
            const json::string* s = v.if_string();
            if (!s) continue;
            if (*s == "utf-8") encoding = Encoding::Utf8;
            else if (*s == "utf-32") encoding = Encoding::Utf32;
            else if (*s == "utf-16") encoding = Encoding::Utf16;
            else continue;
            break;
          }
  // Incremental: each change names the range it replaces.
  json::object sync{{"openClose", true}, {"change", 2}};
  json::object legend{{"tokenTypes", names(semanticTokenTypes, std::size(semanticTokenTypes))},
                      {"tokenModifiers", names(semanticTokenModifiers, std::size(semanticTokenModifiers))}};
  json::object capabilities{
      {"positionEncoding", encodingName(encoding)},
      {"textDocumentSync", std::move(sync)},
      {"hoverProvider", true},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"documentHighlightProvider", true},
      {"renameProvider", {{"prepareProvider", true}}},
      {"documentSymbolProvider", true},
      {"workspaceSymbolProvider", true},
      {"completionProvider", {{"triggerCharacters", {":", ">"}}}},
      {"signatureHelpProvider", {{"triggerCharacters", {"(", ","}}}},
      {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
      {"semanticTokensProvider", {{"legend", std::move(legend)}, {"range", true}, {"full", true}}},
      {"inlayHintProvider", true},
      {"foldingRangeProvider", true},
      {"documentFormattingProvider", true},
      {"documentRangeFormattingProvider", true},
  };
  return json::object{{"capabilities", std::move(capabilities)},
                      {"serverInfo", {{"name", "vesk-lsp"}}}};
}

void Server::open(const json::object& params) {
  const json::object* td = object(params, "textDocument");
  const json::string* uri = td ? string(*td, "uri") : nullptr;
  const json::string* text = td ? string(*td, "text") : nullptr;
  if (!uri || !text) return;
  document d;
  d.uri = std::string(*uri);
  d.path = pathOf(d.uri);
  if (const json::value* v = td->if_contains("version"); v && v->is_int64()) d.version = v->get_int64();
  d.text = std::make_shared<const Text>(std::string(*text));
  auto [it, added] = docs.insert_or_assign(d.uri, std::move(d));
  publish(it->second);
}

void Server::change(const json::object& params) {
  const json::object* td = object(params, "textDocument");
  const json::string* uri = td ? string(*td, "uri") : nullptr;
  if (!uri) return;
  auto it = docs.find(std::string_view(*uri));
  const json::value* changes = params.if_contains("contentChanges");
  if (it == docs.end() || !changes || !changes->is_array()) return;
  document& d = it->second;
  // Each change applies to the text the ones before it left; one that is
  // malformed is skipped.
  std::shared_ptr<const Text> text = d.text;
  for (const json::value& c : changes->get_array()) {
    const json::object* o = c.if_object();
    const json::string* s = o ? string(*o, "text") : nullptr;
    if (!s) continue;
    const json::value* r = o->if_contains("range");
    if (!r) {
      text = std::make_shared<const Text>(std::string(*s));
      continue;
    }
    document at{d.uri, d.path, d.version, text, nullptr};
    std::optional<Extent> e = extentOf(at, r);
    if (!e) continue;
    std::string next;
    const std::string& old = text->Str();
    next.reserve(old.size() - (e->End - e->Start) + s->size());
    next.append(old, 0, e->Start).append(s->data(), s->size()).append(old, e->End);
    text = std::make_shared<const Text>(std::move(next));
  }
  if (const json::value* v = td->if_contains("version"); v && v->is_int64()) d.version = v->get_int64();
  d.text = std::move(text);
  publish(d);
}

void Server::close(const json::object& params) {
  const json::object* td = object(params, "textDocument");
  const json::string* uri = td ? string(*td, "uri") : nullptr;
  if (!uri) return;
  auto it = docs.find(std::string_view(*uri));
  if (it == docs.end()) return;
  docs.erase(it);
  notify("textDocument/publishDiagnostics",
         json::object{{"uri", *uri}, {"diagnostics", json::array()}});
}

void Server::publish(document& d) {
  // The last version's memory is freed first, for this one to reuse.
  d.index.reset();
  d.index = std::make_shared<const Index>(d.path, d.text);
  json::array list;
  if (const auto& err = d.index->Fault()) list.push_back(diagnostic(d, *err));
  json::object params{{"uri", d.uri}, {"diagnostics", std::move(list)}};
  if (d.version) params["version"] = *d.version;
  notify("textDocument/publishDiagnostics", std::move(params));
}

json::object Server::diagnostic(const document& d, const syntax::Diagnostic& err) const {
  return {{"range", range(d, {err.Span.Start.Offset, err.Span.End.Offset})},
          {"severity", 1},
          {"source", err.Category},
          {"message", err.Message}};
}

const document* Server::named(const json::object& params) const {
  const json::object* td = object(params, "textDocument");
  const json::string* uri = td ? string(*td, "uri") : nullptr;
  if (!uri) throw refusal{invalidParams, "textDocument.uri must be a string"};
  auto it = docs.find(std::string_view(*uri));
  return it == docs.end() ? nullptr : &it->second;
}

const document* Server::located(const json::object& params, uint32_t& offset) const {
  const document* d = named(params);
  const json::object* pos = object(params, "position");
  std::optional<uint32_t> l = pos ? number(pos->if_contains("line")) : std::nullopt;
  std::optional<uint32_t> c = pos ? number(pos->if_contains("character")) : std::nullopt;
  if (!l || !c) throw refusal{invalidParams, "position must hold a line and a character"};
  if (!d) return nullptr;
  offset = d->text->OffsetOf(Place{*l, *c}, encoding);
  return d;
}

std::optional<Extent> Server::extentOf(const document& d, const json::value* range) const {
  const json::object* r = object(range);
  const json::object* s = r ? object(*r, "start") : nullptr;
  const json::object* e = r ? object(*r, "end") : nullptr;
  if (!s || !e) return std::nullopt;
  std::optional<uint32_t> sl = number(s->if_contains("line")), sc = number(s->if_contains("character"));
  std::optional<uint32_t> el = number(e->if_contains("line")), ec = number(e->if_contains("character"));
  if (!sl || !sc || !el || !ec) return std::nullopt;
  uint32_t a = d.text->OffsetOf(Place{*sl, *sc}, encoding), b = d.text->OffsetOf(Place{*el, *ec}, encoding);
  if (b < a) return std::nullopt;
  return Extent{a, b};
}

json::value Server::place(const document& d, uint32_t offset) const {
  Place p = d.text->PlaceOf(offset, encoding);
  return json::object{{"line", p.Line}, {"character", p.Character}};
}

json::value Server::range(const document& d, Extent e) const {
  return json::object{{"start", place(d, e.Start)}, {"end", place(d, e.End)}};
}

json::value Server::location(const document& d, Extent e) const {
  return json::object{{"uri", d.uri}, {"range", range(d, e)}};
}

}  // namespace vesk::lsp
