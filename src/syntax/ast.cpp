// The region a tree and its text live in, the compiled trees' arena, the operators' texts.
#include "syntax/ast.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#if UINTPTR_MAX > 0xFFFFFFFFu
#include <sys/mman.h>
#endif

#include "syntax/lexer.h"

#include "syntax/operators.h"

namespace vesk::syntax {

namespace {

// Chunks double from small, so that a short program stays small, up to the
// size of a huge page, in which they are then aligned and hinted as such.
constexpr size_t firstChunk = size_t(16) << 10;
constexpr size_t hugeChunk = size_t(2) << 20;

// Every piece of a tree is aligned to 4 bytes, no more.
template <class... T>
constexpr bool aligned = ((alignof(T) <= TreeRegion::align) && ...);
static_assert(aligned<BlockStmt, FunctionDecl, LetStmt, IfStmt, ReturnStmt, ExprStmt, IntLiteral,
                      StringLiteral, BoolLiteral, NullLiteral, IdentExpr, UnaryExpr, BinaryExpr,
                      CallExpr, Parameter, TypeRef, StmtPtr, ExprPtr, List<StmtPtr>>);
// An expression's type lies in what was padding.
static_assert(sizeof(Stmt) == sizeof(NodeBase) + 4);
static_assert(sizeof(Expr) == sizeof(NodeBase) + 4);
// The most common nodes, in what they cost a large tree.
static_assert(sizeof(BinaryExpr) == 20 && sizeof(IdentExpr) == 16 && sizeof(IntLiteral) == 16);

#if UINTPTR_MAX > 0xFFFFFFFFu
// The most a tree takes per byte of its text is about 20 (a chain like
// a+b+c, or statements like a;a;a;, each a node or two of 20 or 24 bytes
// for two bytes of text); the region reserves three times that. A distance
// has 31 bits, which caps the region.
constexpr size_t reservePerByte = 64;
constexpr size_t mostReserved = (size_t(1) << 31) - 2 * hugeChunk;
constexpr size_t firstMapped = size_t(64) << 10;
#endif

// The arena runs no destructors.
template <class... T>
constexpr bool trivial = (std::is_trivially_destructible_v<T> && ...);
static_assert(trivial<BlockStmt, FunctionDecl, LetStmt, IfStmt, ReturnStmt, ExprStmt, IntLiteral,
                      StringLiteral, BoolLiteral, NullLiteral, IdentExpr, UnaryExpr, BinaryExpr,
                      CallExpr, Parameter, TypeRef, StmtPtr, ExprPtr>);

}  // namespace

std::string_view Text(Op op) { return RuleOf(op).Text; }

Program::Program(std::string_view filename, std::string_view source)
    : Region(source.size()),
      Filename(filename),
      Source([&] {
        char* text = static_cast<char*>(Region.Allocate(source.size() + 1));
        source.copy(text, source.size());
        text[source.size()] = '\0';
        return std::string_view(text, source.size());
      }()),
      Statements(*new (Region.Allocate(sizeof(List<StmtPtr>))) List<StmtPtr>()) {}

Span Program::Locate(Place at) const {
  std::call_once(marked, [this] { marks = MarkColumns(Source, LineStarts); });
  auto position = [&](uint32_t offset) {
    auto next = std::upper_bound(LineStarts.begin(), LineStarts.end(), offset);
    if (next == LineStarts.begin()) return Position{offset, 1, 1};
    const ColumnMark* m = MarkBefore(marks, next[-1], offset);
    Position p = PositionAt(Source, m ? m->Offset : next[-1], uint32_t(next - LineStarts.begin()), offset);
    if (m) p.Column += m->Points;
    return p;
  };
  return Span{Filename, position(at.Start), position(at.End)};
}

std::optional<uint32_t> Program::OffsetOf(uint32_t line, uint32_t column) const {
  if (line == 0 || line > LineStarts.size() || column == 0) return std::nullopt;
  size_t end = line < LineStarts.size() ? LineStarts[line] - 1 : Source.size();
  const auto* p = reinterpret_cast<const unsigned char*>(Source.data());
  size_t i = LineStarts[line - 1];
  for (uint32_t c = 1; c < column && i < end; c++) {
    char32_t r;
    i += size_t(DecodeRune(p + i, end - i, r));
  }
  return uint32_t(i);
}

Arena::~Arena() {
  for (auto [start, size] : chunks) {
    if (size >= hugeChunk) {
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
  if (size >= hugeChunk) {
    size = (size + hugeChunk - 1) & ~(hugeChunk - 1);
    next = static_cast<char*>(::operator new(size, std::align_val_t(hugeChunk)));
    PreferHugePages(next, size);
  } else {
    next = static_cast<char*>(::operator new(size));
  }
  end = next + size;
  chunks.emplace_back(next, size);
}

#if UINTPTR_MAX > 0xFFFFFFFFu

TreeRegion::TreeRegion(size_t textBytes) {
  reserved = std::min(mostReserved, (textBytes + 1) * reservePerByte + hugeChunk) + hugeChunk;
  void* p = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  mapped = static_cast<char*>(p);
  // Aligned so that whole huge pages back it where the system can.
  base = reinterpret_cast<char*>((uintptr_t(mapped) + hugeChunk - 1) & ~(hugeChunk - 1));
  next = end = base;
}

TreeRegion::~TreeRegion() { munmap(mapped, reserved); }

size_t TreeRegion::Used() const { return size_t(next - base); }

void TreeRegion::grow(size_t bytes) {
  // Usable pages double from small, so that a short program stays small.
  size_t used = size_t(end - base);
  size_t want = size_t(next - base) + bytes;
  size_t size = std::max({firstMapped, 2 * used, want});
  size_t step = size >= hugeChunk ? hugeChunk : 4096;
  size = (size + step - 1) & ~(step - 1);
  size = std::min(size, size_t(mapped + reserved - base));
  if (size < want || mprotect(end, size - used, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
  if (size >= hugeChunk) PreferHugePages(end, size - used);
  end = base + size;
}

#else

TreeRegion::TreeRegion(size_t) {}

TreeRegion::~TreeRegion() {
  for (char* c : chunks) ::operator delete(c);
}

size_t TreeRegion::Used() const { return before + last - size_t(end - next); }

void TreeRegion::grow(size_t bytes) {
  // Chunks double from small, up to a huge page's size.
  before += last;
  last = std::max(bytes, last ? std::min(hugeChunk, 2 * last) : firstChunk);
  chunks.reserve(chunks.size() + 1);
  next = static_cast<char*>(::operator new(last));
  end = next + last;
  chunks.push_back(next);
}

#endif

}  // namespace vesk::syntax
