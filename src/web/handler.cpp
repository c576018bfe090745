// The request handler: the query rules, the 400/500/200 replies, and the one
// mutex behind the program's output and the diagnostics.
#include "web/handler.h"

#include <utility>

#include "eval/compile.h"
#include "eval/interpreter.h"
#include "syntax/lexer.h"

namespace vesk::web {

namespace {

constexpr std::string_view plainText = "text/plain; charset=utf-8";

// Room for the server's own frames below the interpreter's deepest call.
constexpr size_t serverStack = size_t(256) << 10;

}  // namespace

std::optional<std::string> LockedWriter::Write(std::string_view p) {
  std::lock_guard<std::mutex> lock(mutex);
  return writer.Write(p);
}

bool ParseQuery(std::string_view raw, Query& out) {
  bool ok = true;
  std::string key, value;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (piece.empty()) continue;
    // A failed piece is skipped and parsing goes on, though any failure
    // already makes the request invalid.
    if (piece.find(';') != std::string_view::npos) {
      ok = false;
      continue;
    }
    size_t eq = piece.find('=');
    std::string_view k = piece.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (!Unescape(k, true, key) || !Unescape(v, true, value)) {
      ok = false;
      continue;
    }
    out[key].push_back(value);
  }
  return ok;
}

void WriteResponse(ResponseWriter& w, int status, std::string_view contentType,
                   std::string_view body) {
  w.Set("Content-Type", contentType);
  w.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(body);
}

ProgramHandler::ProgramHandler(std::shared_ptr<const check::Model> program, host::Writer* output,
                 host::Writer* diagnostics)
    : program(std::move(program)),
      output(mutex, output ? *output : sink),
      diagnostics(mutex, diagnostics ? *diagnostics : sink),
      code(eval::Compile(this->program)) {}

size_t ProgramHandler::StackBytes() const { return eval::stackBytes + serverStack; }

void ProgramHandler::ServeHTTP(ResponseWriter& w, const HttpRequest& r) {
  eval::Request req;
  bool valid = ParseQuery(r.RawQuery, req.Query) && syntax::ValidUtf8(r.Path);
  for (auto it = req.Query.begin(); valid && it != req.Query.end(); ++it) {
    valid = syntax::ValidUtf8(it->first);
    for (const std::string& v : it->second) valid = valid && syntax::ValidUtf8(v);
  }
  if (!valid) {
    WriteResponse(w, 400, plainText, "Bad Request");
    return;
  }

  eval::Interpreter in = eval::New(code, &output);
  req.Method = r.Method;
  req.Path = r.Path;
  eval::Value arg = eval::RequestValue(std::move(req));
  std::optional<syntax::Diagnostic> err;
  eval::Value result = in.Call("handle", {&arg, 1}, err);
  if (err) {
    diagnostics.Write(err->Error() + "\n");
    WriteResponse(w, 500, plainText, "Internal Server Error");
    return;
  }
  // Read in place: result outlives the write, which copies the body.
  const eval::Response* response = result.response();
  if (!response) {
    diagnostics.Write("handler did not return a Response\n");
    WriteResponse(w, 500, plainText, "Internal Server Error");
    return;
  }
  WriteResponse(w, 200, response->ContentType, response->Body);
}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<const check::Model> program,
                                    host::Writer* output, host::Writer* diagnostics,
                                    std::optional<syntax::Diagnostic>& err) {
  err = check::ValidateHandler(*program);
  if (err) return nullptr;
  return std::make_shared<ProgramHandler>(std::move(program), output, diagnostics);
}

}  // namespace vesk::web
