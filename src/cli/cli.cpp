// The command-line driver: options, reading the file, the phases, statuses.
#include "cli/cli.h"

#include <exception>
#include <new>

#include "check/checker.h"
#include "eval/builtins.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "host/stack.h"
#include "syntax/file.h"
#include "syntax/parser.h"
#include "web/address.h"
#include "web/handler.h"
#include "web/server.h"

namespace vesk::cli {

namespace {

constexpr std::string_view usage =
    "usage: vesk check FILE | vesk run FILE | vesk serve FILE [--addr HOST:PORT]";
// The dash in "0–65535" is an en dash; the text is 54 bytes.
constexpr std::string_view addressError = "invalid --addr; expected HOST:PORT with port 0–65535";


std::string quote(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string listing(std::string_view defaultAddress) {
  return "Usage of serve:\n  -addr string\n    \tlistening address (default " +
         quote(defaultAddress) + ")\n";
}

// The serve options: -addr/--addr with "=" or a separate value, "--" ending
// the options, -h/-help asking for the listing. Returns the arguments left.
std::optional<std::vector<std::string>> flags(const std::vector<std::string>& args,
                                              std::string& address, host::Writer& out,
                                              std::string& err) {
  const std::string defaultAddress = address;
  auto failf = [&](std::string text) {
    out.Write(text + "\n");
    out.Write(listing(defaultAddress));
    err = std::move(text);
    return std::nullopt;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        i++;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failf("bad flag syntax: " + s);
    i++;
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name != "addr") {
      if (name == "help" || name == "h") {
        out.Write(listing(defaultAddress));
        err = "flag: help requested";
        return std::nullopt;
      }
      return failf("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (i == args.size()) return failf("flag needs an argument: -" + name);
      value = args[i++];
    }
    address = *value;
  }
  return std::vector<std::string>(args.begin() + long(i), args.end());
}

bool validAddress(std::string_view address) { return web::ParseAddress(address).has_value(); }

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
  std::unique_ptr<web::Listener> listener = web::Listen(cfg.address, err);
  if (!listener) return report(errw, err, 1);
  if (errw.Write("Vesk listening on http://" + listener->Address() + "\n")) return 1;
  if (std::optional<std::string> failed = web::Serve(stop, std::move(listener), h, &errw)) {
    return report(errw, *failed, 1);
  }
  return 0;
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
  std::optional<std::vector<std::string>> left = flags(rest, cfg.address, stderr_, err);
  if (!left) return std::nullopt;
  if (!left->empty()) {
    err = usage;
    return std::nullopt;
  }
  if (!validAddress(cfg.address)) {
    err = addressError;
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
  // A program can ask for more memory than there is (a string doubled in
  // every call of a deep recursion); that ends the run like any failure of
  // the host, with one line, not with an abort.
  try {
    return phases(stop, *cfg, out, errw);
  } catch (const std::bad_alloc&) {
    return report(errw, "out of memory", 1);
  } catch (const std::exception& e) {
    return report(errw, e.what(), 1);
  }
}

}  // namespace vesk::cli
