// The style: walks the tokens of a text by its grammar and emits what lays them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::fmt {

// A top-level declaration or statement, with the comments that lead it and the
// one that trails it; the comments at the end of a file are one more.
struct Item {
  uint32_t SourceStart = 0;  // in the source: its first comment or token
  uint32_t SourceEnd = 0;    // just after its last token or comment
  size_t OutStart = 0;       // the same in the output
  size_t OutEnd = 0;
};

// What Print throws at a text that does not parse (a lexical fault is
// thrown as the lexer's Diagnostic); the parser then says why.
struct Refused {};

// Writes the formatted text to out, and the items to items when given. The
// text must be followed by Layout::slack NUL bytes.
void Print(std::string_view text, std::string& out, std::vector<Item>* items);

}  // namespace vesk::fmt
