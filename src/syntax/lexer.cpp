// The lexer: one pass, one character of lookahead (two bytes for operator pairs).
#include "syntax/lexer.h"

#include <iterator>
#include <limits>

namespace vesk::syntax {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool letter(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_'; }
bool digit(char32_t r) { return r >= '0' && r <= '9'; }

struct lexer {
  std::string_view file;
  std::string_view source;
  const unsigned char* text;
  size_t size;
  size_t offset = 0;
  int64_t line = 1;
  int64_t column = 1;

  Position pos() const { return Position{uint32_t(offset), uint32_t(line), uint32_t(column)}; }
  Span span(Position start) const { return Span{file, start, pos()}; }

  // The code point at offset and its length; 0 at the end of the input.
  char32_t peek(int* len = nullptr) const {
    if (offset >= size) {
      if (len) *len = 0;
      return 0;
    }
    unsigned char b = text[offset];
    if (b < 0x80) {
      if (len) *len = 1;
      return b;
    }
    char32_t r;
    int n = DecodeRune(text + offset, size - offset, r);
    if (len) *len = n;
    return r;
  }

  // Whether the byte at offset begins no well-formed sequence.
  bool malformed() const {
    int n;
    char32_t r = peek(&n);
    return Malformed(r, n);
  }

  char32_t advance(int* len = nullptr) {
    int n;
    char32_t r = peek(&n);
    if (n == 0) return 0;
    offset += n;
    if (r == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
    if (len) *len = n;
    return r;
  }

  [[noreturn]] void fail(Span at, std::string_view format, std::initializer_list<Arg> args = {}) {
    throw Error(at, "syntax", format, args);
  }
};

TokenKind keyword(std::string_view w) {
  switch (w.size()) {
    case 2:
      if (w == "fn") return TokenKind::Fn;
      if (w == "if") return TokenKind::If;
      break;
    case 3:
      if (w == "let") return TokenKind::Let;
      break;
    case 4:
      if (w == "else") return TokenKind::Else;
      if (w == "null") return TokenKind::Null;
      if (w == "true") return TokenKind::True;
      break;
    case 5:
      if (w == "false") return TokenKind::False;
      break;
    case 6:
      if (w == "return") return TokenKind::Return;
      break;
  }
  return TokenKind::Identifier;
}

// The two-byte operators, or Eof when the pair is none of them.
TokenKind pair(unsigned char a, unsigned char b) {
  switch (a) {
    case '=': return b == '=' ? TokenKind::Eq : TokenKind::Eof;
    case '!': return b == '=' ? TokenKind::NotEq : TokenKind::Eof;
    case '<': return b == '=' ? TokenKind::LessEq : TokenKind::Eof;
    case '>': return b == '=' ? TokenKind::GreaterEq : TokenKind::Eof;
    case '&': return b == '&' ? TokenKind::AndAnd : TokenKind::Eof;
    case '|': return b == '|' ? TokenKind::OrOr : TokenKind::Eof;
    case '-': return b == '>' ? TokenKind::Arrow : TokenKind::Eof;
    case '?': return b == '?' ? TokenKind::QuestionQuestion : TokenKind::Eof;
  }
  return TokenKind::Eof;
}

TokenKind single(char32_t c) {
  switch (c) {
    case '(': return TokenKind::LParen;
    case ')': return TokenKind::RParen;
    case '{': return TokenKind::LBrace;
    case '}': return TokenKind::RBrace;
    case ':': return TokenKind::Colon;
    case ',': return TokenKind::Comma;
    case ';': return TokenKind::Semicolon;
    case '?': return TokenKind::Question;
    case '+': return TokenKind::Plus;
    case '-': return TokenKind::Minus;
    case '*': return TokenKind::Star;
    case '/': return TokenKind::Slash;
    case '%': return TokenKind::Percent;
    case '!': return TokenKind::Bang;
    case '<': return TokenKind::Less;
    case '>': return TokenKind::Greater;
    case '=': return TokenKind::Assign;
  }
  return TokenKind::Eof;
}

}  // namespace

std::string_view Text(TokenKind k) {
  static constexpr std::string_view names[] = {
      "identifier", "integer", "string", "fn", "if", "let", "else", "null", "true", "false",
      "return", "==", "!=", "<=", ">=", "&&", "||", "->", "??", "(", ")", "{", "}", ":", ",",
      ";", "?", "+", "-", "*", "/", "%", "!", "<", ">", "=", "EOF",
  };
  static_assert(std::size(names) == size_t(TokenKind::Eof) + 1);
  return names[size_t(k)];
}

int DecodeRune(const unsigned char* p, size_t n, char32_t& r) {
  unsigned char b0 = p[0];
  r = replacement;
  if (b0 < 0x80) {
    r = b0;
    return 1;
  }
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 1;
    r = char32_t(b0 & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (n < 2) return 1;
    unsigned char b1 = p[1];
    // Second-byte ranges exclude overlong forms (E0) and surrogates (ED).
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || !cont(2)) return 1;
    r = char32_t(b0 & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (n < 2) return 1;
    unsigned char b1 = p[1];
    // Likewise for four bytes: no overlong forms (F0), nothing past U+10FFFF (F4).
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || !cont(2) || !cont(3)) return 1;
    r = char32_t(b0 & 0x07) << 18 | char32_t(b1 & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
        (p[3] & 0x3F);
    return 4;
  }
  return 1;
}

bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    int n = DecodeRune(p + i, s.size() - i, r);
    if (Malformed(r, n)) return false;
    i += size_t(n);
  }
  return true;
}

