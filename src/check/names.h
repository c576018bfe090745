// The checker's table of names: what each name means at the moment, found
// by hash in the same time however deep the scopes are.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "check/builtins.h"
#include "check/types.h"
#include "syntax/ast.h"

namespace vesk::check {

inline constexpr uint32_t none = UINT32_MAX;

// What a name means at the moment: a builtin, a user function, or the
// innermost binding that declares it. One entry per distinct name, so that
// lookups cost the same however deep the scopes are.
struct entry {
  std::string_view name;
  uint64_t hash = 0;
  const BuiltinRule* builtin = nullptr;
  const Signature* function = nullptr;
  const syntax::FunctionDecl* decl = nullptr;  // of function
  uint32_t top = none;  // index into checker::bindings
  bool broken = false;  // a function whose declaration failed, when recording
};

// The entries by name: open addressing over indexes into a vector, so that
// entries keep their index while the table grows. Never iterated.
struct nameTable {
  std::vector<entry> entries;
  std::vector<uint32_t> slots = std::vector<uint32_t>(64, none);

  static uint64_t hashOf(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  }

  // The slot that holds name, or the empty slot where it would go.
  size_t probe(std::string_view name, uint64_t h) const {
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t e = slots[i];
      if (e == none || (entries[e].hash == h && entries[e].name == name)) return i;
    }
  }

  uint32_t find(std::string_view name) const { return slots[probe(name, hashOf(name))]; }

  uint32_t insert(std::string_view name) {
    uint64_t h = hashOf(name);
    size_t i = probe(name, h);
    if (slots[i] != none) return slots[i];
    if (2 * (entries.size() + 1) > slots.size()) {
      std::vector<uint32_t> grown(slots.size() * 2, none);
      slots.swap(grown);
      size_t mask = slots.size() - 1;
      for (uint32_t e = 0; e < entries.size(); e++) {
        size_t j = entries[e].hash & mask;
        while (slots[j] != none) j = (j + 1) & mask;
        slots[j] = e;
      }
      i = probe(name, h);
    }
    slots[i] = uint32_t(entries.size());
    entries.push_back(entry{name, h});
    return slots[i];
  }
};

}  // namespace vesk::check
