// The protocol's lifecycle, the documents' text as the client edits it, and
// diagnostics from the checker; requests go to the methods' table.
#include "lsp/server.h"

#include <boost/json.hpp>

#include "lsp/params.h"
#include "lsp/protocol.h"
#include "lsp/records.h"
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

}  // namespace

void Server::respond(const json::value& id, std::string_view result) {
  // As serialising the object would write it, without building it.
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += json::serialize(id);
  out += R"(,"result":)";
  out += result;
  out += '}';
  send(out);
}

void Server::fail(const json::value& id, int code, std::string_view message) {
  json::object error{{"code", code}, {"message", message}};
  send(json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}}));
}

void Server::notify(std::string_view method, json::value params) {
  json::object o{{"jsonrpc", "2.0"}, {"method", method}};
  o.emplace("params", std::move(params));
  send(json::serialize(o));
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
    respond(id, json::serialize(initialize(*params)));
  } else if (m == "initialized") {
  } else if (m == "shutdown") {
    if (!request) return true;
    state = phase::ShutDown;
    shutDown = true;
    respond(id, "null");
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
  Method method = FindMethod(m);
  if (!method.reply && !method.write) return fail(id, methodNotFound, "unknown method " + std::string(m));
  Request r(params, docs, client);
  std::string result;
  try {
    if (method.write) {
      Writer w;
      method.write(r, w);
      result = w.Take();
    } else {
      result = json::serialize(method.reply(r));
    }
  } catch (const refusal& e) {
    return fail(id, e.code, e.message);
  } catch (const absent&) {
    result = "null";
  }
  respond(id, result);
}

json::value Server::initialize(const json::object& params) {
  // The client lists the encodings it takes, most preferred first; every one
  // the protocol names is taken here, and UTF-16 when it lists none.
  client = Client{};
  const json::object* caps = object(params, "capabilities");
  if (const json::object* general = caps ? object(*caps, "general") : nullptr)
    if (const json::value* list = general->if_contains("positionEncodings"))
      if (const json::array* a = list->if_array())
        for (const json::value& v : *a) {
          const json::string* s = v.if_string();
          if (!s) continue;
          if (*s == "utf-8") client.encoding = Encoding::Utf8;
          else if (*s == "utf-32") client.encoding = Encoding::Utf32;
          else if (*s == "utf-16") client.encoding = Encoding::Utf16;
          else continue;
          break;
        }
  const json::object* td = caps ? object(*caps, "textDocument") : nullptr;
  const json::object* completion = td ? object(*td, "completion") : nullptr;
  const json::object* item = completion ? object(*completion, "completionItem") : nullptr;
  if (const json::value* v = item ? item->if_contains("snippetSupport") : nullptr; v && v->is_bool())
    client.snippets = v->get_bool();
  return json::object{{"capabilities", Capabilities(client)}, {"serverInfo", {{"name", "vesk-lsp"}}}};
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
    std::optional<Extent> e = ExtentIn(at, r, client.encoding);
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
  json::array list = DiagnosticsOf(d, client.encoding);
  json::object params{{"uri", d.uri}, {"diagnostics", std::move(list)}};
  if (d.version) params["version"] = *d.version;
  notify("textDocument/publishDiagnostics", std::move(params));
}

}  // namespace vesk::lsp
