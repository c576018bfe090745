// The watcher: inotify on the file's folder, filtered to the file's name.
#include "cli/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::cli {

namespace {

// A write ends at its close; a rename into place, a new file and a removal
// are changes of the name itself. Plain modifications are left out, so that
// a file is not read half written.
constexpr uint32_t watched =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;

// However often the file keeps changing, a change is reported this soon.
constexpr auto longest = std::chrono::seconds(1);

}  // namespace

std::unique_ptr<Watcher> Watcher::Open(const std::string& path, std::string& err) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0 || inotify_add_watch(fd, folder.c_str(), watched) < 0) {
    err = "watch " + folder + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Watcher>(new Watcher(fd, std::move(name)));
}

Watcher::~Watcher() { ::close(fd); }

bool Watcher::ours(const char* events, size_t size) const {
  for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
    // An overflowed queue may have dropped the file's own events.
    if (e->mask & IN_Q_OVERFLOW) return true;
    if (e->len && name == e->name) return true;
    at += sizeof(inotify_event) + e->len;
  }
  return false;
}

bool Watcher::Wait(std::stop_token stop, std::chrono::milliseconds quiet) {
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return false;
  bool stopped = false;
  {
    std::stop_callback onStop(stop, [wake] {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    });
    alignas(inotify_event) char events[4096];
    bool changed = false;
    auto first = std::chrono::steady_clock::now();
    for (;;) {
      int timeout = -1;
      if (changed) {
        auto left = longest - (std::chrono::steady_clock::now() - first);
        if (left <= std::chrono::milliseconds(0)) break;
        timeout = int(std::min(quiet, std::chrono::duration_cast<std::chrono::milliseconds>(left)).count());
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      int n = ::poll(p, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (p[1].revents & POLLIN)) {
        stopped = true;
        break;
      }
      if (n == 0) break;  // quiet since the last change
      ssize_t got;
      while ((got = ::read(fd, events, sizeof events)) > 0) {
        if (ours(events, size_t(got)) && !changed) {
          changed = true;
          first = std::chrono::steady_clock::now();
        }
      }
    }
  }
  ::close(wake);
  return !stopped;
}

}  // namespace vesk::cli
