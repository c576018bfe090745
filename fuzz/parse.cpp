// Fuzz target: lexes and parses any bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz.h"
#include "host/stack.h"
#include "syntax/parser.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const syntax::Program> tree;
  host::OnStack(check::frontStack, [&] { tree = syntax::Parse(fuzz::File, text, diag); });
  fuzz::checkOutcome(text, tree, diag, "syntax");
  return 0;
}
