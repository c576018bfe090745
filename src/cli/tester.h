// vesk-test: a program's test functions and request cases, run and reported.
#pragma once

#include <string>
#include <vector>

#include "host/writer.h"

namespace vesk::cli {

// Runs vesk-test with args (after the program name) and returns the exit
// status: 0 when everything selected passed, 1 when anything failed or a
// file is faulty, 2 for a malformed command line. Results go to out, the
// one line of a faulty file or command line to errw.
int RunTests(const std::vector<std::string>& args, host::Writer& out, host::Writer& errw);

}  // namespace vesk::cli
