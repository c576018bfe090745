// The reloading handler: loads in full beside the program serving, then one
// swap of a pointer; requests hold their program by a shared pointer.
#include "cli/reloader.h"

#include "check/checker.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "host/stack.h"
#include "syntax/file.h"
#include "syntax/parser.h"

namespace vesk::cli {

Reloader::Reloader(host::Writer* output, host::Writer* diagnostics)
    : output(mutex, output ? *output : sink),
      diagnostics(mutex, diagnostics ? *diagnostics : sink),
      current(make(program{nullptr, "no program loaded yet"})) {}

Reloader::~Reloader() {
  store(nullptr);
  sweep();
}

std::shared_ptr<const Reloader::program> Reloader::make(program p) {
  return std::shared_ptr<const program>(new program(std::move(p)), [this](const program* old) {
    std::lock_guard<std::mutex> lock(retiring);
    retired.push_back(old);
  });
}

void Reloader::sweep() {
  std::vector<const program*> done;
  {
    std::lock_guard<std::mutex> lock(retiring);
    done.swap(retired);
  }
  for (const program* p : done) delete p;
}

std::shared_ptr<const Reloader::program> Reloader::load() const {
  std::lock_guard<std::mutex> lock(swap);
  return current;
}

void Reloader::store(std::shared_ptr<const program> p) {
  std::lock_guard<std::mutex> lock(swap);
  current.swap(p);
}

void Reloader::ServeHTTP(web::ResponseWriter& w, const web::HttpRequest& r) {
  std::shared_ptr<const program> p = load();
  if (p->handler) {
    p->handler->ServeHTTP(w, r);
    return;
  }
  web::WriteResponse(w, 503, "text/plain; charset=utf-8", p->fault + "\n");
}

// The server sizes its threads' stacks once, before any later program is
// known; a program's need does not depend on its text, and this covers it
// with room to spare.
size_t Reloader::StackBytes() const {
  std::shared_ptr<const program> p = load();
  size_t least = size_t(2) << 20;
  return p->handler ? std::max(least, p->handler->StackBytes()) : least;
}

bool Reloader::Serving() const { return load()->handler != nullptr; }

std::optional<std::string> Reloader::Load(const std::string& path, bool announce) {
  sweep();
  std::string text, err;
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<web::Handler> h;
  if (syntax::ReadFile(path, text, err)) {
    host::OnStack(check::frontStack, [&] {
      std::shared_ptr<const syntax::Program> tree = syntax::Parse(path, std::move(text), diag);
      std::shared_ptr<const check::Model> checked;
      if (tree) checked = check::Check(std::move(tree), diag);
      if (checked) h = web::NewHandler(std::move(checked), &output, &diagnostics, diag);
    });
    if (diag) err = diag->Error();
  }
  if (h) {
    // Said before the swap, so that a client answered by the new program
    // finds the line already written.
    if (announce) diagnostics.Write("reloaded " + path + "\n");
    store(make(program{std::move(h), ""}));
    return std::nullopt;
  }
  if (!Serving()) store(make(program{nullptr, err}));
  return err;
}

}  // namespace vesk::cli
