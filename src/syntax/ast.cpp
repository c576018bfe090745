// The arena the syntax tree's nodes live in, and the operators' texts.
#include "syntax/ast.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "syntax/lexer.h"

#include "syntax/operators.h"

namespace vesk::syntax {

namespace {

// Chunks double from small, so that a short program stays small, up to the
// size of a huge page, in which they are then aligned and hinted as such.
constexpr size_t firstChunk = size_t(16) << 10;
constexpr size_t hugeChunk = size_t(2) << 20;

static_assert(alignof(Stmt) <= Arena::align && alignof(Expr) <= Arena::align);
// The checker's fields lie in what was padding.
static_assert(sizeof(Stmt) == sizeof(NodeBase) + 8);
static_assert(sizeof(Expr) == sizeof(NodeBase) + 8);

// The arena runs no destructors.
template <class... T>
constexpr bool trivial = (std::is_trivially_destructible_v<T> && ...);
static_assert(trivial<BlockStmt, FunctionDecl, LetStmt, IfStmt, ReturnStmt, ExprStmt, IntLiteral,
                      StringLiteral, BoolLiteral, NullLiteral, IdentExpr, UnaryExpr, BinaryExpr,
                      CallExpr, Parameter, TypeRef, StmtPtr, ExprPtr>);

}  // namespace

std::string_view Text(Op op) { return RuleOf(op).Text; }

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
  size_t size = chunks.empty() ? std::max(firstChunk, reserve)
                               : std::min(hugeChunk, 2 * chunks.back().second);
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

}  // namespace vesk::syntax
