// The language server's session: the protocol's lifecycle, the open
// documents, and what the checker says about each.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lsp/text.h"

namespace vesk::lsp {

namespace json = boost::json;

// One open document and its latest analysis.
struct document {
  std::string uri;
  std::string path;  // the name diagnostics give the file
  std::shared_ptr<const Text> text;
  int64_t version = 0;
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

  json::value initialize(const json::object& params);
  void open(const json::object& params);
  void change(const json::object& params);
  void close(const json::object& params);
  void publish(const document& d);
};

}  // namespace vesk::lsp
