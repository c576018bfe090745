// The wasm module's entry points: check, run, format, one request and the
// language server, each as its command would answer, with the results left
// in fields that vesk.mjs reads out of memory.
#include <emscripten/emscripten.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/checker.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "fmt/format.h"
#include "host/stack.h"
#include "host/writer.h"
#include "lsp/server.h"
#include "syntax/parser.h"
#include "web/exchange.h"
#include "web/handler.h"

using namespace vesk;

namespace {

// The last call's results, in an order each entry point documents.
std::vector<std::string> fields;

struct Collect final : host::Writer {
  std::string text;
  std::optional<std::string> Write(std::string_view p) override {
    text.append(p);
    return std::nullopt;
  }
};

std::string_view view(const char* p, size_t n) { return {p, n}; }

// Parses and checks as vesk check does; null with diag set on a fault.
std::shared_ptr<const check::Model> front(std::string_view name, std::string_view source,
                                          std::optional<syntax::Diagnostic>& diag) {
  std::shared_ptr<const syntax::Program> tree = syntax::Parse(name, source, diag);
  if (!tree) return nullptr;
  return check::Check(std::move(tree), diag);
}

// fields: stdout, stderr. Returns the status.
int command(bool run, std::string_view name, std::string_view source) {
  Collect out, err;
  int status = 0;
  // As natively, a program that asks for more memory than there is ends
  // with one line rather than an abort.
  try {
    std::optional<syntax::Diagnostic> diag;
    std::shared_ptr<const check::Model> checked = front(name, source, diag);
    if (checked && run) {
      eval::Interpreter in = eval::New(eval::Compile(checked), &out);
      diag = in.Run();
    }
    if (diag) {
      err.Write(diag->Error() + "\n");
      status = 1;
    }
  } catch (const std::bad_alloc&) {
    err.Write("out of memory\n");
    status = 1;
  } catch (const std::exception& e) {
    err.Write(std::string(e.what()) + "\n");
    status = 1;
  }
  fields = {std::move(out.text), std::move(err.text)};
  return status;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE size_t vesk_fields() { return fields.size(); }
EMSCRIPTEN_KEEPALIVE const char* vesk_field(size_t i) { return fields[i].data(); }
EMSCRIPTEN_KEEPALIVE size_t vesk_field_size(size_t i) { return fields[i].size(); }

EMSCRIPTEN_KEEPALIVE int vesk_check(const char* name, size_t nameSize, const char* src,
                                    size_t srcSize) {
  return command(false, view(name, nameSize), view(src, srcSize));
}

EMSCRIPTEN_KEEPALIVE int vesk_run(const char* name, size_t nameSize, const char* src,
                                  size_t srcSize) {
  return command(true, view(name, nameSize), view(src, srcSize));
}

// As vesk-fmt NAME. fields: stdout, stderr.
EMSCRIPTEN_KEEPALIVE int vesk_format(const char* name, size_t nameSize, const char* src,
                                     size_t srcSize) {
  std::optional<syntax::Diagnostic> diag;
  std::optional<std::string> formatted;
  try {
    formatted = fmt::Format(view(name, nameSize), view(src, srcSize), diag);
  } catch (const std::bad_alloc&) {
    fields = {"", "out of memory\n"};
    return 1;
  }
  if (!formatted) {
    fields = {"", diag->Error() + "\n"};
    return 1;
  }
  fields = {std::move(*formatted), ""};
  return 0;
}

// One request as vesk serve NAME would answer it. Status 1 when serve would
// refuse to start (fields: its line), 2 when the request held no whole
// request (fields: none), else 0 with fields: head, body, stdout, log.
EMSCRIPTEN_KEEPALIVE int vesk_request(const char* name, size_t nameSize, const char* src,
                                      size_t srcSize, const char* request, size_t requestSize) {
  Collect out, log;
  try {
    std::optional<syntax::Diagnostic> diag;
    std::shared_ptr<const check::Model> checked = front(view(name, nameSize), view(src, srcSize), diag);
    std::shared_ptr<web::Handler> h;
    if (checked) h = web::NewHandler(checked, &out, &log, diag);
    if (!h) {
      fields = {diag->Error() + "\n"};
      return 1;
    }
    std::optional<web::Exchanged> e = web::Exchange(*h, view(request, requestSize));
    if (!e) {
      fields = {};
      return 2;
    }
    fields = {std::move(e->Head), std::move(e->Body), std::move(out.text), std::move(log.text)};
    return 0;
  } catch (const std::bad_alloc&) {
    fields = {"out of memory\n"};
    return 1;
  }
}

// The language server: each message in is one JSON-RPC object's text; what
// it sends back collects in fields until the next call.
EMSCRIPTEN_KEEPALIVE lsp::Server* vesk_lsp_new() {
  return new lsp::Server([](std::string_view body) { fields.emplace_back(body); });
}

EMSCRIPTEN_KEEPALIVE int vesk_lsp_send(lsp::Server* server, const char* body, size_t size) {
  fields.clear();
  return server->Handle(view(body, size)) ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE void vesk_lsp_free(lsp::Server* server) { delete server; }
}
