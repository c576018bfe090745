// One HTTP/1.1 connection's protocol without its transport: parsing and
// framing, the target, the server's own refusals, the reply's bytes, and what
// follows each reply.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/handler.h"

namespace vesk::web {

// What a client may send, and when. The server runs with these; a fuzzer
// lowers them to reach them with short inputs, a test sets them to its case.
struct Limits {
  // Room for a query of tens of thousands of parameters.
  uint32_t Header = 1 << 20;
  // Body bytes read and dropped after a reply to keep the connection; a
  // longer body closes it instead.
  uint64_t Discard = 1 << 20;
  // A chunk-size line with its extensions; the trailer section has the
  // header's limit.
  uint32_t ChunkLine = 4 << 10;
  // Once stopping, a connection answered this recently is not yet idle: a
  // keep-alive client's next request may already be on its way.
  std::chrono::milliseconds Grace{100};
  // A reply that makes no progress this long ends its connection, so that a
  // client that stops reading holds neither the connection nor the reply.
  // As long as an idle connection may wait.
  std::chrono::milliseconds Stall{60000};
};

// The transport feeds a connection what arrives and does what each call
// returns; the connection never waits, reads or writes by itself.
class Connection {
 public:
  enum class Next {
    ReadHeader,  // a request's header begins: start its deadline, then read
    Read,        // read on under the deadline already running
    ReadBody,    // a body is left after its reply: start the discard deadline, then read
    Idle,        // between requests: read under the idle deadline (once stopping, only within the grace)
    Serve,       // call the handler with Request() and Reply(), then Respond()
    Write,       // send Output() whole, then Written()
    Shutdown,    // shut the send side, then read under the linger deadline until the peer closes
  };

  // stopping turns true once the server shuts down: no request is kept alive
  // after that.
  explicit Connection(const std::atomic<bool>& stopping, Limits limits = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // What a new connection does first.
  Next Start() { return Next::ReadHeader; }

  // Room for the next read, which Received then reports.
  std::span<char> Space();
  Next Received(size_t n);

  // The request to serve and the reply being built; both last until Respond.
  HttpRequest Request() const { return {method, path, query}; }
  ResponseWriter& Reply() { return reply; }
  // The handler has returned.
  Next Respond();

  // The reply to write: the head, then the body (empty for HEAD).
  std::array<std::string_view, 2> Output() const;
  Next Written();

 private:
  // What the handler sets, kept across requests for its storage.
  struct ReplyWriter final : ResponseWriter {
    void Set(std::string_view name, std::string_view value) override;
    void WriteHeader(int code) override;
    void Write(std::string_view p) override;
    void reset();

    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    size_t nheaders = 0;
    std::string body;
  };

  enum class Phase { Header, Idle, Serving, Writing, Body, Shut };
  enum class Body { Done, More, Broken };

  Next parse(bool fresh);
  Next refuse(unsigned code);
  void compose();
  Next discard(Next more);
  Body drop();
  bool chunkLineFits() const;
  Next finish();
  Next shut();
  void trim();

  // The parser and the input buffer: Beast types, kept out of this header.
  struct Input;

  const std::atomic<bool>& stopping;
  const Limits limits;
  std::unique_ptr<Input> in;
  Phase at = Phase::Header;
  std::string method, target, path;
  std::string_view query;  // in target
  ReplyWriter reply;
  std::string head;
  bool keepAlive = false;
  bool sendBody = true;
};

}  // namespace vesk::web
