// Turns the text of one source file into tokens, or its first lexical fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/source.h"

namespace vesk::syntax {

// Token kinds; Text gives the kind string that messages print.
enum class TokenKind : uint8_t {
  Identifier, Integer, String,
  Fn, If, Let, Else, Null, True, False, Return,
  Eq, NotEq, LessEq, GreaterEq, AndAnd, OrOr, Arrow, QuestionQuestion,
  LParen, RParen, LBrace, RBrace, Colon, Comma, Semicolon, Question,
  Plus, Minus, Star, Slash, Percent, Bang, Less, Greater, Assign,
  Eof,
};

std::string_view Text(TokenKind k);

// A token keeps only its place, so that it is returned in registers; Lexeme,
// Value and Span are rebuilt on demand from the token list, which knows the
// file, the text and where its lines begin.
struct Token {
  TokenKind Kind;
  uint32_t Offset = 0;  // first byte
  uint32_t Bytes = 0;   // length of the lexeme in bytes
};

// Lexes one token at a time, as the parser asks, so that no list of a large
// file's tokens is ever held. The text must end with a NUL byte after its
// last (std::string's c_str), which stops every loop without a bounds test.
class Scanner {
 public:
  // Records in lineStarts, which begins as {0}, where each line after the
  // first begins, as far as Next has read.
  Scanner(std::string_view text, std::vector<uint32_t>& lineStarts)
      : text(reinterpret_cast<const unsigned char*>(text.data())),
        size(uint32_t(text.size())), lines(lineStarts) {}

  // The next token; Eof at the end, and again after it. A lexical fault is
  // thrown as a Diagnostic located by offsets alone, and sets Failed.
  Token Next();
  bool Failed = false;

 private:
  [[noreturn]] void fail(uint32_t start, uint32_t end, std::string_view format,
                         std::initializer_list<Arg> args = {});
  Token rare(uint32_t i);
  uint32_t comment(uint32_t i);
  uint32_t string(uint32_t start);

  const unsigned char* text;
  uint32_t size;
  uint32_t offset = 0;
  std::vector<uint32_t>& lines;
};

struct Tokens {
  std::string_view File;    // views the caller's file name
  std::string_view Source;  // views the caller's text
  std::vector<Token> List;  // ends with the EOF token
  std::vector<uint32_t> LineStarts;

  std::string_view Lexeme(const Token& t) const { return Source.substr(t.Offset, t.Bytes); }
  // A string literal's contents with its escapes replaced; empty for other kinds.
  std::string Value(const Token& t) const;
  Span SpanOf(const Token& t) const;
};

// Lexes the whole text into a list, for tools and tests; the parser does not
// use it. On a fault the result is empty and err is set. The tokens view
// filename and source, which must outlive them.
std::optional<Tokens> Lex(std::string_view filename, std::string_view source,
                          std::optional<Diagnostic>& err);

// Decodes one UTF-8 code point at p (n bytes available). Returns its length;
// a byte that begins no well-formed sequence reads as U+FFFD of length 1.
int DecodeRune(const unsigned char* p, size_t n, char32_t& r);

// Whether what DecodeRune read is a byte that begins no well-formed sequence:
// U+FFFD of length 1, where the real U+FFFD takes three bytes.
inline bool Malformed(char32_t r, int length) { return r == 0xFFFD && length == 1; }

// Whether the whole of s is well-formed UTF-8.
bool ValidUtf8(std::string_view s);

}  // namespace vesk::syntax
