// Fuzz target: formats any bytes. A text that parses formats to one that
// parses to the same tree, keeps its comments in order and formats to
// itself; a text that does not gets the parser's own diagnostic.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "fmt/format.h"
#include "fuzz.h"
#include "host/stack.h"
#include "support/outline.h"
#include "syntax/parser.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  host::OnStack(fmt::stackBytes, [&] {
    std::optional<syntax::Diagnostic> want, got;
    std::shared_ptr<const syntax::Program> tree = syntax::Parse(fuzz::File, text, want);
    std::optional<std::string> out;
    try {
      out = fmt::Format(fuzz::File, text, got);
    } catch (const std::exception& e) {
      fuzz::fail("the formatter failed", e.what());
    }
    fuzz::checkOutcome(text, out, got, "syntax");
    if (!tree) {
      if (got->Error() != want->Error()) fuzz::fail("a diagnostic not the parser's", got->Error());
      return;
    }
    if (!out) fuzz::fail("a text that parses is refused", got->Error());
    std::optional<syntax::Diagnostic> again;
    std::shared_ptr<const syntax::Program> formatted = syntax::Parse(fuzz::File, *out, again);
    if (!formatted) fuzz::fail("the formatted text does not parse", again->Error() + "\n" + *out);
    if (test::Outline(*formatted) != test::Outline(*tree)) fuzz::fail("the meaning changed", *out);
    std::optional<std::string> twice = fmt::Format(fuzz::File, *out, again);
    if (!twice || *twice != *out) fuzz::fail("formatting twice changes the text", *out);
    if (test::Comments(*out) != test::Comments(text)) fuzz::fail("the comments changed", *out);
  });
  return 0;
}
