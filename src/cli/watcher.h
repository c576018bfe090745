// Following one file for changes through its folder, so that an editor's
// write to a temporary file renamed over it counts as a change.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

namespace vesk::cli {

class Watcher {
 public:
  // Watches path's folder; null with err set when the folder cannot be watched.
  static std::unique_ptr<Watcher> Open(const std::string& path, std::string& err);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Blocks until the file has been written, replaced, created or removed,
  // and no further change has come for quiet: several writes close together
  // are one change. Changes since Open, or the last return, count. False once
  // stop is requested.
  bool Wait(std::stop_token stop, std::chrono::milliseconds quiet = std::chrono::milliseconds(30));

 private:
  Watcher(int fd, std::string name) : fd(fd), name(std::move(name)) {}
  bool ours(const char* events, size_t size) const;

  int fd;
  std::string name;  // the file's, within the folder
};

}  // namespace vesk::cli
