// vesk-test's process entry: runs the tests and exits with their status.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/tester.h"

int main(int argc, char** argv) {
  vesk::host::FdWriter out(STDOUT_FILENO, "stdout");
  vesk::host::FdWriter err(STDERR_FILENO, "stderr");
  return vesk::cli::RunTests(std::vector<std::string>(argv + 1, argv + argc), out, err);
}
