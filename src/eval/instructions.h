// The instruction set of the register machine: one row per instruction, and
// everything generated from the rows (the enum, the names, the table the
// assembler searches) with the instruction record itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "syntax/source.h"

namespace vesk::eval {

// One row per instruction: name, what it does, operand form, kind of its
// result, fusion; then what it does in register algebra.
// A frame has two files of registers: R, 64-bit integers and truth values
// (non-null Int and Bool), and V, Values (everything else). Forms name their
// operands a, b, c in order: R an r register, V a v register, K the constant
// k; A is a alone. RR reads registers b and c into a, RK b and k, KR k and c.
// DivRK and ModRK never have k 0 or -1: those divisors go in a register.
// A J form also goes to `to`. A call runs the routine at `to` in a frame at
// r register b (and, for CallV, at v register c), its result going to a.
// Fusion: a Lead has forms that go straight on to the Call after it
// (NameCall), or return their value at once where a Return of it follows
// (NameReturn), without a dispatch; a Branch has a form that falls through
// to the Return after it. A lead's CallBase form is for a callee that opens
// with `if p < k { return p; }` on the parameter the lead computes: below k
// (kept in the Call's k) it is the result at once, with no frame; else the
// callee starts past that test.
// The machine's labels are generated from here too, in machine.cpp.
#define VESK_INSTRUCTIONS(X) \
  X(AddRR, Add, RR, Int, Lead)           /* R[A] := R[B] + R[C] */                                        \
  X(AddRK, Add, RK, Int, Lead)           /* R[A] := R[B] + K */                                           \
  X(SubRR, Sub, RR, Int, Lead)           /* R[A] := R[B] - R[C] */                                        \
  X(SubRK, Sub, RK, Int, Lead)           /* R[A] := R[B] - K */                                           \
  X(SubKR, Sub, KR, Int, None)           /* R[A] := K - R[C] */                                           \
  X(MulRR, Mul, RR, Int, Lead)           /* R[A] := R[B] * R[C] */                                        \
  X(MulRK, Mul, RK, Int, Lead)           /* R[A] := R[B] * K */                                           \
  X(DivRR, Div, RR, Int, Lead)           /* R[A] := R[B] / R[C] */                                        \
  X(DivRK, Div, RK, Int, Lead)           /* R[A] := R[B] / K, K neither 0 nor -1 */                       \
  X(DivKR, Div, KR, Int, None)           /* R[A] := K / R[C] */                                           \
  X(ModRR, Mod, RR, Int, Lead)           /* R[A] := R[B] % R[C] */                                        \
  X(ModRK, Mod, RK, Int, Lead)           /* R[A] := R[B] % K, K neither 0 nor -1 */                       \
  X(ModKR, Mod, KR, Int, None)           /* R[A] := K % R[C] */                                           \
  X(Neg, Neg, R, Int, None)              /* R[A] := -R[B] */                                              \
  X(Not, Not, R, Bool, None)             /* R[A] := !R[B] */                                              \
  X(Move, Move, R, Same, Lead)           /* R[A] := R[B] */                                               \
  X(LoadK, Load, K, Same, Lead)          /* R[A] := K */                                                  \
  X(LtRR, Lt, RR, Bool, None)            /* R[A] := R[B] < R[C] */                                        \
  X(LtRK, Lt, RK, Bool, None)            /* R[A] := R[B] < K */                                           \
  X(LeRR, Le, RR, Bool, None)            /* R[A] := R[B] <= R[C] */                                       \
  X(LeRK, Le, RK, Bool, None)            /* R[A] := R[B] <= K */                                          \
  X(GtRR, Gt, RR, Bool, None)            /* R[A] := R[B] > R[C] */                                        \
  X(GtRK, Gt, RK, Bool, None)            /* R[A] := R[B] > K */                                           \
  X(GeRR, Ge, RR, Bool, None)            /* R[A] := R[B] >= R[C] */                                       \
  X(GeRK, Ge, RK, Bool, None)            /* R[A] := R[B] >= K */                                          \
  X(EqRR, Eq, RR, Bool, None)            /* R[A] := R[B] == R[C] */                                       \
  X(EqRK, Eq, RK, Bool, None)            /* R[A] := R[B] == K */                                          \
  X(NeRR, Ne, RR, Bool, None)            /* R[A] := R[B] != R[C] */                                       \
  X(NeRK, Ne, RK, Bool, None)            /* R[A] := R[B] != K */                                          \
  X(JLtRR, Lt, JRR, None, Branch)        /* if R[B] < R[C] goto to */                                     \
  X(JLtRK, Lt, JRK, None, Branch)        /* if R[B] < K goto to */                                        \
  X(JLeRR, Le, JRR, None, Branch)        /* if R[B] <= R[C] goto to */                                    \
  X(JLeRK, Le, JRK, None, Branch)        /* if R[B] <= K goto to */                                       \
  X(JGtRR, Gt, JRR, None, Branch)        /* if R[B] > R[C] goto to */                                     \
  X(JGtRK, Gt, JRK, None, Branch)        /* if R[B] > K goto to */                                        \
  X(JGeRR, Ge, JRR, None, Branch)        /* if R[B] >= R[C] goto to */                                    \
  X(JGeRK, Ge, JRK, None, Branch)        /* if R[B] >= K goto to */                                       \
  X(JEqRR, Eq, JRR, None, Branch)        /* if R[B] == R[C] goto to */                                    \
  X(JEqRK, Eq, JRK, None, Branch)        /* if R[B] == K goto to */                                       \
  X(JNeRR, Ne, JRR, None, Branch)        /* if R[B] != R[C] goto to */                                    \
  X(JNeRK, Ne, JRK, None, Branch)        /* if R[B] != K goto to */                                       \
  X(JDivRR, Divides, JRR, None, Branch)  /* if R[B] % R[C] == 0 goto to */                                \
  X(JDivRK, Divides, JRK, None, Branch)  /* if R[B] % K == 0 goto to, K neither 0 nor -1 */               \
  X(JNDivRR, NotDivides, JRR, None, Branch) /* if R[B] % R[C] != 0 goto to */                             \
  X(JNDivRK, NotDivides, JRK, None, Branch) /* if R[B] % K != 0 goto to, K neither 0 nor -1 */            \
  X(Jump, Jump, J, None, None)           /* goto to */                                                    \
  X(JumpIf, Truth, JR, None, None)       /* if R[B] goto to */                                            \
  X(JumpIfNot, Falsity, JR, None, None)  /* if !R[B] goto to */                                           \
  X(MoveV, Move, VV, Value, None)        /* V[A] := V[B] */                                               \
  X(LoadS, Load, VS, Value, None)        /* V[A] := the string constant K */                              \
  X(LoadNull, LoadNull, V, Value, None)  /* V[A] := null */                                               \
  X(LoadVoid, LoadVoid, V, Value, None)  /* V[A] := Void */                                               \
  X(BoxInt, BoxInt, VR, Value, None)     /* V[A] := Int(R[B]) */                                          \
  X(BoxBool, BoxBool, VR, Value, None)   /* V[A] := Bool(R[B]) */                                         \
  X(UnboxInt, UnboxInt, RV, Int, None)   /* R[A] := V[B], an Int */                                       \
  X(UnboxBool, UnboxBool, RV, Bool, None) /* R[A] := V[B], a Bool */                                      \
  X(Concat, Concat, VVV, Value, None)    /* V[A] := V[B] + V[C], V[B] kept */                             \
  X(Append, Append, VVV, Value, None)    /* V[A] := V[B] + V[C], V[B] taken and grown in place */         \
  X(EqV, Eq, RVV, Bool, None)            /* R[A] := V[B] == V[C] */                                       \
  X(NeV, Ne, RVV, Bool, None)            /* R[A] := V[B] != V[C] */                                       \
  X(JNull, Null, JV, None, None)         /* if V[B] is null goto to */                                    \
  X(JNotNull, NotNull, JV, None, None)   /* if V[B] is not null goto to */                                \
  X(JEqV, Eq, JVV, None, None)           /* if V[B] == V[C] goto to */                                    \
  X(JNeV, Ne, JVV, None, None)           /* if V[B] != V[C] goto to */                                    \
  X(JEqVS, Eq, JVS, None, None)          /* if V[B] == the string constant K goto to */                   \
  X(JNeVS, Ne, JVS, None, None)          /* if V[B] != the string constant K goto to */                   \
  X(Builtin, Builtin, Builtin, Value, None) /* V[A] := builtin K(V[B] .. V[B+C-1]), then those emptied */ \
  X(Call, Call, Call, Same, None)        /* R[A] or V[A] := to(frame at R[B]) */                          \
  X(CallV, CallV, CallV, Same, None)     /* R[A] or V[A] := to(frames at R[B] and V[C]) */                \
  X(Enter, Enter, A, None, None)         /* R[A] := the calls the depth limit has room for */             \
  X(Again, Again, Again, None, None)     /* R[A] -= 1; run this routine again on R[0..] */                \
  X(Return, Return, A, None, None)       /* return R[A] from a plain routine */                           \
  X(ReturnI, ReturnI, A, None, None)     /* return R[A], emptying C v registers */                        \
  X(ReturnV, ReturnV, V, None, None)     /* return V[A], emptying C v registers */                        \
  X(Exit, Exit, Nothing, None, None)     /* leave the machine */

// Each row's own instruction, then its fused forms.
#define VESK_FUSED_None(name)
#define VESK_FUSED_Lead(name) name##Call, name##CallBase, name##Return,
#define VESK_FUSED_Branch(name) name##Return,
#define VESK_ENUM_ROW(name, does, form, result, fuse) name, VESK_FUSED_##fuse(name)

enum class Mop : uint8_t { VESK_INSTRUCTIONS(VESK_ENUM_ROW) };

#undef VESK_FUSED_None
#undef VESK_FUSED_Lead
#undef VESK_FUSED_Branch
#undef VESK_ENUM_ROW

// What an instruction computes: the operator, or the control it passes.
enum class Does : uint8_t {
  Add, Sub, Mul, Div, Mod, Neg, Not, Move, Load, Lt, Le, Gt, Ge, Eq, Ne, Divides, NotDivides,
  Jump, Truth, Falsity,
  LoadNull, LoadVoid, BoxInt, BoxBool, UnboxInt, UnboxBool, Concat, Append, Null, NotNull,
  Builtin, Call, CallV, Enter, Again, Return, ReturnI, ReturnV, Exit,
};
// VS: a v register and a string constant, k holding its object; JVS
// compares register b with such a constant. Builtin:
// the builtin k on c v registers from b, its result to v register a.
// Again: a call in tail position of a routine that calls nothing else, to
// itself, its arguments already in its parameters' registers: it runs the
// routine again in the same frame from `to`, past the opening Enter that
// gives r register a the calls the depth limit has room for. It counts as a
// call against that room, as no other call can look at the depth meanwhile;
// the routine's return goes straight back to its caller.
enum class Form : uint8_t {
  RR, RK, KR, R, K, A, JRR, JRK, J, JR, VV, VS, V, VR, RV, VVV, RVV, JV, JVV, JVS, Builtin, Call, CallV,
  Again, Nothing,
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

#undef VESK_INFO_None
#undef VESK_INFO_Lead
#undef VESK_INFO_Branch
#undef VESK_INFO_ROW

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
  bool placed = false;  // whether at is its place: the few a routine adds have none
  uint32_t a = 0, b = 0, c = 0;
  int64_t k = 0;
  const Ins* to = nullptr;  // a jump's target; a call's callee, its first instruction
  syntax::Place at{};  // where a fault of this instruction is reported
};

}  // namespace vesk::eval
