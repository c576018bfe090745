// The language server's session: the protocol's lifecycle, the open
// documents, and what the checker says about each.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lsp/index.h"
#include "lsp/text.h"

namespace vesk::lsp {

namespace json = boost::json;

// The last version of a document that checked, with its index.
struct snapshot {
  std::shared_ptr<const Text> text;
  std::shared_ptr<const Index> index;
};

// One open document. Questions about it are answered from the last version
// that checked, through the text the two versions share at their ends.
struct document {
  std::string uri;
  std::string path;  // the name diagnostics give the file
  std::shared_ptr<const Text> text;
  snapshot good;
  uint32_t same = 0;  // bytes equal at the start of text and good.text
  uint32_t sameEnd = 0;  // and at their ends, not overlapping those

  // An offset in the current text as an offset in the good one, and back;
  // none inside the part that changed.
  std::optional<uint32_t> toGood(uint32_t offset) const;
  std::optional<uint32_t> toCurrent(uint32_t offset) const;
  // Whether a token of the good version is still there as it was: a byte
  // changed right next to a name makes it another name.
  bool intact(Extent e) const;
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
  void publish(document& d);

  // A request's document and the offset of its position in the last version
  // that checked; none when either is unknown, or when the position is in
  // text changed since, unless nearest asks for the edit's start then.
  const document* located(const json::object& params, uint32_t& offset,
                          bool nearest = false) const;
  json::value range(const document& d, Extent e) const;
  json::value hover(const json::object& params) const;
  json::value definition(const json::object& params) const;
  json::value symbols(const json::object& params) const;
  json::value completion(const json::object& params) const;
};

}  // namespace vesk::lsp
