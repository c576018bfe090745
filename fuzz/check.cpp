// Fuzz target: parses and type-checks any bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::Front(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
