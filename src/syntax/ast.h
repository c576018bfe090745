// The syntax tree: plain records that the parser builds and everyone else reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/source.h"

namespace vesk::syntax {

struct NodeBase {
  Span At;
  const Span& Location() const { return At; }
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

// Nodes are made only with new (arena) T(...). Deleting one, as the owning
// pointers do, runs its destructor and leaves the memory to the arena.
struct ArenaNode {
  static void* operator new(size_t bytes, Arena& a) { return a.Allocate(bytes); }
  static void operator delete(void*) {}
  static void operator delete(void*, Arena&) {}
};

// What the checker decided about a node is written into it once, by Check,
// before the tree is shared; the compiler and queries by position read it.
// The fields fill padding, so they cost a tree no memory, and are left
// unset by the parser, so they cost it no time.
struct Stmt : StmtBase, ArenaNode {
  const StmtKind Kind;
  mutable uint32_t Ref;  // a let: its binding in the checked program
  virtual ~Stmt() = default;

 protected:
  Stmt(StmtKind k, const Span& at) : Kind(k) { At = at; }
};

struct Expr : ExprBase, ArenaNode {
  const ExprKind Kind;
  mutable uint16_t TypeCode;  // its type after narrowing, packed (check::Pack)
  mutable uint32_t Ref;       // a name: its binding; a call: its target
  virtual ~Expr() = default;

 protected:
  Expr(ExprKind k, const Span& at) : Kind(k) { At = at; }
};

using StmtPtr = std::unique_ptr<Stmt>;
using ExprPtr = std::unique_ptr<Expr>;

struct TypeRef {
  std::string Name;
  bool Nullable = false;
  syntax::Span Span;  // the name, not the "?"
};

struct Parameter {
  std::string Name;
  TypeRef Type;
  syntax::Span Span;
};

struct BlockStmt final : Stmt {
  explicit BlockStmt(const Span& at) : Stmt(StmtKind::Block, at) {}
  std::vector<StmtPtr> Statements;
  uint32_t CloseOffset = 0;  // the closing brace: a block's extent, for the editor
};

struct FunctionDecl final : Stmt {
  explicit FunctionDecl(const Span& at) : Stmt(StmtKind::FunctionDecl, at) {}
  std::string Name;
  uint32_t NameOffset = 0;  // where the name is written, for the editor
  std::vector<Parameter> Params;
  TypeRef ReturnType;
  std::unique_ptr<BlockStmt> Body;
};

struct LetStmt final : Stmt {
  explicit LetStmt(const Span& at) : Stmt(StmtKind::Let, at) {}
  std::string Name;
  uint32_t NameOffset = 0;  // where the name is written, for the editor
  std::optional<TypeRef> Annotation;
  ExprPtr Value;
};

struct IfStmt final : Stmt {
  explicit IfStmt(const Span& at) : Stmt(StmtKind::If, at) {}
  ExprPtr Condition;
  std::unique_ptr<BlockStmt> Then;
  StmtPtr Else;  // an IfStmt, a BlockStmt, or null
};

struct ReturnStmt final : Stmt {
  explicit ReturnStmt(const Span& at) : Stmt(StmtKind::Return, at) {}
  ExprPtr Value;  // null for a bare return
};

struct ExprStmt final : Stmt {
  explicit ExprStmt(const Span& at) : Stmt(StmtKind::Expr, at) {}
  ExprPtr Expr;
};

struct IntLiteral final : Expr {
  explicit IntLiteral(const Span& at) : Expr(ExprKind::IntLiteral, at) {}
  std::string Raw;  // digits as written, with a leading "-" when folded
};

struct StringLiteral final : Expr {
  explicit StringLiteral(const Span& at) : Expr(ExprKind::StringLiteral, at) {}
  std::string Value;
};

struct BoolLiteral final : Expr {
  explicit BoolLiteral(const Span& at) : Expr(ExprKind::BoolLiteral, at) {}
  bool Value = false;
};

struct NullLiteral final : Expr {
  explicit NullLiteral(const Span& at) : Expr(ExprKind::NullLiteral, at) {}
};

struct IdentExpr final : Expr {
  explicit IdentExpr(const Span& at) : Expr(ExprKind::Ident, at) {}
  std::string Name;
};

struct UnaryExpr final : Expr {
  explicit UnaryExpr(const Span& at) : Expr(ExprKind::Unary, at) {}
  syntax::Op Op;  // Sub or Not
  ExprPtr Operand;
};

struct BinaryExpr final : Expr {
  explicit BinaryExpr(const Span& at) : Expr(ExprKind::Binary, at) {}
  syntax::Op Op;
  ExprPtr Left;
  ExprPtr Right;
};

struct CallExpr final : Expr {
  explicit CallExpr(const Span& at) : Expr(ExprKind::Call, at) {}
  std::string Name;
  std::vector<ExprPtr> Arguments;
};

// The root. Every span in the tree views Filename, so a Program is made once
// on the heap and never moved.
struct Program {
  explicit Program(std::string_view filename) : Filename(filename) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Arena NodeArena;  // before Statements, so that it outlives every node
  const std::string Filename;
  std::vector<StmtPtr> Statements;
};

}  // namespace vesk::syntax
