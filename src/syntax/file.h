// Reading a program's file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace vesk::syntax {

// A text this long or longer is refused as too large: offsets are 32 bits.
constexpr size_t SourceLimit = std::numeric_limits<uint32_t>::max();

// Appends the file at path to text, reading no more than limit bytes: a file
// that long is too large whatever follows, and /dev/zero never ends. On
// failure says why in err ("open PATH: reason" or "read PATH: reason") and
// returns false.
bool ReadFile(const std::string& path, std::string& text, std::string& err, size_t limit = SourceLimit);

}  // namespace vesk::syntax
