// Register code, which every function and the top level run as: the
// instruction table, the instructions, and a routine's code. Calls need no
// native recursion: frames live in the machine's own register files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "syntax/source.h"

namespace vesk::eval {

struct Code;
struct RegisterCode;
struct Function;
class Value;

// The instruction set, one row per instruction:
//   name, what it does, operand form, kind of its result, fusion.
// A frame has two files of registers: r, 64-bit integers and truth values
// (non-null Int and Bool), and v, Values (everything else). Forms name their
// operands a, b, c in order: R an r register, V a v register, K the constant
// k; A is a alone. RR reads registers b and c into a, RK b and k, KR k and c.
// DivRK and ModRK never have k 0 or -1: those divisors go in a register.
// A J form also goes to `to`. A call runs the routine at `to` in a frame at
// r register b (and, for CallV, at v register c), its result going to a.
// Fusion: a Lead has forms that go straight on to the Call after it, or
// return their value at once where a Return of it follows, without a
// dispatch; a Branch has a form that falls through to the Return after it.
// A lead's CallBase form is for a callee that opens with `if p < k { return
// p; }` on the parameter the lead computes: below k (kept in the Call's k)
// it is the result at once, with no frame; else the callee starts past that
// test.
// Everything else about instructions (the enum, the machine's labels, the
// names, the assembler's choice of instruction) is generated from here.
#define VESK_INSTRUCTIONS(X)                  \
  X(AddRR, Add, RR, Int, Lead)                \
  X(AddRK, Add, RK, Int, Lead)                \
  X(SubRR, Sub, RR, Int, Lead)                \
  X(SubRK, Sub, RK, Int, Lead)                \
  X(SubKR, Sub, KR, Int, None)                \
  X(MulRR, Mul, RR, Int, Lead)                \
  X(MulRK, Mul, RK, Int, Lead)                \
  X(DivRR, Div, RR, Int, Lead)                \
  X(DivRK, Div, RK, Int, Lead)                \
  X(DivKR, Div, KR, Int, None)                \
  X(ModRR, Mod, RR, Int, Lead)                \
  X(ModRK, Mod, RK, Int, Lead)                \
  X(ModKR, Mod, KR, Int, None)                \
  X(Neg, Neg, R, Int, None)                   \
  X(Not, Not, R, Bool, None)                  \
  X(Move, Move, R, Same, Lead)                \
  X(LoadK, Load, K, Same, Lead)               \
  X(LtRR, Lt, RR, Bool, None)                 \
  X(LtRK, Lt, RK, Bool, None)                 \
  X(LeRR, Le, RR, Bool, None)                 \
  X(LeRK, Le, RK, Bool, None)                 \
  X(GtRR, Gt, RR, Bool, None)                 \
  X(GtRK, Gt, RK, Bool, None)                 \
  X(GeRR, Ge, RR, Bool, None)                 \
  X(GeRK, Ge, RK, Bool, None)                 \
  X(EqRR, Eq, RR, Bool, None)                 \
  X(EqRK, Eq, RK, Bool, None)                 \
  X(NeRR, Ne, RR, Bool, None)                 \
  X(NeRK, Ne, RK, Bool, None)                 \
  X(JLtRR, Lt, JRR, None, Branch)             \
  X(JLtRK, Lt, JRK, None, Branch)             \
  X(JLeRR, Le, JRR, None, Branch)             \
  X(JLeRK, Le, JRK, None, Branch)             \
  X(JGtRR, Gt, JRR, None, Branch)             \
  X(JGtRK, Gt, JRK, None, Branch)             \
  X(JGeRR, Ge, JRR, None, Branch)             \
  X(JGeRK, Ge, JRK, None, Branch)             \
  X(JEqRR, Eq, JRR, None, Branch)             \
  X(JEqRK, Eq, JRK, None, Branch)             \
  X(JNeRR, Ne, JRR, None, Branch)             \
  X(JNeRK, Ne, JRK, None, Branch)             \
  X(Jump, Jump, J, None, None)                \
  X(JumpIf, Truth, JR, None, None)            \
  X(JumpIfNot, Falsity, JR, None, None)       \
  X(MoveV, Move, VV, Value, None)             \
  X(LoadS, Load, VS, Value, None)             \
  X(LoadNull, LoadNull, V, Value, None)       \
  X(LoadVoid, LoadVoid, V, Value, None)       \
  X(BoxInt, BoxInt, VR, Value, None)          \
  X(BoxBool, BoxBool, VR, Value, None)        \
  X(UnboxInt, UnboxInt, RV, Int, None)        \
  X(UnboxBool, UnboxBool, RV, Bool, None)     \
  X(Concat, Concat, VVV, Value, None)         \
  X(Append, Append, VVV, Value, None)         \
  X(EqV, Eq, RVV, Bool, None)                 \
  X(NeV, Ne, RVV, Bool, None)                 \
  X(JNull, Null, JV, None, None)              \
  X(JNotNull, NotNull, JV, None, None)        \
  X(JEqV, Eq, JVV, None, None)                \
  X(JNeV, Ne, JVV, None, None)                \
  X(JEqVS, Eq, JVS, None, None)               \
  X(JNeVS, Ne, JVS, None, None)               \
  X(Builtin, Builtin, Builtin, Value, None)   \
  X(Call, Call, Call, Same, None)             \
  X(CallV, CallV, CallV, Same, None)          \
  X(Return, Return, A, None, None)            \
  X(ReturnI, ReturnI, A, None, None)          \
  X(ReturnV, ReturnV, V, None, None)          \
  X(Exit, Exit, Nothing, None, None)

// Each row's own instruction, then its fused forms.
#define VESK_FUSED_None(name)
#define VESK_FUSED_Lead(name) name##Call, name##CallBase, name##Return,
#define VESK_FUSED_Branch(name) name##Return,
#define VESK_ENUM_ROW(name, does, form, result, fuse) name, VESK_FUSED_##fuse(name)

enum class Mop : uint8_t { VESK_INSTRUCTIONS(VESK_ENUM_ROW) };

// What an instruction computes: the operator, or the control it passes.
enum class Does : uint8_t {
  Add, Sub, Mul, Div, Mod, Neg, Not, Move, Load, Lt, Le, Gt, Ge, Eq, Ne, Jump, Truth, Falsity,
  LoadNull, LoadVoid, BoxInt, BoxBool, UnboxInt, UnboxBool, Concat, Append, Null, NotNull,
  Builtin, Call, CallV, Return, ReturnI, ReturnV, Exit,
};
// VS: a v register and a string constant, k holding its object; JVS
// compares register b with such a constant. Builtin:
// the builtin k on c v registers from b, its result to v register a.
enum class Form : uint8_t {
  RR, RK, KR, R, K, A, JRR, JRK, J, JR, VV, VS, V, VR, RV, VVV, RVV, JV, JVV, JVS, Builtin, Call, CallV,
  Nothing,
};
// Same: the kind of what it copies, loads or calls.
enum class Result : uint8_t { None, Int, Bool, Value, Same };
// Lead and Branch are rows that fuse; the Into kinds are the fused forms
// themselves.
enum class Fuse : uint8_t { None, Lead, Branch, IntoCall, IntoCallBase, IntoReturn };

struct MopInfo {
  char name[16];  // held in place, so that the table needs no relocation at start-up
  Mop base;  // the row a fused form comes from; the instruction itself otherwise
  Does does;
  Form form;
  Result result;
  Fuse fuse;
};

#define VESK_INFO_None(name, does, form, result)
#define VESK_INFO_Lead(name, does, form, result)                                  \
  {#name "Call", Mop::name, Does::does, Form::form, Result::result, Fuse::IntoCall},         \
      {#name "CallBase", Mop::name, Does::does, Form::form, Result::result, Fuse::IntoCallBase}, \
      {#name "Return", Mop::name, Does::does, Form::form, Result::result, Fuse::IntoReturn},
#define VESK_INFO_Branch(name, does, form, result) \
  {#name "Return", Mop::name, Does::does, Form::form, Result::result, Fuse::IntoReturn},
#define VESK_INFO_ROW(name, does, form, result, fuse)                      \
  {#name, Mop::name, Does::does, Form::form, Result::result, Fuse::fuse}, \
      VESK_INFO_##fuse(name, does, form, result)

inline constexpr MopInfo mops[] = {VESK_INSTRUCTIONS(VESK_INFO_ROW)};

static_assert(std::size(mops) == size_t(Mop::Exit) + 1);

constexpr const MopInfo& Info(Mop op) { return mops[size_t(op)]; }

// The instruction that does `does` in `form`, or nothing.
constexpr std::optional<Mop> Find(Does does, Form form) {
  for (size_t i = 0; i < std::size(mops); i++) {
    const MopInfo& m = mops[i];
    if (m.does == does && m.form == form && m.base == Mop(i)) return Mop(i);
  }
  return std::nullopt;
}

// op's fused form of kind `into`, or nothing when it has none.
constexpr std::optional<Mop> Fused(Mop op, Fuse into) {
  for (size_t i = 0; i < std::size(mops); i++) {
    if (mops[i].base == op && mops[i].fuse == into) return Mop(i);
  }
  return std::nullopt;
}

// Whether op holds a jump target in `to`.
constexpr bool Jumps(Mop op) {
  Form f = Info(op).form;
  return f == Form::JRR || f == Form::JRK || f == Form::J || f == Form::JR || f == Form::JV ||
         f == Form::JVV || f == Form::JVS;
}

// One instruction; its operands as its form says.
struct Ins {
  const void* go = nullptr;  // where the machine runs op, set by Prepare
  Mop op;
  uint32_t a = 0, b = 0, c = 0;
  int64_t k = 0;
  const Ins* to = nullptr;  // a jump's target; a call's callee, its first instruction
  const syntax::Span* at = nullptr;  // where a fault of this instruction is reported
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

// Gives every function, and the top level, its routine.
void Assemble(Code& code);

// Makes finished code ready to run: each instruction learns where the
// machine runs it, so that a dispatch is one indirect jump.
void Prepare(RegisterCode& r);

}  // namespace vesk::eval
