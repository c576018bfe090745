// JSON written straight into text, for replies too large to build as values
// first: the bytes are those Boost.JSON's serialize gives the same value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::lsp {

// Commas come by themselves: a key or value after another in the same
// object or array is preceded by one.
class Writer {
 public:
  Writer& Begin(char bracket);  // '{' or '['
  Writer& End(char bracket);    // '}' or ']'
  Writer& Key(std::string_view key);
  Writer& Str(std::string_view s);
  Writer& Num(uint64_t n);
  Writer& Int(int64_t n);
  Writer& Bool(bool b);
  // A value already written as JSON.
  Writer& Raw(std::string_view json);

  const std::string& Text() const { return out; }
  std::string Take() { return std::move(out); }

 private:
  std::string out;
  bool first = true;  // nothing yet in the innermost object or array, or a key just written

  void next() {
    if (!first) out += ',';
    first = false;
  }
};

}  // namespace vesk::lsp
