// The arena the syntax tree's nodes live in, and the operators' texts.
#include "syntax/ast.h"

#include <algorithm>
#include <new>

#include "syntax/operators.h"

namespace vesk::syntax {

namespace {

// Chunks double from small, so that a short program stays small, up to the
// size of a huge page, in which they are then aligned and hinted as such.
constexpr size_t firstChunk = size_t(16) << 10;
constexpr size_t hugeChunk = size_t(2) << 20;

static_assert(alignof(Stmt) <= Arena::align && alignof(Expr) <= Arena::align);
// The checker's fields lie in what was padding.
static_assert(sizeof(Stmt) == sizeof(void*) + sizeof(NodeBase) + 8);
static_assert(sizeof(Expr) == sizeof(void*) + sizeof(NodeBase) + 8);

}  // namespace

std::string_view Text(Op op) { return RuleOf(op).Text; }

Arena::~Arena() {
  for (auto [start, size] : chunks) {
    if (size == hugeChunk) {
      ::operator delete(start, std::align_val_t(hugeChunk));
    } else {
      ::operator delete(start);
    }
  }
}

void Arena::grow(size_t bytes) {
  size_t size = chunks.empty() ? firstChunk : std::min(hugeChunk, 2 * chunks.back().second);
  size = std::max(size, bytes);
  chunks.reserve(chunks.size() + 1);
  if (size == hugeChunk) {
    next = static_cast<char*>(::operator new(size, std::align_val_t(hugeChunk)));
    PreferHugePages(next, size);
  } else {
    next = static_cast<char*>(::operator new(size));
  }
  end = next + size;
  chunks.emplace_back(next, size);
}

}  // namespace vesk::syntax
