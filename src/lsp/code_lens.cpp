// Code lenses, counting every function's calls in one pass over the record.
#include "lsp/code_lens.h"

#include <unordered_map>

namespace vesk::lsp {

// Tallies the resolved calls by the declaration they reach, then walks the top-level statements to
// pair each function with its tally. The function lenses wait in their own list, because whether
// Run and Test belong at the head of the file is known only after the last statement. Without a
// checked model there are no lenses at all.
std::vector<Lens> CodeLenses(const Index& ix) {
  std::vector<Lens> out;
  const check::Model* m = ix.Checked();
  if (!m) return out;
  std::unordered_map<const syntax::FunctionDecl*, uint32_t> calls;
  calls.reserve(m->Functions.size());
  for (const Seen& s : ix.Recorded().Seens)
    if (s.Kind == check::Record::Sort::Call && s.Ref < m->Targets.size())
      if (const syntax::FunctionDecl* f = m->Targets[s.Ref].Function) calls[f]++;
  bool runnable = false, tests = false;
  std::vector<Lens> functions;
  for (const syntax::StmtPtr& s : ix.Tree().Statements) {
    if (s->Kind != syntax::StmtKind::FunctionDecl) {
      runnable = true;
      continue;
    }
    const auto& f = static_cast<const syntax::FunctionDecl&>(*s);
    auto own = m->Functions.find(std::string(f.Name(ix.Tree().Source)));
    // Where a name is declared twice, only the declaration the model holds under it gets lenses.
    if (own == m->Functions.end() || own->second != &f) continue;
    Extent name{f.NameOffset, f.NameOffset + uint32_t(f.Name(ix.Tree().Source).size())};
    auto n = calls.find(&f);
    // A function nobody calls has no entry in the map and shows 0.
    functions.push_back(Lens{Lens::Sort::References, name, n == calls.end() ? 0 : n->second, ""});
    if (f.Name(ix.Tree().Source).starts_with("test_")) {
      tests = true;
      functions.push_back(Lens{Lens::Sort::Test, name, 0, std::string(f.Name(ix.Tree().Source))});
    }
  }
  if (runnable) out.push_back(Lens{Lens::Sort::Run, {0, 0}, 0, ""});
  if (tests) out.push_back(Lens{Lens::Sort::Test, {0, 0}, 0, ""});
  for (Lens& l : functions) out.push_back(std::move(l));
  return out;
}

}  // namespace vesk::lsp
