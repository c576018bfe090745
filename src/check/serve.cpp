// The contract a served program must meet.
#include "check/checker.h"

namespace vesk::check {

using syntax::Span;
using syntax::StmtKind;
using syntax::StmtPtr;

std::optional<syntax::Diagnostic> ValidateHandler(const Model& program) {
  constexpr Type request{TypeName::Request, false};
  constexpr Type response{TypeName::Response, false};
  const syntax::Program& tree = *program.Syntax;
  auto it = program.Signatures.find("handle");
  if (it == program.Signatures.end() || it->second.Params.size() != 1 ||
      it->second.Params[0] != request || it->second.Return != response) {
    // Not any one token's fault: the whole file is named, at its start.
    Span at{tree.Filename, {0, 1, 1}, {0, 0, 0}};
    return syntax::Error(at, "type", "serve requires fn handle(request: Request) -> Response");
  }
  for (const StmtPtr& s : tree.Statements) {
    if (s->Kind != StmtKind::FunctionDecl) {
      return syntax::Error(tree.Locate(s->At), "type", "serve permits only top-level function declarations");
    }
  }
  return std::nullopt;
}

}  // namespace vesk::check
