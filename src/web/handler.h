// The request handler: answers each HTTP request with one call of the
// program's handle function in a fresh interpreter.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/checker.h"
#include "host/writer.h"
#include "syntax/escape.h"
#include "syntax/source.h"

namespace vesk::eval {
struct Code;
}

namespace vesk::web {

using Query = std::unordered_map<std::string, std::vector<std::string>>;

// What a handler sees of one request. The views last until ServeHTTP returns.
struct HttpRequest {
  std::string_view Method;    // as received
  std::string_view Path;      // percent escapes resolved
  std::string_view RawQuery;  // everything after "?", undecoded
};

// The reply being built. The server sends it whole, in one write, once
// ServeHTTP has returned; a handler that sends nothing answers 200 and empty.
class ResponseWriter {
 public:
  // Replaces any earlier value of the header.
  virtual void Set(std::string_view name, std::string_view value) = 0;
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view body) = 0;

 protected:
  ~ResponseWriter() = default;
};

// What the server calls, on many threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, const HttpRequest& r) = 0;
  // The stack every thread that calls ServeHTTP must have.
  virtual size_t StackBytes() const { return size_t(1) << 20; }
  // The writer the server's error log must use in place of its own, so that
  // log entries serialise with the handler's lines; null for none.
  virtual host::Writer* ErrorLog() { return nullptr; }
};

// Serialises writes through a mutex shared with the other writers of one
// handler, so lines of different requests never mix.
struct LockedWriter final : host::Writer {
  LockedWriter(std::mutex& mutex, host::Writer& writer) : mutex(mutex), writer(writer) {}
  std::optional<std::string> Write(std::string_view p) override;
  std::mutex& mutex;
  host::Writer& writer;
};

// The program as the server's handler.
class ProgramHandler final : public Handler {
 public:
  ProgramHandler(std::shared_ptr<const check::Model> program, host::Writer* output,
          host::Writer* diagnostics);
  void ServeHTTP(ResponseWriter& w, const HttpRequest& r) override;
  size_t StackBytes() const override;
  host::Writer* ErrorLog() override { return &diagnostics; }

 private:
  // Declared before the writers, which refer to them.
  host::Discard sink;
  std::mutex mutex;

 public:
  const std::shared_ptr<const check::Model> program;
  LockedWriter output;
  LockedWriter diagnostics;

 private:
  std::shared_ptr<const eval::Code> code;  // compiled once, shared by every request
};

// Builds the handler, or returns null with err set when the program breaks the
// serving contract. Null writers discard.
std::shared_ptr<Handler> NewHandler(std::shared_ptr<const check::Model> program,
                                    host::Writer* output, host::Writer* diagnostics,
                                    std::optional<syntax::Diagnostic>& err);

// Sends one complete reply with the two headers every handler reply carries.
void WriteResponse(ResponseWriter& w, int status, std::string_view contentType,
                   std::string_view body);

// Parses a raw query into out. Returns false when any piece failed (a ";" or
// a bad escape); the pieces that parsed are in out all the same.
bool ParseQuery(std::string_view raw, Query& out);

// The server decodes the path with it, the handler the query.
using syntax::Unescape;

}  // namespace vesk::web
