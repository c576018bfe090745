// vesk-lsp's arguments, read before any session starts, so that none reads
// standard input at a terminal.
#include "lsp/options.h"

#include <cstdio>
#include <string_view>

namespace vesk::lsp {

namespace {

constexpr std::string_view usage =
    "usage: vesk-lsp [--stdio]\n"
    "       vesk-lsp --version\n"
    "The Vesk language server: speaks the Language Server Protocol over\n"
    "standard input and output, started by an editor.\n";

}  // namespace

std::optional<int> CommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return std::nullopt;
  std::string_view a = argv[1];
  if (argc == 2 && a == "--stdio") return std::nullopt;
  if (argc == 2 && a == "--version") {
    bool ok = std::fputs("vesk-lsp " VESK_VERSION "\n", stdout) >= 0 && std::fflush(stdout) == 0;
    return ok ? 0 : 1;
  }
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return 2;
}

}  // namespace vesk::lsp
