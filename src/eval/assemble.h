// The assembler: a compiled program's tree to register code.
#pragma once

namespace vesk::eval {

struct Code;

// Gives every function, and the top level, its routine, linked and ready to
// run, and sizes the register files a run reserves.
void Assemble(Code& code);

}  // namespace vesk::eval
