// Writing to a file descriptor.
#include "host/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::host {

std::optional<std::string> FdWriter::Write(std::string_view p) {
  while (!p.empty()) {
    ssize_t n = ::write(fd, p.data(), p.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return "write " + name + ": " + std::strerror(errno);
    }
    p.remove_prefix(size_t(n));
  }
  return std::nullopt;
}

}  // namespace vesk::host
