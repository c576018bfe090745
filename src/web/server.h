// The HTTP server's lifecycle: serve on an open listener until told to stop,
// then shut down gracefully within a bound.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "host/writer.h"
#include "web/connection.h"
#include "web/listener.h"

namespace vesk::web {

class Handler;

// Serves until stop is requested, then shuts down within 5 seconds. Returns
// the error text, or nothing after a clean stop.
std::optional<std::string> Serve(std::stop_token stop, std::unique_ptr<Listener> listener,
                                 std::shared_ptr<Handler> h, host::Writer* diagnostics,
                                 Limits limits = {});

}  // namespace vesk::web
