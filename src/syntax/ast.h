// The syntax tree: plain records that the parser builds and everyone else reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "syntax/source.h"

namespace vesk::syntax {

struct NodeBase {
  Place At;  // its token; Program::Locate gives its lines and columns
};
struct StmtBase : NodeBase {};
struct ExprBase : NodeBase {};

// The closed set of node kinds; readers switch on `kind` and downcast.
enum class StmtKind : uint8_t { FunctionDecl, Let, If, Return, Expr, Block };
enum class ExprKind : uint8_t { IntLiteral, StringLiteral, BoolLiteral, NullLiteral, Ident,
                                Unary, Binary, Call };

// The binary operators and the prefix ones ("-" is Sub); their rules are in
// syntax/operators.h.
enum class Op : uint8_t {
  Coalesce, Or, And, Eq, NotEq, Less, LessEq, Greater, GreaterEq, Add, Sub, Mul, Div, Mod, Not,
};
inline constexpr size_t opCount = size_t(Op::Not) + 1;
std::string_view Text(Op op);

// Where a compiled tree's nodes live (the interpreter's, not the syntax
// tree's): large chunks handed out in order and freed together. A chunk
// wastes no bytes on per-node headers.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Every node is aligned for its pointers and 64-bit positions, no more.
  static constexpr size_t align = 8;

  void* Allocate(size_t bytes) {
    bytes = (bytes + align - 1) & ~(align - 1);
    if (size_t(end - next) < bytes) grow(bytes);
    void* p = next;
    next += bytes;
    return p;
  }

 private:
  void grow(size_t bytes);

  std::vector<std::pair<char*, size_t>> chunks;  // start and size
  char* next = nullptr;
  char* end = nullptr;
};

// Where a Program's text and nodes live: one region, so that a node reaches
// another, or the text, by a 32-bit distance from itself rather than by a
// 64-bit pointer. A tree has one node for nearly every token, so the memory
// it touches, not the work per node, is what parsing a large file costs.
// The region is reserved for the largest tree a text of its size makes (a
// few tens of bytes per byte of text) and its pages are mapped only as the
// parser reaches them. Where pointers have 32 bits, the distances wrap
// around the whole address space, and the region is chunks.
class TreeRegion {
 public:
  explicit TreeRegion(size_t textBytes);
  TreeRegion(const TreeRegion&) = delete;
  TreeRegion& operator=(const TreeRegion&) = delete;
  ~TreeRegion();

  // Nodes hold no field wider than 32 bits, and every piece is a multiple
  // of 4 bytes, so each is aligned as it comes.
  static constexpr size_t align = 4;

  void* Allocate(size_t bytes) {
    bytes = (bytes + align - 1) & ~(align - 1);
    if (size_t(end - next) < bytes) grow(bytes);
    char* p = next;
    next += bytes;
    return p;
  }

  // The bytes handed out, the text's among them.
  size_t Used() const;

 private:
  void grow(size_t bytes);

  char* next = nullptr;
  char* end = nullptr;
#if UINTPTR_MAX > 0xFFFFFFFFu
  char* mapped = nullptr;  // the reservation, its start and size
  size_t reserved = 0;
  char* base = nullptr;  // its first huge-page boundary
#else
  std::vector<char*> chunks;
  size_t last = 0;  // the size of the newest
  size_t before = 0;  // the sizes of the others
#endif
};

// A node's reference to another part of its tree (a node, a list's items, a
// literal's text): its distance from the reference itself, 0 for none. It is
// only ever a field of something in the region; readers take the pointer.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  explicit Ptr(T* p) { *this = p; }  // made in its place
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  // p is not null: none is set with nullptr.
  Ptr& operator=(T* p) {
    off = int32_t(uint32_t(uintptr_t(p) - uintptr_t(this)));
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    off = 0;
    return *this;
  }

  T* get() const { return off ? Known() : nullptr; }
  operator T*() const { return get(); }
  // Through a reference that is not null, as -> and * are.
  T* Known() const { return reinterpret_cast<T*>(uintptr_t(this) + uintptr_t(intptr_t(off))); }
  T* operator->() const { return Known(); }
  T& operator*() const { return *Known(); }

 private:
  int32_t off = 0;
};

// A list of a node's children, in the region at its final size.
template <class T>
class List {
 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  void Assign(const T* first, size_t n) {
    items = first;
    count = uint32_t(n);
  }

  const T* begin() const { return items.get(); }
  const T* end() const { return items.get() + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T& operator[](size_t i) const { return items.Known()[i]; }

 private:
  Ptr<const T> items;
  uint32_t count = 0;
};

// What the checker decided about a node is written into it once, by Check,
// before the tree is shared; the compiler and queries by position read it.
// Its fields are left unset by the parser, so they cost it no time; a
// node's type fills what would be padding, and only the nodes that refer
// to a binding or a target have room for it (Ref).
struct Stmt : StmtBase {
  const StmtKind Kind;

 protected:
  Stmt(StmtKind k, Place at) : Kind(k) { At = at; }
};

// An expression's TypeCode until the checker reaches it, which it may never
// do past a fault; no type packs to it.
inline constexpr uint16_t Unchecked = 0xFFFF;

struct Expr : ExprBase {
  const ExprKind Kind;
  // A Unary or Binary node's operator, here in what would be padding.
  syntax::Op Op;
  mutable uint16_t TypeCode;  // its type after narrowing, packed (check::Pack)

