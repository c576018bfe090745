// How many CPUs the server may use: the affinity mask it was started with,
// bounded by the CPU quota of its cgroup.
#pragma once

#include <string_view>

namespace vesk::web {

// At least one. Threads beyond it would only take turns on the same cores.
int UsableCores();

// The CPUs a cgroup v2 cpu.max text allows, rounded up; 0 when it sets no
// quota or cannot be read.
int QuotaCpus(std::string_view cpuMax);

}  // namespace vesk::web
