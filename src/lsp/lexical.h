// What the text says around a position before any parse does: whether it is
// inside a string or a comment, the word being typed, the call whose
// parentheses are open, and the tokens and comments of a stretch. Strings and
// comments end with their line, so a line is read from its start alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "syntax/lexer.h"

namespace vesk::lsp {

enum class Spot : uint8_t { Code, String, Comment };

// Where offset is: in code, inside a string literal or inside a comment.
Spot SpotAt(std::string_view text, uint32_t offset);

// Where the identifier that ends at offset begins (offset when none does).
uint32_t WordStart(std::string_view text, uint32_t offset);

// What comes before start, blanks and line breaks aside: ":" (a parameter's
// or binding's type), "->" (a function's result) or neither.
enum class TypeSpot : uint8_t { None, Annotation, Result };
TypeSpot WantsType(std::string_view text, uint32_t start);

// Where the line holding offset begins.
uint32_t LineStart(std::string_view text, uint32_t offset);

// Where the code of the line holding offset ends: before a comment and the
// blanks ahead of it.
uint32_t CodeEnd(std::string_view text, uint32_t offset);

// Whether only blanks stand between the start of offset's line and offset.
bool BeginsLine(std::string_view text, uint32_t offset);

// Where the last token (not a comment) that ends at or before offset ends;
// offset when none does.
uint32_t TokenEndBefore(std::string_view text, uint32_t offset);

// Where the first token of kind k from offset on begins; the text's size
// when there is none.
uint32_t NextToken(std::string_view text, uint32_t offset, syntax::TokenKind k);

bool IsKeyword(std::string_view word);
// Whether word lexes as one identifier.
bool IsIdentifier(std::string_view word);

// A call whose "(" is open at the offset, and which argument the offset is in.
struct OpenCall {
  std::string_view Name;
  uint32_t Argument = 0;
};
// Reads from `from`, a place outside any string, comment or parentheses.
std::optional<OpenCall> CallAround(std::string_view text, uint32_t from, uint32_t offset);

// A token or a comment (Kind Eof), in the order written. The text must end
// with a NUL byte after its last, as std::string's does.
struct Lexeme {
  syntax::TokenKind Kind;
  uint32_t Start;
  uint32_t End;
};
// Every token and comment from the start of the line holding from up to to;
// a lexical fault skips the rest of its line.
void Scan(std::string_view text, uint32_t from, uint32_t to,
          const std::function<void(const Lexeme&)>& each);

}  // namespace vesk::lsp
