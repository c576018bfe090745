// The compiled form of a checked program: the tree of typed nodes the
// compiler makes, and the register code the assembler makes of it, built
// once and then shared read-only by every interpreter that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/builtins.h"
#include "check/checker.h"
#include "eval/instructions.h"
#include "eval/value.h"
#include "syntax/ast.h"

namespace vesk::eval {

// The kinds of the tree's nodes (the machine's instructions are Mops).
enum class NodeKind : uint8_t {
  // Int-valued expressions.
  IntConst, Neg, Add, Sub, Mul, Div, Mod,
  // Bool-valued expressions.
  BoolConst, Not, And, Or, Lt, Le, Gt, Ge, EqInt, NeInt, EqBool, NeBool, EqStr, NeStr, Eq, Ne,
  // Expressions of any type.
  NullConst, StrConst, Local, Coalesce, Concat, Call, CallBuiltin,
  // Statements.
  Let, Eval, If, Return, ReturnVoid, Block,
};

// Where an expression's value lives: in an r register as a plain integer or
// truth value where its type is a non-null Int or Bool, else as a Value.
enum class Class : uint8_t { Any, Int, Bool };

struct Function;

// A node of the compiled tree, the assembler's input: the checked tree with
// every name resolved to a slot and every operator to its typed form.
struct Node {
  NodeKind kind;
  Class cls = Class::Any;
  check::Builtin builtin = check::Builtin::Print;
  uint32_t slot = 0;   // Local, Let
  uint32_t count = 0;  // entries of list
  Class slotCls = Class::Any;  // Let, Local: by the binding's declared type
  int64_t imm = 0;    // constants
  const Node* a = nullptr;
  const Node* b = nullptr;
  const Node* c = nullptr;
  const Node* const* list = nullptr;  // a block's statements, a call's arguments
  const Function* fn = nullptr;
  StringObject* str = nullptr;        // StrConst; immortal
  syntax::Place at;                   // where faults of this node are reported
};

// A function's or the top level's code. A parameter or let lives in the
// register of its slot's number, in the file of its declared type.
struct RegisterCode {
  std::vector<Ins> code;
  uint32_t regs = 0;   // r registers a frame uses
  uint32_t vregs = 0;  // v registers a frame uses
  // Of each file, the registers a frame and its callees' frames reach.
  uint32_t reach = 0, vreach = 0;
};

struct Function {
  const syntax::FunctionDecl* decl = nullptr;
  std::string_view name;  // its name in the program's text
  uint32_t params = 0;
  uint32_t slots = 0;  // parameters and every let of the body, reused across sibling blocks
  // Only Int and Bool values, calling only its own kind: it uses no v
  // registers, and its calls and returns leave them alone.
  bool plain = false;
  Class result = Class::Any;
  bool returnsVoid = false;
  std::vector<Class> paramCls;
  const Node* body = nullptr;  // null but while it is assembled, unless the tree is kept
  const RegisterCode* routine = nullptr;
};

struct Code {
  std::shared_ptr<const check::Model> program;
  // The nodes and lists of the compiled tree, the assembler's input: made a
  // function at a time and let go, unless the tree is asked to be kept.
  std::unique_ptr<syntax::Arena> tree;
  std::deque<Function> functions;
  // The functions' routines in their order, then the top level's.
  std::deque<RegisterCode> registerCodes;
  const RegisterCode* topRoutine = nullptr;
  // Registers of each file a run may reach at most: the top level and 256
  // calls, each frame starting within its caller's reach.
  size_t reserveR = 0, reserveV = 0;
  size_t reachV = 0;  // v registers one frame and its pending calls' arguments reach
  std::unordered_map<std::string_view, const Function*> byName;
  // The top-level statements, function declarations left out; null as body is.
  const Node* top = nullptr;
  uint32_t topSlots = 0;
  std::vector<StringObject*> constants;

  ~Code() {
    for (StringObject* s : constants) std::free(s);
  }
};

}  // namespace vesk::eval
