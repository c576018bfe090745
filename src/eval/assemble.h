// The assembler: a compiled program's tree to register code.
#pragma once

namespace vesk::eval {

struct Code;
struct Function;

// Makes the compiled tree of one function, or of the top level, as the
// assembler comes to it, and lets it go after, so that a large program's
// tree is never whole.
class Trees {
 public:
  // f's body, or with null the top level's. A sketch serves only to learn
  // whether f is plain: its string constants are not made.
  virtual void Grow(Function* f, bool sketch) = 0;
  // Lets the tree grown last go.
  virtual void Fell() = 0;

 protected:
  ~Trees() = default;
};

// Gives every function, and the top level, its routine, linked and ready to
// run, and sizes the register files a run reserves.
void Assemble(Code& code, Trees& trees);

}  // namespace vesk::eval
