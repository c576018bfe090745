// The static checker: declarations, scopes, statements, expressions, and the
// contract a served program must meet.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/builtins.h"
#include "check/record.h"
#include "check/types.h"
#include "syntax/ast.h"
#include "syntax/source.h"

namespace vesk::check {

// One name a parameter or a let declares.
struct Binding {
  std::string_view Name;
  syntax::Place At;  // the parameter, or the let statement
  check::Type Type;
  uint32_t Slot;    // in its function's frame (or the top level's), reused by sibling blocks
};

// What a call calls: a builtin or a function of the program.
struct Target {
  const BuiltinRule* Builtin = nullptr;
  const syntax::FunctionDecl* Function = nullptr;
};

// The semantic model of a checked program: besides the tables below, every
// expression of the tree holds its type after narrowing (TypeCode), every
// name its binding and every call its target (Ref, an index into Bindings or
// Targets), and every let its binding. A node is found by position through
// the spans of the tree. Nothing writes to it once Check has returned, so
// any number of threads may read it.
struct Model {
  std::shared_ptr<const syntax::Program> Syntax;
  std::unordered_map<std::string, const syntax::FunctionDecl*> Functions;
  std::unordered_map<std::string, Signature> Signatures;
  std::vector<Binding> Bindings;
  std::vector<Target> Targets;
};

// The stack that parsing and then checking need: both recurse over the tree,
// and this covers the deepest tree the parser admits (about 1 MiB plain,
// 4 MiB instrumented) twice over.
#if defined(VESK_SANITIZED)
constexpr size_t frontStack = size_t(8) << 20;
#else
constexpr size_t frontStack = size_t(2) << 20;
#endif

// Checks the whole file; on the first type fault the result is null and err
// holds the diagnostic.
std::shared_ptr<const Model> Check(std::shared_ptr<const syntax::Program> p,
                                     std::optional<syntax::Diagnostic>& err);

// Checks as Check does, with err the same fault, and for an editor: what the
// checker sees goes into record, and a fault ends only the top-level
// statement it is in, so the model is never null and holds the rest. Its
// nodes that the checker did not reach hold no type; record says which did.
std::shared_ptr<const Model> Check(std::shared_ptr<const syntax::Program> p,
                                   std::optional<syntax::Diagnostic>& err, Record& record);

// Whether a checked program can be served: fn handle(request: Request) ->
// Response and nothing but function declarations at top level.
std::optional<syntax::Diagnostic> ValidateHandler(const Model& program);

}  // namespace vesk::check
