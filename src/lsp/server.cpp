// Dispatch of the protocol's messages, and diagnostics from the checker.
#include "lsp/server.h"

#include <boost/json.hpp>

#include "check/checker.h"
#include "syntax/parser.h"

namespace vesk::lsp {

namespace {

// JSON-RPC's and the protocol's error codes.
constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
constexpr int notInitialized = -32002;

// Nesting deeper than any message of the protocol needs is refused before
// it can cost stack.
constexpr unsigned maxDepth = 64;

const json::object* object(const json::value* v) { return v ? v->if_object() : nullptr; }
const json::object* object(const json::object& o, std::string_view key) {
  return object(o.if_contains(key));
}
const json::string* string(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? v->if_string() : nullptr;
}

// The document a request names; null when absent or not open.
const json::string* uriOf(const json::object& params) {
  const json::object* td = object(params, "textDocument");
  return td ? string(*td, "uri") : nullptr;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string pathOf(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.substr(0, scheme.size()) == scheme) uri.remove_prefix(scheme.size());
  return percentDecoded(uri);
}

const char* encodingName(Encoding e) {
  switch (e) {
    case Encoding::Utf8: return "utf-8";
    case Encoding::Utf16: return "utf-16";
    case Encoding::Utf32: return "utf-32";
  }
  return "utf-16";
}

json::object place(const Text& t, uint32_t offset, Encoding e) {
  Place p = t.PlaceOf(offset, e);
  return {{"line", p.Line}, {"character", p.Character}};
}

}  // namespace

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
  } else if (m == "textDocument/hover") {
    if (request) respond(id, hover(*params));
  } else if (m == "textDocument/definition") {
    if (request) respond(id, definition(*params));
  } else if (m == "textDocument/documentSymbol") {
    if (request) respond(id, symbols(*params));
  } else if (m == "textDocument/completion") {
    if (request) respond(id, completion(*params));
  } else if (request) {
    fail(id, methodNotFound, "unknown method " + std::string(m));
  }
  return true;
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
  json::object sync{{"openClose", true}, {"change", 1}};
  json::object capabilities{{"positionEncoding", encodingName(encoding)},
                            {"textDocumentSync", std::move(sync)},
                            {"hoverProvider", true},
                            {"definitionProvider", true},
                            {"documentSymbolProvider", true},
                            {"completionProvider", json::object()}};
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
  d.text = std::make_shared<const Text>(std::string(*text));
  auto [it, added] = docs.insert_or_assign(d.uri, std::move(d));
  publish(it->second);
}

void Server::change(const json::object& params) {
  const json::string* uri = uriOf(params);
  if (!uri) return;
  auto it = docs.find(std::string_view(*uri));
  const json::value* changes = params.if_contains("contentChanges");
  if (it == docs.end() || !changes || !changes->is_array()) return;
  // Full sync: the last change holds the whole text.
  const json::array& a = changes->get_array();
  if (a.empty() || !a.back().is_object()) return;
  const json::string* text = string(a.back().get_object(), "text");
  if (!text) return;
  it->second.text = std::make_shared<const Text>(std::string(*text));
  publish(it->second);
}

void Server::close(const json::object& params) {
  const json::string* uri = uriOf(params);
  if (!uri) return;
  auto it = docs.find(std::string_view(*uri));
  if (it == docs.end()) return;
  docs.erase(it);
  notify("textDocument/publishDiagnostics",
         json::object{{"uri", *uri}, {"diagnostics", json::array()}});
}

void Server::publish(document& d) {
  std::optional<syntax::Diagnostic> err;
  std::shared_ptr<syntax::Program> tree = syntax::Parse(d.path, d.text->Str(), err);
  std::shared_ptr<const check::Model> model;
  if (tree) model = check::Check(tree, err);
  json::array list;
  if (err) {
    json::object range{{"start", place(*d.text, err->Span.Start.Offset, encoding)},
                       {"end", place(*d.text, err->Span.End.Offset, encoding)}};
    list.push_back(json::object{{"range", std::move(range)},
                                {"severity", 1},
                                {"source", err->Category},
                                {"message", err->Message}});
  }
  if (model) d.good = snapshot{d.text, std::make_shared<const Index>(model)};
  // The stretch both versions share at each end.
  d.same = d.sameEnd = 0;
  if (d.good.text) {
    const std::string& a = d.text->Str();
    const std::string& b = d.good.text->Str();
    size_t n = std::min(a.size(), b.size()), p = 0, q = 0;
    while (p < n && a[p] == b[p]) p++;
    while (q < n - p && a[a.size() - 1 - q] == b[b.size() - 1 - q]) q++;
    d.same = uint32_t(p);
    d.sameEnd = uint32_t(q);
  }
  notify("textDocument/publishDiagnostics",
         json::object{{"uri", d.uri}, {"diagnostics", std::move(list)}});
}

