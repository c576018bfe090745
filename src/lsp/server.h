// The language server's session: the protocol's lifecycle, the open
// documents, and what the checker says about each. It takes messages in and
// gives messages out; the framing and the stream are the transport's.
#pragma once

#include <functional>
#include <string_view>

#include <boost/json/value.hpp>

#include "lsp/request.h"
// The legend, which a client decoding tokens needs.
#include "lsp/semantic_tokens.h"

namespace vesk::lsp {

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
  Client client;
  Documents docs;

  // result: the JSON text of the result.
  void respond(const json::value& id, std::string_view result);
  void fail(const json::value& id, int code, std::string_view message);
  void notify(std::string_view method, json::value params);
  // Answers one request by the methods' table; a refusal thrown becomes an
  // error, a document not open a null result.
  void answer(const json::value& id, std::string_view method, const json::object& params);

  json::value initialize(const json::object& params);
  void open(const json::object& params);
  void change(const json::object& params);
  void close(const json::object& params);
  void publish(document& d);
};

}  // namespace vesk::lsp
