// The first pass of the checker: the functions' signatures.
#include "check/signatures.h"

namespace vesk::check {

using syntax::FunctionDecl;
using syntax::StmtKind;
using syntax::StmtPtr;

void DeclareFunctions(Model& program, std::optional<syntax::Diagnostic>* fault, Record* rec) {
  // Sized once, so that a file of many functions rehashes neither table.
  size_t functions = 0;
  for (const StmtPtr& s : program.Syntax->Statements) functions += s->Kind == StmtKind::FunctionDecl;
  program.Functions.reserve(functions);
  program.Signatures.reserve(functions);
  for (const StmtPtr& s : program.Syntax->Statements) {
    if (s->Kind != StmtKind::FunctionDecl) continue;
    const auto& f = static_cast<const FunctionDecl&>(*s);
    try {
      if (FindBuiltin(f.Name) || program.Functions.count(std::string(f.Name))) {
        throw syntax::Error(f.At, "type", "duplicate or reserved function %s", {f.Name});
      }
      Signature sig{{}, Annotation(f.ReturnType, true)};
      sig.Params.reserve(f.Params.size());
      for (const syntax::Parameter& p : f.Params) sig.Params.push_back(Annotation(p.Type, false));
      program.Functions.emplace(f.Name, &f);
      program.Signatures.emplace(f.Name, std::move(sig));
    } catch (syntax::Diagnostic& d) {
      if (!fault) throw;
      if (rec->Faults.size() < Record::maxFaults) rec->Faults.push_back(d);
      if (!*fault) *fault = std::move(d);
    }
  }
}

}  // namespace vesk::check
