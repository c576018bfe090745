// The language server's session: the protocol's lifecycle, the open
// documents, and what the checker says about each.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lsp/index.h"
#include "lsp/text.h"

namespace vesk::lsp {

namespace json = boost::json;

// One open document and what is known of its current text.
struct document {
  std::string uri;
  std::string path;  // the name diagnostics give the file
  std::optional<int64_t> version;
  std::shared_ptr<const Text> text;
  std::shared_ptr<const Index> index;
};

// A request the server cannot answer as asked: its JSON-RPC error.
struct refusal {
  int code;
  std::string message;
};

class Server {
 public:
  // send takes each outgoing message, already serialised.
  explicit Server(std::function<void(std::string_view)> send) : send(std::move(send)) {}

  // Handles one message's bytes. Returns false once the client has asked the
  // server to exit; ExitCode then says with which status.
  bool Handle(std::string_view body);
  // Reports bytes that held no message.
  void Fault(std::string_view what);
  int ExitCode() const { return shutDown ? 0 : 1; }

 private:
  enum class phase : uint8_t { Fresh, Running, ShutDown };

  std::function<void(std::string_view)> send;
  phase state = phase::Fresh;
  bool shutDown = false;
  Encoding encoding = Encoding::Utf16;
  std::map<std::string, document, std::less<>> docs;

  void respond(const json::value& id, json::value result);
  void fail(const json::value& id, int code, std::string_view message);
  void notify(std::string_view method, json::value params);
  // Answers one request; a refusal thrown by its handler becomes an error.
  void answer(const json::value& id, std::string_view method, const json::object& params);

  json::value initialize(const json::object& params);
  void open(const json::object& params);
  void change(const json::object& params);
  void close(const json::object& params);
  void publish(document& d);

  // The open document a request names, or null.
  const document* named(const json::object& params) const;
  // The document and the byte offset of the request's position in it; null
  // when either is missing or malformed.
  const document* located(const json::object& params, uint32_t& offset) const;
  // A range's two offsets, or none when it is malformed.
  std::optional<Extent> extentOf(const document& d, const json::value* range) const;
  json::value range(const document& d, Extent e) const;
  json::value place(const document& d, uint32_t offset) const;
  json::value location(const document& d, Extent e) const;
  json::object diagnostic(const document& d, const syntax::Diagnostic& err) const;

  // navigate.cpp
  json::value hover(const json::object& params) const;
  json::value definition(const json::object& params) const;
  json::value references(const json::object& params) const;
  json::value highlight(const json::object& params) const;
  json::value prepareRename(const json::object& params) const;
  json::value rename(const json::object& params) const;
  json::value symbols(const json::object& params) const;
  json::value workspaceSymbols(const json::object& params) const;

  // assist.cpp
  json::value completion(const json::object& params) const;
  json::value signatureHelp(const json::object& params) const;
  json::value codeActions(const json::object& params) const;

  // decorate.cpp
  json::value semanticTokens(const json::object& params, bool ranged) const;
  json::value inlayHints(const json::object& params) const;
  json::value foldingRanges(const json::object& params) const;

  // formatting.cpp
  json::value formatting(const json::object& params) const;
  json::value rangeFormatting(const json::object& params) const;
  json::value edit(const document& d, uint32_t start, uint32_t end, std::string_view text) const;
};

// The kinds of token semantic tokens name, by index, as initialize lists them.
extern const std::string_view semanticTokenTypes[9];
extern const std::string_view semanticTokenModifiers[2];

}  // namespace vesk::lsp
