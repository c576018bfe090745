// What the checker saw of a program, kept for an editor when it is asked to:
// the scopes with their extents, where each binding is named and visible,
// and every name, call, literal and operator with its type and referent.
#pragma once

#include <cstdint>
#include <vector>

#include "syntax/source.h"

namespace vesk::check {

struct Record {
  static constexpr uint32_t none = UINT32_MAX;

  // A block, a branch, a function's body or the top level, in the order the
  // checker entered them: an inner scope comes after the scopes around it.
  struct Scope {
    syntax::Place At;  // its braces; a bare else-if branch is empty
    uint32_t Parent;   // none for a root: the top level, or a function's body
  };

  // Where a binding of the model is named, by its index there.
  struct Name {
    syntax::Place At;
    uint32_t Scope;
    uint32_t VisibleFrom;  // the offset from which its scope sees it
    bool Parameter;        // or a let
    bool Unknown = false;  // a let whose value did not check: its type is not known
  };

  enum class Sort : uint8_t { Literal, Operator, Variable, Call, Let, Parameter, Function };

  // One token the checker gave a meaning. Ref is a binding for a Variable, a
  // Let and a Parameter, a target for a Call; Type a packed type (none for
  // a Function, a Call's its result).
  struct Seen {
    syntax::Place At;
    uint32_t Ref;
    uint16_t Type;
    Sort Kind;
  };

  std::vector<Scope> Scopes;
  std::vector<Name> Names;
  std::vector<Seen> Seens;
  // Where each top-level statement's entries begin in Seens, by its index in
  // the tree: a statement's entries lie in its text, after the one before's.
  std::vector<uint32_t> Statements;
  // Every fault, in the order met, each as the checker would report it
  // were the faults met before it not there; only the first is located
  // (its line and column found). At most maxFaults.
  std::vector<syntax::Diagnostic> Faults;
  static constexpr size_t maxFaults = 100;
};

}  // namespace vesk::check
