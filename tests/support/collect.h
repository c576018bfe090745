// An output that keeps what a program prints, for tests to compare.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/writer.h"

namespace vesk::test {

struct Collect final : host::Writer {
  std::string text;
  std::optional<std::string> Write(std::string_view p) override {
    text += p;
    return std::nullopt;
  }
};

}  // namespace vesk::test
