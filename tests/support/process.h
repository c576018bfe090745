// Runs the vesk binary as a child process and captures what it writes.
#pragma once

#include <string>
#include <vector>

namespace vesk::test {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

// Runs the binary with args in folder cwd (empty: the current one) and waits.
Outcome RunVesk(const std::vector<std::string>& args, const std::string& cwd = "");

// Writes text to a fresh file under the test temporary folder; returns its path.
std::string TempFile(const std::string& name, const std::string& text);

}  // namespace vesk::test
