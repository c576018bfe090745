// The stable code of every diagnostic the editor shows: one table of the
// messages, written as docs/errors.md heads them, each with its code.
#pragma once

#include <cstdint>
#include <string_view>

#include "syntax/source.h"

namespace vesk::lsp {

enum class Code : uint8_t {
  None,  // a message the table does not know
  UnexpectedCharacter, InvalidUtf8, UnterminatedString, LineBreakInString, InvalidEscape,
  MissingSemicolon, MissingArrow, ExpectedName, ExpectedToken, ExpectedExpression, TooDeep, TooLarge,
  Mismatch, NotNullable, CannotCompare, UnknownVariable, UnknownFunction, Arity,
  BuiltinPrimitive, BuiltinArgument, ToStringPrimitive, VoidArgument, StoreVoid,
  NullBinding, IntegerRange, InvalidType, DuplicateBinding, DuplicateFunction,
  MissingReturn, VoidReturn, ReturnOutside,
  // Warnings: the editor's alone, never the command line's.
  UnusedLet, UnusedParameter, UnusedFunction, Unreachable,
};

struct CodeRow {
  Code Id;
  std::string_view Name;      // as the editor shows it, e.g. "E201"
  std::string_view Category;  // "syntax", "type", or "lint" for a warning
  // The message with each part that varies written <like this>.
  std::string_view Pattern;
};

extern const CodeRow codes[];

const CodeRow& RowOf(Code c);
// The code of a diagnostic the lexer, parser or checker raised.
Code CodeOf(const syntax::Diagnostic& d);

}  // namespace vesk::lsp
