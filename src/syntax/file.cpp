// Reading a program's file whole.
#include "syntax/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "syntax/source.h"

namespace vesk::syntax {

bool ReadFile(const std::string& path, std::string& text, std::string& err, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  // A regular file is read straight into the text, sized and its pages
  // touched in one call from its length; once it has given that length in a
  // short read, the read that would return nothing is spared.
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t want = regular ? std::min(size_t(st.st_size), limit) : 0;
  size_t chunk = regular ? want + 1 : size_t(1) << 16;
  size_t end = text.size() + limit;
  if (regular) {
    text.reserve(text.size() + want + 1);
    syntax::Prefault(text.data(), text.capacity());
  }
  for (;;) {
    size_t have = text.size();
    // What comes past the limit changes nothing: the text is too large.
    if (have >= end) break;
    chunk = std::min(chunk, end - have);
    text.resize(have + chunk);
    ssize_t n = ::read(fd, text.data() + have, chunk);
    text.resize(have + size_t(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = "read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0 || (regular && size_t(n) < chunk && text.size() == want)) break;
    chunk = size_t(1) << 16;
  }
  ::close(fd);
  return true;
}

}  // namespace vesk::syntax
