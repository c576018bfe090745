// The assembler's passes around the lowering: which functions stay plain and
// which run themselves again, fusing instructions with the call or return
// after them, answering a callee's base case at its call sites, and the
// deepest chain of calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "eval/instructions.h"
#include "eval/program.h"

namespace vesk::eval {

// A call to link to its callee once every routine's code is final.
struct Link {
  RegisterCode* in;
  size_t at;
  const RegisterCode* callee;
};

// What a function's body says of whether it can be plain: whether it needs
// no more than plain ones do (no Value, no builtin), its calls aside, and
// the functions it calls, which must be plain too.
struct Plainness {
  bool alone = false;
  std::vector<const Function*> callees;
};
Plainness plainness(const Function& f);

// Drops the functions taken for plain whose bodies need more than plain ones
// (a Value, a builtin, a call of a function that is not plain), until none
// does; by[i] is the plainness of functions[i], where that was taken for plain.
void settle(std::deque<Function>& functions, const std::vector<Plainness>& by);

// Counts the registers of the lets in s into r, in the files of their types.
void bindings(const Node* s, RegisterCode& r);

// Whether f's only calls are `return f(...)`, with arguments that call
// nothing: each then runs f again in its frame.
bool runsAgain(const Function& f);

// Whether e reads the r register of binding `slot`.
bool reads(const Node* e, uint32_t slot);

// Gives each instruction that a Call, or a Return of its value, follows the
// form that goes straight on to it. Nothing moves, so jumps to the second
// still land.
void fuse(std::vector<Ins>& code);

// Points each jump at its target, now that the code no longer moves, and
// tells each return that releases v registers how many there are.
void finish(RegisterCode& r);

// Turns a routine's opening `if p <= k { return p; }`, JGtRKReturn p k then
// Return p, into `p < k + 1`, the one form opensWithBase knows.
void normalizeBase(RegisterCode& r);

// Whether a routine opens with `if p < k { return p; }`, p a parameter, as
// JGeRKReturn p k then Return p.
bool opensWithBase(const RegisterCode& r);

// Gives a lead that computes the tested argument of such a callee, just
// before the call, the form that answers the test at the call; the call
// keeps the test's k at hand.
void answerBases(const std::vector<Link>& links);

// The longest chain of calls the routines can make, or maxDepth where one
// can recur.
size_t nesting(const std::vector<Link>& links);

}  // namespace vesk::eval
