// Runs the tool's binaries as child processes and captures what they write.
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

// The same for any binary, its standard input read from the file input
// (empty: /dev/null).
Outcome RunBinary(const std::string& binary, const std::vector<std::string>& args,
                  const std::string& cwd = "", const std::string& input = "");

// Writes text to a fresh file under the test temporary folder; returns its
// path. The file goes when the process exits.
std::string TempFile(const std::string& name, const std::string& text);

// Makes a fresh folder under the test temporary folder, its name starting
// with prefix; returns its path. It goes, with all it holds, when the process
// exits.
std::string TempFolder(const std::string& prefix);

}  // namespace vesk::test
