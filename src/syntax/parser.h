// Recursive-descent parser with precedence climbing for binary operators.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"
#include "syntax/source.h"

namespace vesk::syntax {

// How deeply a program may nest: blocks, else-if chains, parentheses, prefix
// operators and operands all count, and so does the length of a chain like
// a + b + c, which builds a tree as deep as it is long. No real program comes
// near it; the bound is what lets the parser, the checker and the interpreter
// recurse over the tree on a stack of known size.
constexpr int maxNesting = 1000;

// Parses the whole text, lexing as it goes; the Program keeps a copy of it,
// or the text itself when it is handed over. On a fault the result is null
// and err holds the diagnostic. A lexical fault anywhere wins over any syntax
// fault.
std::shared_ptr<Program> Parse(std::string_view filename, std::string_view source,
                               std::optional<Diagnostic>& err);
std::shared_ptr<Program> Parse(std::string_view filename, std::string&& source,
                               std::optional<Diagnostic>& err);
inline std::shared_ptr<Program> Parse(std::string_view filename, const char* source,
                                      std::optional<Diagnostic>& err) {
  return Parse(filename, std::string_view(source), err);
}

// Parses the whole text as an editor needs it: err holds the same fault as
// Parse gives, and the program holds every statement that parsed, before and
// after it (a faulty statement is left out, and a block stops at a "fn" that
// follows a fault; a missing ";" before a token that begins its line ends
// the statement above, which is kept). Null only when the text is too
// large. others, when given, receives every later fault (at most 99),
// each with its offsets alone.
std::shared_ptr<Program> ParseRecovering(std::string_view filename, std::string source,
                                         std::optional<Diagnostic>& err,
                                         std::vector<Diagnostic>* others = nullptr);

}  // namespace vesk::syntax
