// Fuzz target: parses and type-checks any bytes.
#include <cstddef>
#include <cstdint>

#include "check/checker.h"
#include "eval/eval.h"
#include "fuzz.h"
#include "syntax/parser.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const syntax::Program> tree;
  std::shared_ptr<const check::Program> checked;
  eval::OnStack(fuzz::PhaseStack, [&] {
    tree = syntax::Parse(fuzz::File, text, diag);
    fuzz::checkOutcome(text, tree, diag, "syntax");
    if (tree) checked = check::Check(tree, diag);
  });
  if (tree) fuzz::checkOutcome(text, checked, diag, "type");
  return 0;
}
