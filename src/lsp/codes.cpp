// The table of diagnostics and their codes, and a message's code by it.
#include "lsp/codes.h"

#include <iterator>

namespace vesk::lsp {

// Rows in the order of Code. Where two patterns fit one message the first
// wins, so the narrower comes first.
const CodeRow codes[] = {
    {Code::None, "", "", ""},
    {Code::UnexpectedCharacter, "E001", "syntax", "unexpected character <character>"},
    {Code::InvalidUtf8, "E002", "syntax", "invalid UTF-8"},
    {Code::UnterminatedString, "E003", "syntax", "unterminated string"},
    {Code::LineBreakInString, "E004", "syntax", "unescaped line break in string"},
    {Code::InvalidEscape, "E005", "syntax", "invalid string escape"},
    {Code::MissingSemicolon, "E010", "syntax", "expected ;, received <token>"},
    {Code::MissingArrow, "E011", "syntax", "expected ->, received <token>"},
    {Code::ExpectedName, "E012", "syntax", "expected identifier, received <token>"},
    {Code::ExpectedToken, "E006", "syntax", "expected <token>, received <token>"},
    {Code::ExpectedExpression, "E007", "syntax", "expected expression, received <token>"},
    {Code::TooDeep, "E008", "syntax", "nesting deeper than <n> levels"},
    {Code::TooLarge, "E009", "syntax", "source file too large"},
    {Code::Mismatch, "E101", "type", "expected <type>, received <type>"},
    {Code::NotNullable, "E102", "type", "left operand of ?? must be nullable"},
    {Code::CannotCompare, "E103", "type", "cannot compare <type> and <type>"},
    {Code::UnknownVariable, "E104", "type", "unknown variable <name>; function values are not supported"},
    {Code::UnknownFunction, "E105", "type", "unknown function <name>"},
    {Code::Arity, "E106", "type", "<function> expects <count> arguments, received <count>"},
    {Code::BuiltinPrimitive, "E108", "type", "<builtin> expects a primitive or null, received <type>"},
    {Code::BuiltinArgument, "E107", "type", "<builtin> expects <type>, received <type>"},
    {Code::ToStringPrimitive, "E109", "type", "<builtin> expects a non-null primitive"},
    {Code::VoidArgument, "E110", "type", "Void cannot be used as an argument"},
    {Code::StoreVoid, "E111", "type", "cannot store Void"},
    {Code::NullBinding, "E112", "type", "null binding requires an explicit nullable type"},
    {Code::IntegerRange, "E113", "type", "integer literal is outside signed 64-bit range"},
    {Code::InvalidType, "E114", "type", "invalid type <type>"},
    {Code::DuplicateBinding, "E115", "type", "duplicate or reserved binding <name>"},
    {Code::DuplicateFunction, "E116", "type", "duplicate or reserved function <name>"},
    {Code::MissingReturn, "E117", "type", "function <name> must return <type> on every path"},
    {Code::VoidReturn, "E118", "type", "Void function cannot return a value"},
    {Code::ReturnOutside, "E119", "type", "return outside a function"},
    {Code::UnusedLet, "W001", "lint", "unused binding <name>"},
    {Code::UnusedParameter, "W002", "lint", "unused parameter <name>"},
    {Code::UnusedFunction, "W003", "lint", "unused function <name>"},
    {Code::Unreachable, "W004", "lint", "unreachable code after return"},
};
// RowOf indexes by the enumerator's value, so each code needs a row. Comparing with Unreachable
// works only while it is the last enumerator; a code added after it must take its place here.
static_assert(std::size(codes) == size_t(Code::Unreachable) + 1);

// Code::None is a valid argument too and gives the first row, whose texts are all empty.
const CodeRow& RowOf(Code c) { return codes[size_t(c)]; }

namespace {

// Whether message reads as pattern, each <part> standing for one or more
// characters. Messages are short and patterns hold few parts.
bool fits(std::string_view pattern, std::string_view message) {
  // The whole message must be used up: a pattern that ends while text remains does not fit.
  if (pattern.empty()) return message.empty();
  // Outside a placeholder the characters must be equal one by one, case included. A "<" in a
  // pattern can't stand for itself, as it opens a placeholder.
  if (pattern[0] != '<')
    return !message.empty() && message[0] == pattern[0] && fits(pattern.substr(1), message.substr(1));
  // The word between the brackets is skipped unread, so <type> and <token> match alike. Each "<"
  // in the table needs its ">" for this step to move forward.
  std::string_view rest = pattern.substr(pattern.find('>') + 1);
  // Tries the shortest part first and lengthens it until the rest fits. For "unknown function foo"
  // the part grows from "f" to "foo", where both the pattern and the message are at their end. In
  // "expected ,, received )" the first part is the first comma alone, and the second comma matches
  // the pattern's own.
  for (size_t k = 1; k <= message.size(); k++)
    if (fits(rest, message.substr(k))) return true;
  return false;
}

}  // namespace

// Finds the code by category and wording, as the diagnostic is matched on nothing else. The
// category keeps like messages apart: "expected Int, received String" also fits the pattern of
// ExpectedToken, but under "type" it becomes Mismatch.
Code CodeOf(const syntax::Diagnostic& d) {
  // The first fit is returned, so "expected ;, received }" gives MissingSemicolon although
  // ExpectedToken further down fits it as well. The row of None is passed over, since it stands
  // for no message.
  for (const CodeRow& r : codes)
    if (r.Id != Code::None && r.Category == d.Category && fits(r.Pattern, d.Message)) return r.Id;
  // A message whose wording no row fits ends up here, so a message reworded where it is raised
  // needs its pattern changed with it.
  return Code::None;
}

}  // namespace vesk::lsp
