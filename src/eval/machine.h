// Register code for plain functions: those whose every value is a non-null
// Int or Bool and whose calls stay among such functions. Their values need
// no kinds, so they run on a flat array of 64-bit registers, and their calls
// need no native recursion.
#pragma once

#include <cstdint>
#include <vector>

#include "syntax/source.h"

namespace vesk::eval {

struct Code;
struct RegisterCode;

// The instructions that may go straight on to a Call after them, or return
// their value where a Return of it follows, without a dispatch; and the
// branches that may fall through to a Return so.
#define VESK_LEADS(X) X(AddRR) X(AddRK) X(SubRR) X(SubRK) X(MulRR) X(MulRK) X(Move) X(LoadK)
#define VESK_BRANCHES(X)                                                                  \
  X(JLtRR) X(JLtRK) X(JLeRR) X(JLeRK) X(JGtRR) X(JGtRK) X(JGeRR) X(JGeRK) X(JEqRR) X(JEqRK) \
  X(JNeRR) X(JNeRK)
#define VESK_CALL_FORM(op) op##Call,
#define VESK_RETURN_FORM(op) op##Return,

// One instruction. RR forms read registers b and c, RK forms register b and
// the constant k, KR forms k and register c. A jump goes to `to`.
enum class Mop : uint8_t {
  AddRR, AddRK, SubRR, SubRK, SubKR, MulRR, MulRK, DivRR, DivRK, DivKR, ModRR, ModRK, ModKR,
  Neg, Not, Move, LoadK,
  // a = 1 when the comparison holds, else 0
  LtRR, LtRK, LeRR, LeRK, GtRR, GtRK, GeRR, GeRK, EqRR, EqRK, NeRR, NeRK,
  // to `to` when the comparison holds
  JLtRR, JLtRK, JLeRR, JLeRK, JGtRR, JGtRK, JGeRR, JGeRK, JEqRR, JEqRK, JNeRR, JNeRK,
  Jump, JumpIf, JumpIfNot,  // JumpIf(Not) tests register b
  Call,    // runs the routine at `to` in a frame starting at register b; its result goes to a
  Return,  // returns register a
  Exit,    // leaves the machine with what the outermost routine returned
  // Fused forms: the instruction, then the Call or the Return after it.
  VESK_LEADS(VESK_CALL_FORM) VESK_LEADS(VESK_RETURN_FORM) VESK_BRANCHES(VESK_RETURN_FORM)
};

struct Ins {
  const void* go = nullptr;  // where the machine runs op, set by Prepare
  Mop op;
  uint32_t a = 0, b = 0, c = 0;
  int64_t k = 0;
  const Ins* to = nullptr;  // a jump's target; a call's callee, its first instruction
  const syntax::Span* at = nullptr;  // where a fault of this instruction is reported
};

struct RegisterCode {
  std::vector<Ins> code;
  uint32_t regs = 0;     // registers a frame uses, parameters first
  uint32_t reserve = 0;  // registers a run from here may reach at most
};

// Finds the plain functions of code and gives each its routine.
void Assemble(Code& code);

// Makes finished code ready to run: each instruction learns where the
// machine runs it, so that a dispatch is one indirect jump.
void Prepare(RegisterCode& r);

}  // namespace vesk::eval