std::string Tokens::Value(const Token& t) const {
  std::string out;
  if (t.Kind != TokenKind::String) return out;
  std::string_view body = Source.substr(t.Offset + 1, t.Bytes - 2);
  out.reserve(body.size());
  for (size_t i = 0;;) {
    size_t j = body.find('\\', i);
    out.append(body.substr(i, j - i));
    if (j == std::string_view::npos) return out;
    // Lex has refused every escape but these.
    switch (char e = body[j + 1]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: out += e;
    }
    i = j + 2;
  }
}

int64_t Tokens::stringColumns(const Token& t) const {
  // A lexed literal is well-formed, so its code points are the bytes that
  // continue none.
  int64_t columns = 0;
  for (char c : Lexeme(t)) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

std::optional<Tokens> Lex(std::string_view filename, std::string_view source,
                          std::optional<Diagnostic>& err) {
  err.reset();
  Tokens out;
  out.File = filename;
  out.Source = source;
  if (source.size() >= std::numeric_limits<uint32_t>::max()) {
    err = Error(Span{filename, {0, 1, 1}, {0, 1, 1}}, "syntax", "source file too large");
    return std::nullopt;
  }
  lexer lx{filename, source, reinterpret_cast<const unsigned char*>(source.data()),
           source.size()};
  // Dense code has a token every three bytes or so. Reserving for one every two
  // avoids regrowth, which would touch the list's memory twice; what is never
  // used is never touched.
  out.List.reserve(source.size() / 2 + 16);
  PreferHugePages(out.List.data(), out.List.capacity() * sizeof(Token));
  try {
    while (lx.offset < lx.size) {
      unsigned char b = lx.text[lx.offset];
      if (b == ' ' || b == '\t' || b == '\r') {
        lx.offset++;
        lx.column++;
        continue;
      }
      if (b == '\n') {
        lx.offset++;
        lx.line++;
        lx.column = 1;
        continue;
      }
      Position start = lx.pos();
      TokenKind kind;
      if (b >= 0x80 && lx.malformed()) lx.fail(lx.span(start), "invalid UTF-8");
      if (b == '/' && lx.offset + 1 < lx.size && lx.text[lx.offset + 1] == '/') {
        while (lx.offset < lx.size && lx.text[lx.offset] != '\n') {
          if (lx.text[lx.offset] < 0x80) {
            lx.offset++;
            lx.column++;
            continue;
          }
          if (lx.malformed()) lx.fail(lx.span(lx.pos()), "invalid UTF-8");
          lx.advance();
        }
        continue;
      }
      if (letter(b)) {
        size_t i = lx.offset + 1;
        while (i < lx.size && (letter(lx.text[i]) || digit(lx.text[i]))) i++;
        kind = keyword(source.substr(lx.offset, i - lx.offset));
        lx.column += int64_t(i - lx.offset);
        lx.offset = i;
      } else if (digit(b)) {
        size_t i = lx.offset + 1;
        while (i < lx.size && digit(lx.text[i])) i++;
        kind = TokenKind::Integer;
        lx.column += int64_t(i - lx.offset);
        lx.offset = i;
      } else if (b == '"') {
        // Only checked here; Tokens::Value decodes the escapes when the parser asks.
        lx.offset++;
        lx.column++;
        kind = TokenKind::String;
        bool closed = false;
        while (lx.offset < lx.size) {
          Position here = lx.pos();
          unsigned char c = lx.text[lx.offset];
          if (c >= 0x80) {
            int n = 0;
            char32_t r = lx.advance(&n);
            if (Malformed(r, n)) lx.fail(lx.span(here), "invalid UTF-8");
            continue;
          }
          lx.advance();
          if (c == '"') {
            closed = true;
            break;
          }
          if (c == '\n' || c == '\r') lx.fail(lx.span(here), "unescaped line break in string");
          if (c == '\\') {
            if (lx.offset >= lx.size) break;
            char32_t e = lx.advance();
            if (e != 'n' && e != 'r' && e != 't' && e != '"' && e != '\\') {
              lx.fail(lx.span(here), "invalid string escape");
            }
          }
        }
        if (!closed) lx.fail(lx.span(start), "unterminated string");
      } else {
        TokenKind two = lx.offset + 1 < lx.size ? pair(b, lx.text[lx.offset + 1]) : TokenKind::Eof;
        if (two != TokenKind::Eof) {
          kind = two;
          lx.offset += 2;
          lx.column += 2;
        } else {
          char32_t r = lx.peek();
          kind = single(r);
          if (kind == TokenKind::Eof) {
            lx.fail(lx.span(start), "unexpected character %q", {Arg::Rune(r)});
          }
          lx.advance();
        }
      }
      out.List.push_back(Token{kind, uint32_t(start.Offset), uint32_t(start.Line),
                               uint32_t(start.Column), uint32_t(lx.offset - start.Offset)});
    }
  } catch (const Diagnostic& d) {
    err = d;
    return std::nullopt;
  }
  out.List.push_back(
      Token{TokenKind::Eof, uint32_t(lx.offset), uint32_t(lx.line), uint32_t(lx.column), 0});
  return out;
}

}  // namespace vesk::syntax
