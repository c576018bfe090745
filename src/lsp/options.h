// vesk-lsp's command line: a session, or its version or usage.
#pragma once

#include <optional>

namespace vesk::lsp {

// Reads the arguments of main. None when a session should start (no
// argument, or "--stdio", which clients add); otherwise the exit status,
// having printed the version on standard output (0) or the usage on
// standard error (2).
std::optional<int> CommandLine(int argc, const char* const* argv);

}  // namespace vesk::lsp
