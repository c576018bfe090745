// The one way each program ends on a failure of the host.
#pragma once

#include <functional>

#include "host/writer.h"

namespace vesk::cli {

// Runs fn and returns its status. A program can ask for more memory than
// there is (a string doubled in every call of a deep recursion), and the
// system can fail under it; either ends the run with one line on errw and
// status 1, not with an abort.
int HostFailures(host::Writer& errw, const std::function<int()>& fn);

}  // namespace vesk::cli
