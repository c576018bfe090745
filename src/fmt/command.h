// The vesk-fmt command line: options, files, and what each mode writes.
#pragma once

#include <string>
#include <vector>

namespace vesk::fmt {

// Runs vesk-fmt with the arguments after the program's name and returns the
// exit status: 0, 1 for a faulty file or a failure of the host, 2 for a
// malformed command line.
int Run(const std::vector<std::string>& args);

}  // namespace vesk::fmt
