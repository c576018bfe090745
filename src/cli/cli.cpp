// The command-line driver: options, reading the file, the phases, statuses.
#include "cli/cli.h"

#include "check/checker.h"
#include "cli/failures.h"
#include "cli/serving.h"
#include "eval/builtins.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "host/stack.h"
#include "syntax/file.h"
#include "syntax/parser.h"
#include "web/handler.h"

namespace vesk::cli {

namespace {

constexpr std::string_view usage =
    "usage: vesk check FILE | vesk run FILE | vesk serve FILE [--addr HOST:PORT]";

// The tree lives until the process ends: freeing a large one node by node
// would only slow the exit. A pointer held here keeps leak checkers content.
std::vector<std::shared_ptr<const void>>* retained = new std::vector<std::shared_ptr<const void>>;

void retain(std::shared_ptr<const void> p) {
  if (p) retained->push_back(std::move(p));
}

int report(host::Writer& w, const std::string& text, int status) {
  w.Write(text + "\n");
  return status;
}

int phases(std::stop_token stop, const config& cfg, host::Writer& out, host::Writer& errw) {
  std::string text, err;
  if (!syntax::ReadFile(cfg.path, text, err)) return report(errw, err, 1);

  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const check::Model> checked;
  host::OnStack(check::frontStack, [&] {
    std::shared_ptr<const syntax::Program> tree = syntax::Parse(cfg.path, std::move(text), diag);
    retain(tree);
    if (tree) checked = check::Check(std::move(tree), diag);
    retain(checked);
  });
  if (diag) return report(errw, diag->Error(), 1);
  if (cfg.command == "check") return 0;

  if (cfg.command == "run") {
    // Compiling walks the tree as deep as checking it did.
    std::shared_ptr<const eval::Code> code;
    host::OnStack(check::frontStack, [&] { code = eval::Compile(checked); });
    // On this thread as far as its stack goes: the interpreter continues on
    // threads of its own where it does not, so a small script starts none.
    eval::Interpreter in = eval::New(code, &out);
    diag = in.Run();
    if (diag) return report(errw, diag->Error(), 1);
    return 0;
  }

  std::shared_ptr<web::Handler> h;
  host::OnStack(check::frontStack, [&] { h = web::NewHandler(checked, &out, &errw, diag); });
  if (!h) return report(errw, diag->Error(), 1);
  return ServeOn(stop, cfg.address, std::move(h), errw);
}

}  // namespace

std::optional<config> options(const std::vector<std::string>& args, host::Writer& stderr_,
                              std::string& err) {
  config cfg;
  if (args.size() < 2) {
    err = usage;
    return std::nullopt;
  }
  cfg.command = args[0];
  cfg.path = args[1];
  if (cfg.command == "check" || cfg.command == "run") {
    if (args.size() > 2) {
      err = usage;
      return std::nullopt;
    }
    return cfg;
  }
  if (cfg.command != "serve") {
    err = usage;
    return std::nullopt;
  }
  std::vector<std::string> rest(args.begin() + 2, args.end());
  std::optional<std::vector<std::string>> left =
      ServeFlags("serve", rest, cfg.address, stderr_, err);
  if (!left) return std::nullopt;
  if (!left->empty()) {
    err = usage;
    return std::nullopt;
  }
  if (!ValidAddress(cfg.address)) {
    err = AddressError;
    return std::nullopt;
  }
  return cfg;
}

int Run(std::stop_token stop, const std::vector<std::string>& args, host::Writer* stdout_,
        host::Writer* stderr_) {
  host::Discard sink;
  host::Writer& out = stdout_ ? *stdout_ : sink;
  host::Writer& errw = stderr_ ? *stderr_ : sink;
  std::string err;
  std::optional<config> cfg = options(args, errw, err);
  if (!cfg) return report(errw, err, 2);
  return HostFailures(errw, [&] { return phases(stop, *cfg, out, errw); });
}

}  // namespace vesk::cli