std::optional<uint32_t> document::toGood(uint32_t offset) const {
  uint32_t size = uint32_t(text->Str().size()), goodSize = uint32_t(good.text->Str().size());
  if (offset <= same) return offset;
  if (offset >= size - sameEnd) return offset - size + goodSize;
  return std::nullopt;
}

std::optional<uint32_t> document::toCurrent(uint32_t offset) const {
  uint32_t size = uint32_t(text->Str().size()), goodSize = uint32_t(good.text->Str().size());
  if (offset <= same) return offset;
  if (offset >= goodSize - sameEnd) return offset - goodSize + size;
  return std::nullopt;
}

bool document::intact(Extent e) const {
  if (text == good.text) return true;
  uint32_t goodSize = uint32_t(good.text->Str().size());
  return e.End < same || e.Start > goodSize - sameEnd;
}

const document* Server::located(const json::object& params, uint32_t& offset,
                                bool nearest) const {
  const json::string* uri = uriOf(params);
  const json::object* pos = object(params, "position");
  if (!uri || !pos) return nullptr;
  auto it = docs.find(std::string_view(*uri));
  if (it == docs.end() || !it->second.good.index) return nullptr;
  const json::value* line = pos->if_contains("line");
  const json::value* character = pos->if_contains("character");
  auto number = [](const json::value* v) -> std::optional<uint32_t> {
    if (!v) return std::nullopt;
    if (auto i = v->if_int64(); i && *i >= 0 && *i <= UINT32_MAX) return uint32_t(*i);
    if (auto u = v->if_uint64(); u && *u <= UINT32_MAX) return uint32_t(*u);
    return std::nullopt;
  };
  std::optional<uint32_t> l = number(line), c = number(character);
  if (!l || !c) return nullptr;
  const document& d = it->second;
  std::optional<uint32_t> good = d.toGood(d.text->OffsetOf(Place{*l, *c}, encoding));
  // Inside the edit, where completion is asked for most, the names in scope
  // are those where the edit begins.
  if (!good && nearest) good = d.same;
  if (!good) return nullptr;
  offset = *good;
  return &d;
}

// A range in the current text for an extent of the good one, or null.
json::value Server::range(const document& d, Extent e) const {
  if (!d.intact(e)) return nullptr;
  std::optional<uint32_t> start = d.toCurrent(e.Start), end = d.toCurrent(e.End);
  if (!start || !end) return nullptr;
  return json::object{{"start", place(*d.text, *start, encoding)},
                      {"end", place(*d.text, *end, encoding)}};
}

json::value Server::hover(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  const Entity* e = d ? d->good.index->At(offset) : nullptr;
  if (!e || !d->intact(e->At)) return nullptr;
  json::value r = range(*d, e->At);
  json::object contents{{"kind", "markdown"}, {"value", "```vesk\n" + e->Hover + "\n```"}};
  json::object out{{"contents", std::move(contents)}};
  if (!r.is_null()) out["range"] = std::move(r);
  return out;
}

json::value Server::definition(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset);
  const Entity* e = d ? d->good.index->At(offset) : nullptr;
  if (!e || !e->Declaration || !d->intact(e->At)) return nullptr;
  json::value r = range(*d, *e->Declaration);
  if (r.is_null()) return nullptr;
  return json::object{{"uri", d->uri}, {"range", std::move(r)}};
}

json::value Server::symbols(const json::object& params) const {
  const json::string* uri = uriOf(params);
  auto it = uri ? docs.find(std::string_view(*uri)) : docs.end();
  if (it == docs.end() || !it->second.good.index) return nullptr;
  const document& d = it->second;
  json::array out;
  for (const Symbol& s : d.good.index->Symbols()) {
    json::value whole = range(d, s.Whole), name = range(d, s.Selection);
    if (whole.is_null() || name.is_null()) continue;
    // The protocol's symbol kinds: 12 a function, 13 a variable.
    out.push_back(json::object{{"name", s.Name},
                               {"detail", s.Detail},
                               {"kind", s.Function ? 12 : 13},
                               {"range", std::move(whole)},
                               {"selectionRange", std::move(name)}});
  }
  return out;
}

json::value Server::completion(const json::object& params) const {
  uint32_t offset;
  const document* d = located(params, offset, true);
  json::array items;
  auto kindOf = [](Candidate::Sort k) {
    // The protocol's completion kinds.
    switch (k) {
      case Candidate::Sort::Variable: return 6;
      case Candidate::Sort::Function: return 3;
      case Candidate::Sort::Builtin: return 3;
      case Candidate::Sort::Keyword: return 14;
      case Candidate::Sort::Type: return 7;
    }
    return 1;
  };
  if (!d) return nullptr;
  for (const Candidate& c : d->good.index->InScope(offset)) {
    json::object item{{"label", c.Name}, {"kind", kindOf(c.Kind)}};
    if (!c.Detail.empty()) item["detail"] = c.Detail;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vesk::lsp