 protected:
  Expr(ExprKind k, Place at) : Kind(k), TypeCode(Unchecked) { At = at; }
};

using StmtPtr = Ptr<Stmt>;
using ExprPtr = Ptr<Expr>;

// A name is read from the Program's text (its Source) at the place it is
// written; a tree keeps no copy and no view of it.
inline std::string_view TextAt(std::string_view text, uint32_t start, uint32_t bytes) {
  return {text.data() + start, bytes};
}
inline std::string_view TextAt(std::string_view text, Place at) {
  return TextAt(text, at.Start, at.End - at.Start);
}

struct TypeRef {
  Place Span;  // the name, not the "?"
  bool Nullable = false;
  std::string_view Name(std::string_view text) const { return TextAt(text, Span); }
};

struct Parameter {
  Place Span;  // its name
  TypeRef Type;
  std::string_view Name(std::string_view text) const { return TextAt(text, Span); }
};

struct BlockStmt final : Stmt {
  explicit BlockStmt(Place at) : Stmt(StmtKind::Block, at) {}
  List<StmtPtr> Statements;
  uint32_t CloseOffset = 0;  // the closing brace: a block's extent, for the editor
};

struct FunctionDecl final : Stmt {
  explicit FunctionDecl(Place at) : Stmt(StmtKind::FunctionDecl, at) {}
  std::string_view Name(std::string_view text) const { return TextAt(text, NameOffset, nameBytes); }
  uint32_t NameOffset = 0;  // where the name is written, for the editor
  uint32_t nameBytes = 0;
  List<Parameter> Params;
  TypeRef ReturnType;
  Ptr<BlockStmt> Body;
};

struct LetStmt final : Stmt {
  explicit LetStmt(Place at) : Stmt(StmtKind::Let, at) {}
  std::string_view Name(std::string_view text) const { return TextAt(text, NameOffset, nameBytes); }
  mutable uint32_t Ref;  // its binding in the checked program
  uint32_t NameOffset = 0;  // where the name is written, for the editor
  uint32_t nameBytes = 0;
  Ptr<const TypeRef> Annotation;  // null when the let has none
  ExprPtr Value;
};

struct IfStmt final : Stmt {
  explicit IfStmt(Place at) : Stmt(StmtKind::If, at) {}
  ExprPtr Condition;
  Ptr<BlockStmt> Then;
  StmtPtr Else;  // an IfStmt, a BlockStmt, or null
};

struct ReturnStmt final : Stmt {
  explicit ReturnStmt(Place at) : Stmt(StmtKind::Return, at) {}
  ExprPtr Value;  // null for a bare return
};

struct ExprStmt final : Stmt {
  explicit ExprStmt(Place at) : Stmt(StmtKind::Expr, at) {}
  ExprPtr Expr;
};

struct IntLiteral final : Expr {
  explicit IntLiteral(Place at) : Expr(ExprKind::IntLiteral, at) {}
  // Digits as written, with a leading "-" when folded: a view of the text,
  // or of a copy when a space stood between the two.
  std::string_view Raw() const {
    const char* p = text.Known();
    if (*p != '-') return {p, At.End - At.Start};
    size_t n = 1;
    while (p[n] >= '0' && p[n] <= '9') n++;
    return {p, n};
  }
  Ptr<const char> text;  // followed by a byte that is no digit
};

struct StringLiteral final : Expr {
  explicit StringLiteral(Place at) : Expr(ExprKind::StringLiteral, at) {}
  // With its escapes replaced: a view of the text, or of a copy.
  std::string_view Value() const { return {value.Known(), valueBytes}; }
  Ptr<const char> value;
  uint32_t valueBytes = 0;
};

struct BoolLiteral final : Expr {
  explicit BoolLiteral(Place at) : Expr(ExprKind::BoolLiteral, at) {}
  bool Value = false;
};

struct NullLiteral final : Expr {
  explicit NullLiteral(Place at) : Expr(ExprKind::NullLiteral, at) {}
};

// A name is the text of its token.
struct IdentExpr final : Expr {
  explicit IdentExpr(Place at) : Expr(ExprKind::Ident, at) {}
  std::string_view Name(std::string_view text) const { return TextAt(text, At); }
  mutable uint32_t Ref;  // its binding
};

struct UnaryExpr final : Expr {
  explicit UnaryExpr(Place at) : Expr(ExprKind::Unary, at) {}
  // Op: Sub or Not
  ExprPtr Operand;
};

struct BinaryExpr final : Expr {
  explicit BinaryExpr(Place at) : Expr(ExprKind::Binary, at) {}
  ExprPtr Left;
  ExprPtr Right;
};

struct CallExpr final : Expr {
  explicit CallExpr(Place at) : Expr(ExprKind::Call, at) {}  // at its name
  std::string_view Name(std::string_view text) const { return TextAt(text, At); }
  mutable uint32_t Ref;  // its target
  List<ExprPtr> Arguments;
};

// The root. Its region holds the text that the tree's names are read from
// and its literals view, and every Span it gives views Filename, so a
// Program is made once on the heap and never moved.
struct Program {
  Program(std::string_view filename, std::string_view source);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The lines and columns of a place of the tree.
  Span Locate(Place at) const;
  // The offset of a line and column (from 1) of the text, or none when the
  // text has no such line; a column past its end is its end.
  std::optional<uint32_t> OffsetOf(uint32_t line, uint32_t column) const;

  TreeRegion Region;
  const std::string Filename;
  const std::string_view Source;  // followed by a NUL, as a std::string's text
  std::vector<uint32_t> LineStarts;  // where each line begins, from 0
  List<StmtPtr>& Statements;  // in the region, as every list is
  // Counted by the parser so that the checker sizes its tables once.
  uint32_t Bindings = 0;  // parameters and lets
  uint32_t Calls = 0;

 private:
  // Made on the first Locate, which may come from several threads.
  mutable std::once_flag marked;
  mutable std::vector<ColumnMark> marks;
};

}  // namespace vesk::syntax
