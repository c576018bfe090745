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

// Where a Program's nodes live: large chunks handed out in order and freed
// together with the Program. A tree has one node for nearly every token, so
// the memory it touches, not the work per node, is what parsing a large file
// costs; a chunk wastes no bytes on per-node headers.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Every node is aligned for its pointers and 64-bit positions, no more.
  static constexpr size_t align = 8;

  // Sizes the first chunk, before any allocation, for a tree of about this
  // many bytes: one region, and for a large tree huge pages from the start.
  void Reserve(size_t bytes) { reserve = bytes; }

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
  size_t reserve = 0;
};

// Nodes are made only with new (arena) T(...) and have no destructor: the
// arena frees them all at once, so a large tree costs no walk to free.
struct ArenaNode {
  static void* operator new(size_t bytes, Arena& a) { return a.Allocate(bytes); }
  static void operator delete(void*, Arena&) {}
};

// A node's pointer to another node of the same tree; it owns nothing.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  explicit Ptr(T* p) : p(p) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U> o) : p(o.get()) {}

  T* get() const { return p; }
  T* operator->() const { return p; }
  T& operator*() const { return *p; }
  explicit operator bool() const { return p != nullptr; }

 private:
  T* p = nullptr;
};

// A list of a node's children, in the arena at its final size.
template <class T>
class List {
 public:
  List() = default;
  List(const T* items, size_t count) : items(items), count(uint32_t(count)) {}

  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T& operator[](size_t i) const { return items[i]; }

 private:
  const T* items = nullptr;
  uint32_t count = 0;
};

// What the checker decided about a node is written into it once, by Check,
// before the tree is shared; the compiler and queries by position read it.
// The fields fill padding, so they cost a tree no memory, and are left
// unset by the parser, so they cost it no time.
struct Stmt : StmtBase, ArenaNode {
  const StmtKind Kind;
  mutable uint32_t Ref;  // a let: its binding in the checked program

 protected:
  Stmt(StmtKind k, Place at) : Kind(k) { At = at; }
};

// An expression's TypeCode until the checker reaches it, which it may never
// do past a fault; no type packs to it.
inline constexpr uint16_t Unchecked = 0xFFFF;

struct Expr : ExprBase, ArenaNode {
  const ExprKind Kind;
  // A Unary or Binary node's operator, here in what would be padding.
  syntax::Op Op;
  mutable uint16_t TypeCode;  // its type after narrowing, packed (check::Pack)
  mutable uint32_t Ref;       // a name: its binding; a call: its target

 protected:
  Expr(ExprKind k, Place at) : Kind(k), TypeCode(Unchecked) { At = at; }
};

using StmtPtr = Ptr<Stmt>;
using ExprPtr = Ptr<Expr>;

// Names and literals view the text the Program owns.
struct TypeRef {
  std::string_view Name;
  bool Nullable = false;
  Place Span;  // the name, not the "?"
};

struct Parameter {
  std::string_view Name;
  TypeRef Type;
  Place Span;
};

struct BlockStmt final : Stmt {
  explicit BlockStmt(Place at) : Stmt(StmtKind::Block, at) {}
  List<StmtPtr> Statements;
  uint32_t CloseOffset = 0;  // the closing brace: a block's extent, for the editor
};

struct FunctionDecl final : Stmt {
  explicit FunctionDecl(Place at) : Stmt(StmtKind::FunctionDecl, at) {}
  std::string_view Name;
  uint32_t NameOffset = 0;  // where the name is written, for the editor
  List<Parameter> Params;
  TypeRef ReturnType;
  Ptr<BlockStmt> Body;
};

struct LetStmt final : Stmt {
  explicit LetStmt(Place at) : Stmt(StmtKind::Let, at) {}
  std::string_view Name;
  uint32_t NameOffset = 0;  // where the name is written, for the editor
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
  std::string_view Raw;  // digits as written, with a leading "-" when folded
};

struct StringLiteral final : Expr {
  explicit StringLiteral(Place at) : Expr(ExprKind::StringLiteral, at) {}
  std::string_view Value;  // with its escapes replaced
};

struct BoolLiteral final : Expr {
  explicit BoolLiteral(Place at) : Expr(ExprKind::BoolLiteral, at) {}
  bool Value = false;
};

struct NullLiteral final : Expr {
  explicit NullLiteral(Place at) : Expr(ExprKind::NullLiteral, at) {}
};

struct IdentExpr final : Expr {
  explicit IdentExpr(Place at) : Expr(ExprKind::Ident, at) {}
  std::string_view Name;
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
  explicit CallExpr(Place at) : Expr(ExprKind::Call, at) {}
  std::string_view Name;
  List<ExprPtr> Arguments;
};

// The root. It owns the text that the tree's names view, and every Span it
// gives views Filename, so a Program is made once on the heap and never moved.
struct Program {
  Program(std::string_view filename, std::string source)
      : Filename(filename), Source(std::move(source)) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The lines and columns of a place of the tree.
  Span Locate(Place at) const;
  // The offset of a line and column (from 1) of the text, or none when the
  // text has no such line; a column past its end is its end.
  std::optional<uint32_t> OffsetOf(uint32_t line, uint32_t column) const;

  Arena NodeArena;
  const std::string Filename;
  const std::string Source;
  std::vector<uint32_t> LineStarts;  // where each line begins, from 0
  List<StmtPtr> Statements;
  // Counted by the parser so that the checker sizes its tables once.
  uint32_t Bindings = 0;  // parameters and lets
  uint32_t Calls = 0;

 private:
  // Made on the first Locate, which may come from several threads.
  mutable std::once_flag marked;
  mutable std::vector<ColumnMark> marks;
};

}  // namespace vesk::syntax
