// Reading a message's parameters: the protocol's fields, each of the type it
// must have or absent, and its error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json.hpp>

namespace vesk::lsp {

namespace json = boost::json;

// JSON-RPC's and the protocol's error codes.
constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
constexpr int notInitialized = -32002;
constexpr int requestFailed = -32803;

inline const json::object* object(const json::value* v) { return v ? v->if_object() : nullptr; }
inline const json::object* object(const json::object& o, std::string_view key) {
  return object(o.if_contains(key));
}
inline const json::string* string(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? v->if_string() : nullptr;
}
// A non-negative integer that fits 32 bits.
inline std::optional<uint32_t> number(const json::value* v) {
  if (!v) return std::nullopt;
  if (auto i = v->if_int64(); i && *i >= 0 && *i <= UINT32_MAX) return uint32_t(*i);
  if (auto u = v->if_uint64(); u && *u <= UINT32_MAX) return uint32_t(*u);
  return std::nullopt;
}

}  // namespace vesk::lsp
