// The static checker: declarations, scopes, statements, expressions, and the
// contract a served program must meet.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "check/types.h"
#include "syntax/ast.h"
#include "syntax/source.h"

namespace vesk::check {

// A checked program. Nothing writes to it once Check has returned, so any
// number of threads may read it.
struct Program {
  std::shared_ptr<const syntax::Program> Syntax;
  std::unordered_map<std::string, const syntax::FunctionDecl*> Functions;
  std::unordered_map<std::string, Signature> Signatures;
};

// The stack that parsing and then checking need: both recurse over the tree,
// and this covers the deepest tree the parser admits (about 1 MiB plain,
// 4 MiB instrumented) twice over.
#if defined(VESK_SANITIZED)
constexpr size_t FrontStack = size_t(8) << 20;
#else
constexpr size_t FrontStack = size_t(2) << 20;
#endif

// Checks the whole file; on the first type fault the result is null and err
// holds the diagnostic.
std::shared_ptr<const Program> Check(std::shared_ptr<const syntax::Program> p,
                                     std::optional<syntax::Diagnostic>& err);

// Whether "==" and "!=" accept operands of these two types.
bool comparable(Type a, Type b);

// Whether a checked program can be served: fn handle(request: Request) ->
// Response and nothing but function declarations at top level.
std::optional<syntax::Diagnostic> ValidateHandler(const Program& program);

}  // namespace vesk::check
