// Counting usable CPUs: the affinity mask (taskset, systemd's AllowedCPUs=,
// a container's cpuset) and every cgroup v2 cpu.max from the process's own
// group up to the root (a container's --cpus).
#include "web/cores.h"

#include <sched.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vesk::web {

namespace {

int affinityCpus() {
  // The mask may be wider than cpu_set_t on machines with many CPUs.
  for (int n = CPU_SETSIZE; n <= (1 << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (!set) break;
    size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    int got = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : -1;
    CPU_FREE(set);
    if (got > 0) return got;
    if (errno != EINVAL) break;
  }
  return int(std::thread::hardware_concurrency());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The least quota of the group the process is in and of its ancestors.
int quotaCpus() {
  std::istringstream groups(readFile("/proc/self/cgroup"));
  std::string path;
  for (std::string line; std::getline(groups, line);) {
    // The unified hierarchy's line is "0::/path".
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty() || path[0] != '/') return 0;
  int least = 0;
  for (;;) {
    int q = QuotaCpus(readFile("/sys/fs/cgroup" + path + "/cpu.max"));
    if (q > 0 && (least == 0 || q < least)) least = q;
    if (path == "/") break;
    path.erase(std::max<size_t>(path.rfind('/'), 1));
  }
  return least;
}

}  // namespace

int QuotaCpus(std::string_view text) {
  // "QUOTA PERIOD" in microseconds, QUOTA "max" when unlimited.
  uint64_t quota = 0, period = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  auto [q, e1] = std::from_chars(p, end, quota);
  if (e1 != std::errc() || q == end || *q != ' ') return 0;
  auto [r, e2] = std::from_chars(q + 1, end, period);
  if (e2 != std::errc() || period == 0 || quota == 0 || (r != end && *r != '\n')) return 0;
  return int(std::min<uint64_t>((quota + period - 1) / period, 1 << 16));
}

int UsableCores() {
  int cores = affinityCpus();
  int quota = quotaCpus();
  if (quota > 0) cores = std::min(cores, quota);
  return std::max(cores, 1);
}

}  // namespace vesk::web
