// Process entry: binds the stop signals for serve, runs the command, exits.
#include <unistd.h>

#include <stop_token>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/serving.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::stop_source stop;
  vesk::host::FdWriter out(STDOUT_FILENO, "stdout");
  vesk::host::FdWriter err(STDERR_FILENO, "stderr");

  if (args.empty() || args[0] != "serve") {
    int status = vesk::cli::Run(stop.get_token(), args, &out, &err);
#ifndef VESK_SANITIZED
    // Output is written unbuffered, and the static objects' destructors would
    // only page in code a short run never touched. Sanitized builds exit in
    // full, so that their leak check runs.
    _exit(status);
#endif
    return status;
  }

  // Every thread inherits the mask, so the two signals reach only the waiter.
  vesk::cli::StopOnSignals(stop);

  int status = vesk::cli::Run(stop.get_token(), args, &out, &err);
  // Interpreters left running by a forced close are not waited for.
  _exit(status);
}
