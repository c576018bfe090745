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

// One instruction. RR forms read registers b and c, RK forms register b and
// the constant k, KR forms k and register c. A jump moves by a instructions, as a signed offset.
enum class Mop : uint8_t {
  AddRR, AddRK, SubRR, SubRK, SubKR, MulRR, MulRK, DivRR, DivRK, DivKR, ModRR, ModRK, ModKR,
  Neg, Not, Move, LoadK,
  // a = 1 when the comparison holds, else 0
  LtRR, LtRK, LeRR, LeRK, GtRR, GtRK, GeRR, GeRK, EqRR, EqRK, NeRR, NeRK,
  // to a when the comparison holds
  JLtRR, JLtRK, JLeRR, JLeRK, JGtRR, JGtRK, JGeRR, JGeRK, JEqRR, JEqRK, JNeRR, JNeRK,
  Jump, JumpIf, JumpIfNot,  // JumpIf(Not) tests register b
  Call,    // runs fn in a frame starting at register b; its result goes to a
  Return,  // returns register a
};

struct Ins {
  Mop op;
  uint32_t a = 0, b = 0, c = 0;
  int64_t k = 0;
  const RegisterCode* fn = nullptr;
  const syntax::Span* at = nullptr;  // where a fault of this instruction is reported
};

struct RegisterCode {
  std::vector<Ins> code;
  uint32_t regs = 0;  // registers a frame uses, parameters first
};

// Finds the plain functions of code and gives each its routine.
void Assemble(Code& code);

}  // namespace vesk::eval
