// What vesk serve and vesk-dev share: the serve options, the stop signals,
// and listening with the banner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/writer.h"

namespace vesk::web {
class Handler;
}

namespace vesk::cli {

// The dash in "0–65535" is an en dash; the text is 54 bytes.
constexpr std::string_view AddressError = "invalid --addr; expected HOST:PORT with port 0–65535";

// Parses the serve options of args: -addr/--addr with "=" or a separate
// value, "--" ending the options, -h/-help asking for the listing, which is
// headed "Usage of NAME:". Writes its own lines to out; on failure err holds
// the line the caller prints before status 2. Returns the arguments left.
std::optional<std::vector<std::string>> ServeFlags(std::string_view name,
                                                   const std::vector<std::string>& args,
                                                   std::string& address, host::Writer& out,
                                                   std::string& err);

bool ValidAddress(std::string_view address);

// Blocks SIGINT and SIGTERM in every thread started from now on and turns
// the first into a stop request; the rest are swallowed until exit, which
// keeps a second signal from ending the drain early.
void StopOnSignals(std::stop_source& stop);

// Listens on address, prints the banner, calls listening (when set) and
// serves with h until stop. Returns the exit status, having printed the
// reason of a failure.
int ServeOn(std::stop_token stop, const std::string& address, std::shared_ptr<web::Handler> h,
            host::Writer& errw, const std::function<void()>& listening = {});

}  // namespace vesk::cli
