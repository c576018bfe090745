// The serve options, the stop signals, and listening with the banner.
#include "cli/serving.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "web/address.h"
#include "web/handler.h"
#include "web/listener.h"
#include "web/server.h"

namespace vesk::cli {

namespace {

// Turns a command line into an address and serves on it until a stop is requested. ServeFlags
// reads the options, with quote and listing making its help text; ServeOn listens, prints the
// banner and serves. For a signal to end the serving, the token given to ServeOn must come from
// the source given to StopOnSignals, which has to run before other threads start, as they inherit
// its signal mask.
std::string quote(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string listing(std::string_view name, std::string_view defaultAddress) {
  return "Usage of " + std::string(name) + ":\n  -addr string\n    \tlistening address (default " +
         quote(defaultAddress) + ")\n";
}

}  // namespace

std::optional<std::vector<std::string>> ServeFlags(std::string_view name,
                                                   const std::vector<std::string>& args,
                                                   std::string& address, host::Writer& out,
                                                   std::string& err) {
  // address comes in holding the default and is overwritten as options are read, so this copy
  // keeps the listing right after a later fault.
  const std::string defaultAddress = address;
  auto failf = [&](std::string text) {
    out.Write(text + "\n");
    out.Write(listing(name, defaultAddress));
    err = std::move(text);
    return std::nullopt;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // The first argument that is not an option ends them, a lone "-" included; it and what follows
    // are returned.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        i++;
        break;
      }
    }
    std::string flag = s.substr(dashes);
    if (flag.empty() || flag[0] == '-' || flag[0] == '=') return failf("bad flag syntax: " + s);
    i++;
    std::optional<std::string> value;
    if (size_t eq = flag.find('='); eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
    }
    if (flag != "addr") {
      if (flag == "help" || flag == "h") {
        out.Write(listing(name, defaultAddress));
        err = "flag: help requested";
        return std::nullopt;
      }
      return failf("flag provided but not defined: -" + flag);
    }
    // "--addr=" gives an empty value that is present, so only a missing one takes the next
    // argument.
    if (!value) {
      if (i == args.size()) return failf("flag needs an argument: -" + flag);
      value = args[i++];
    }
    address = *value;
  }
  return std::vector<std::string>(args.begin() + long(i), args.end());
}

bool ValidAddress(std::string_view address) { return web::ParseAddress(address).has_value(); }

void StopOnSignals(std::stop_source& stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The thread holds its own copy of the source, sharing the caller's stop state, so it can
  // outlive the caller's variable; its loop has no end, hence the detach.
  std::thread([stop, signals]() mutable {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) == 0) stop.request_stop();
    }
  }).detach();
}

int ServeOn(std::stop_token stop, const std::string& address, std::shared_ptr<web::Handler> h,
            host::Writer& errw, const std::function<void()>& listening) {
  std::string err;
  std::unique_ptr<web::Listener> listener = web::Listen(address, err);
  if (!listener) {
    errw.Write(err + "\n");
    return 1;
  }
  // A result here is a failed write to errw itself, so only the status can report it.
  if (errw.Write("Vesk listening on http://" + listener->Address() + "\n")) return 1;
  if (listening) listening();
  if (std::optional<std::string> failed = web::Serve(stop, std::move(listener), h, &errw)) {
    errw.Write(*failed + "\n");
    return 1;
  }
  return 0;
}

}  // namespace vesk::cli
