// vesk-dev's process entry: binds the stop signals, serves, exits.
#include <unistd.h>

#include <stop_token>
#include <string>
#include <vector>

#include "cli/dev.h"
#include "cli/serving.h"

int main(int argc, char** argv) {
  std::stop_source stop;
  vesk::host::FdWriter out(STDOUT_FILENO, "stdout");
  vesk::host::FdWriter err(STDERR_FILENO, "stderr");
  // Every thread inherits the mask, so the two signals reach only the waiter.
  vesk::cli::StopOnSignals(stop);
  int status = vesk::cli::RunDev(stop.get_token(), std::vector<std::string>(argv + 1, argv + argc),
                                 out, err);
  // Interpreters left running by a forced close are not waited for.
  _exit(status);
}
