// vesk-dev: vesk serve that follows its file, reloading the program on save.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "host/writer.h"

namespace vesk::cli {

// Runs vesk-dev with args (after the program name) until stop is requested,
// and returns the exit status: 0 after a clean stop, 1 when the host fails,
// 2 for a malformed command line. The program's output goes to out, the
// banner, reloads and faults to errw.
int RunDev(std::stop_token stop, const std::vector<std::string>& args, host::Writer& out,
           host::Writer& errw);

}  // namespace vesk::cli
