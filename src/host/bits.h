// Reading an object's bytes as another type's, where the standard library
// may lack std::bit_cast (emscripten's libc++ before version 14 does).
#pragma once

#include <type_traits>
#if __has_include(<bit>)
#include <bit>
#endif

namespace vesk::host {

template <class To, class From>
constexpr To BitCast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> &&
                std::is_trivially_copyable_v<From>);
#ifdef __cpp_lib_bit_cast
  return std::bit_cast<To>(from);
#else
  // g++ and clang both have the builtin the library's own is made of.
  return __builtin_bit_cast(To, from);
#endif
}

}  // namespace vesk::host
