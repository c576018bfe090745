// vesk-dev: the command line, the first load, and the thread that reloads
// the program each time its file settles after a change, while serving.
#include "cli/dev.h"

#include <memory>
#include <thread>

#include "cli/failures.h"
#include "cli/reloader.h"
#include "cli/serving.h"
#include "cli/watcher.h"

namespace vesk::cli {

namespace {

constexpr std::string_view usage = "usage: vesk-dev FILE [--addr HOST:PORT]";

int dev(std::stop_token stop, const std::string& path, const std::string& address,
        host::Writer& out, host::Writer& errw) {
  auto reloader = std::make_shared<Reloader>(&out, &errw);
  host::Writer& log = reloader->diagnostics;
  std::string err;
  // Watching starts before the first read, so that no save goes unseen.
  std::unique_ptr<Watcher> watcher = Watcher::Open(path, err);
  if (!watcher) {
    log.Write(err + "\n");
    return 1;
  }
  std::optional<std::string> first = reloader->Load(path, false);

  std::stop_source watching;
  std::stop_callback forward(stop, [&] { watching.request_stop(); });
  std::thread follower;
  int status = ServeOn(stop, address, reloader, log, [&] {
    // After the banner, which stays the first line.
    if (first) log.Write(*first + "\n");
    follower = std::thread([&, token = watching.get_token()] {
      while (watcher->Wait(token)) {
        if (std::optional<std::string> fault = reloader->Load(path, true)) {
          log.Write(*fault + "\n");
        }
      }
    });
  });
  watching.request_stop();
  if (follower.joinable()) follower.join();
  return status;
}

}  // namespace

int RunDev(std::stop_token stop, const std::vector<std::string>& args, host::Writer& out,
           host::Writer& errw) {
  std::string address = "127.0.0.1:8080", err;
  auto malformed = [&](std::string_view text) {
    errw.Write(std::string(text) + "\n");
    return 2;
  };
  if (args.empty()) return malformed(usage);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::optional<std::vector<std::string>> left = ServeFlags("vesk-dev", rest, address, errw, err);
  if (!left) return malformed(err);
  if (!left->empty()) return malformed(usage);
  if (!ValidAddress(address)) return malformed(AddressError);
  return HostFailures(errw, [&] { return dev(stop, args[0], address, out, errw); });
}

}  // namespace vesk::cli
