// Output byte streams: the interface print and the logs write through, one
// that drops everything, and one over a file descriptor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::host {

// A byte stream. Write passes all of p in one operation and returns the
// error's text on failure.
struct Writer {
  virtual ~Writer() = default;
  virtual std::optional<std::string> Write(std::string_view p) = 0;
};

// Accepts and drops everything; stands in for an absent writer.
struct Discard final : Writer {
  std::optional<std::string> Write(std::string_view) override { return std::nullopt; }
};

// Writes to a file descriptor, retrying short writes; name goes into errors.
struct FdWriter final : Writer {
  FdWriter(int fd, std::string name) : fd(fd), name(std::move(name)) {}
  std::optional<std::string> Write(std::string_view p) override;
  int fd;
  std::string name;
};

}  // namespace vesk::host
