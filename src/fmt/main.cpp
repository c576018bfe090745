// vesk-fmt: formats Vesk programs in the one style.
#include <signal.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmt/command.h"
#include "fmt/format.h"
#include "host/stack.h"

int main(int argc, char** argv) {
  // A closed pipe is a failed write, reported and counted like any other.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 1;
  // Formatting recurses as deeply as the program nests; give it the stack
  // that takes whatever the process's limit.
  std::optional<vesk::host::StackThread> thread;
  try {
    thread.emplace(vesk::fmt::stackBytes + (size_t(1) << 20),
                   [&] { status = vesk::fmt::Run(args); });
  } catch (const std::runtime_error&) {
    std::fputs("vesk-fmt: cannot start a thread\n", stderr);
    return 1;
  }
  thread->join();
  return status;
}
