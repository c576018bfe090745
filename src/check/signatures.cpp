// The first pass of the checker: the functions' signatures.
#include "check/signatures.h"

namespace vesk::check {

using syntax::FunctionDecl;
using syntax::StmtKind;
using syntax::StmtPtr;

// Registers the top-level functions by name in two walks: one counts the declarations to size the
// tables, the next resolves each signature and enters it. With fault given, a bad declaration is
// noted and the walk goes on.
void DeclareFunctions(Model& program, std::optional<syntax::Diagnostic>* fault, Record* rec) {
  // Sized once, so that a file of many functions rehashes neither table.
  size_t functions = 0;
  for (const StmtPtr& s : program.Syntax->Statements) functions += s->Kind == StmtKind::FunctionDecl;
  program.Functions.reserve(functions);
  program.Signatures.reserve(functions);
  std::string_view text = program.Syntax->Source;
  for (const StmtPtr& s : program.Syntax->Statements) {
    if (s->Kind != StmtKind::FunctionDecl) continue;
    const auto& f = static_cast<const FunctionDecl&>(*s);
    std::string_view name = f.Name(text);
    try {
      if (FindBuiltin(name) || program.Functions.count(std::string(name))) {
        throw syntax::Error(f.At, "type", "duplicate or reserved function %s", {name});
      }
      Signature sig{{}, Annotation(text, f.ReturnType, true)};
      sig.Params.reserve(f.Params.size());
      for (const syntax::Parameter& p : f.Params) sig.Params.push_back(Annotation(text, p.Type, false));
      // Both tables are filled only once every annotation has resolved, so a function whose types
      // are wrong appears in neither.
      program.Functions.emplace(name, &f);
      program.Signatures.emplace(name, std::move(sig));
    } catch (syntax::Diagnostic& d) {
      if (!fault) throw;
      // With fault set, rec must be set too. The copy for the list comes before the move below
      // takes d's contents.
      if (rec->Faults.size() < Record::maxFaults) rec->Faults.push_back(d);
      if (!*fault) *fault = std::move(d);
    }
  }
}

}  // namespace vesk::check
