// The lexer: one pass, one character of lookahead (two bytes for operator pairs).
#include "syntax/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>

namespace vesk::syntax {

namespace {

constexpr char32_t replacement = 0xFFFD;

// What a byte can begin. The table is what keeps a token to a few loads and
// branches: most bytes are decided by one lookup.
enum cls : uint8_t { other, blank, newline, letter, digit, quote, slash, punct, high, nul };

constexpr std::array<cls, 256> classes = [] {
  std::array<cls, 256> t{};
  for (int c = 0x80; c < 0x100; c++) t[c] = high;
  t[' '] = t['\t'] = t['\r'] = blank;
  t['\n'] = newline;
  for (int c = 'a'; c <= 'z'; c++) t[c] = letter;
  for (int c = 'A'; c <= 'Z'; c++) t[c] = letter;
  t['_'] = letter;
  for (int c = '0'; c <= '9'; c++) t[c] = digit;
  t['"'] = quote;
  t['/'] = slash;
  for (unsigned char c : std::string_view("(){}:,;?+-*%!<>=&|")) t[c] = punct;
  t[0] = nul;
  return t;
}();

// Bytes that continue a name.
constexpr std::array<bool, 256> word = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x80; c++) t[c] = classes[c] == letter || classes[c] == digit;
  return t;
}();

// Bytes a string literal's fast loop stops at: the quote, an escape, a line
// break, the NUL at the end, and anything of several bytes.
constexpr std::array<bool, 256> stringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0x80; c < 0x100; c++) t[c] = true;
  t['"'] = t['\\'] = t['\n'] = t['\r'] = t[0] = true;
  return t;
}();

// The one-byte tokens, Eof for none.
constexpr std::array<TokenKind, 128> singles = [] {
  std::array<TokenKind, 128> t{};
  for (auto& k : t) k = TokenKind::Eof;
  t['('] = TokenKind::LParen;
  t[')'] = TokenKind::RParen;
  t['{'] = TokenKind::LBrace;
  t['}'] = TokenKind::RBrace;
  t[':'] = TokenKind::Colon;
  t[','] = TokenKind::Comma;
  t[';'] = TokenKind::Semicolon;
  t['?'] = TokenKind::Question;
  t['+'] = TokenKind::Plus;
  t['-'] = TokenKind::Minus;
  t['*'] = TokenKind::Star;
  t['/'] = TokenKind::Slash;
  t['%'] = TokenKind::Percent;
  t['!'] = TokenKind::Bang;
  t['<'] = TokenKind::Less;
  t['>'] = TokenKind::Greater;
  t['='] = TokenKind::Assign;
  return t;
}();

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

// A keyword is told by its length and first letter alone; one comparison of
// a constant length, which the compiler turns into a load or two, confirms it.
TokenKind keyword(const unsigned char* w, uint32_t n) {
  auto is = [w](const char* k, size_t len) { return std::memcmp(w, k, len) == 0; };
  switch (n) {
    case 2:
      if (is("fn", 2)) return TokenKind::Fn;
      if (is("if", 2)) return TokenKind::If;
      break;
    case 3:
      if (is("let", 3)) return TokenKind::Let;
      break;
    case 4:
      if (w[0] == 'e' && is("else", 4)) return TokenKind::Else;
      if (w[0] == 'n' && is("null", 4)) return TokenKind::Null;
      if (w[0] == 't' && is("true", 4)) return TokenKind::True;
      break;
    case 5:
      if (is("false", 5)) return TokenKind::False;
      break;
    case 6:
      if (is("return", 6)) return TokenKind::Return;
      break;
  }
  return TokenKind::Identifier;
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

Span Tokens::SpanOf(const Token& t) const {
  auto next = std::upper_bound(LineStarts.begin(), LineStarts.end(), t.Offset);
  uint32_t line = uint32_t(next - LineStarts.begin());
  uint32_t start = line == 0 ? 0 : next[-1];
  // A token lies on one line, so its end is counted from the same start.
  return Span{File, PositionAt(Source, start, line, t.Offset),
              PositionAt(Source, start, line, t.Offset + t.Bytes)};
}

void Scanner::fail(uint32_t start, uint32_t end, std::string_view format,
                   std::initializer_list<Arg> args) {
  Failed = true;
  throw Error(Place{start, end}, "syntax", format, args);
}

// Skips a comment from its "//" at i to its line feed, or the end.
uint32_t Scanner::comment(uint32_t i) {
  for (;;) {
    unsigned char c = text[i];
    if (c == '\n' || (c == 0 && i >= size)) return i;
    if (c < 0x80) {
      i++;
      continue;
    }
    char32_t r;
    int n = DecodeRune(text + i, size - i, r);
    if (Malformed(r, n)) fail(i, i, "invalid UTF-8");
    i += uint32_t(n);
  }
}

// Checks a string literal from its opening quote and returns its end; the
// parser decodes its escapes.
uint32_t Scanner::string(uint32_t start) {
  uint32_t i = start + 1;
  for (;;) {
    while (!stringStop[text[i]]) i++;
    unsigned char c = text[i];
    if (c == '"') return i + 1;
    if (i >= size) break;
    if (c >= 0x80) {
      char32_t r;
      int n = DecodeRune(text + i, size - i, r);
      if (Malformed(r, n)) fail(i, i + 1, "invalid UTF-8");
      i += uint32_t(n);
    } else if (c == '\\') {
      if (i + 1 >= size) break;
      char32_t e;
      int n = DecodeRune(text + i + 1, size - i - 1, e);
      if (e != 'n' && e != 'r' && e != 't' && e != '"' && e != '\\') {
        fail(i, i + 1 + uint32_t(n), "invalid string escape");
      }
      i += 2;
    } else if (c == 0) {
      i++;
    } else {
      fail(i, i + 1, "unescaped line break in string");
    }
  }
  fail(start, size, "unterminated string");
}

// Names, numbers and operators after spaces, most of any text, take this
// path, which calls nothing and so keeps everything in registers; the rest
// takes rare's.
Token Scanner::Next() {
  uint32_t i = offset;
  while (text[i] == ' ') i++;
  uint32_t start = i;
  unsigned char b = text[i];
  TokenKind kind;
  switch (classes[b]) {
    case letter:
      i++;
      while (word[text[i]]) i++;
      kind = keyword(text + start, i - start);
      break;
    case digit:
      i++;
      while (classes[text[i]] == digit) i++;
      kind = TokenKind::Integer;
      break;
    case punct:
      kind = pair(b, text[i + 1]);
      if (kind != TokenKind::Eof) {
        i += 2;
        break;
      }
      kind = singles[b];
      if (kind == TokenKind::Eof) return rare(start);
      i++;
      break;
    case slash:
      if (text[i + 1] == '/') return rare(start);
      i++;
      kind = TokenKind::Slash;
      break;
    default:
      return rare(start);
  }
  offset = i;
  return Token{kind, start, i - start};
}

// Line breaks, tabs and comments up to the next token, which Next then
// reads unless it is a string, the end, or a fault. Next comes back here only
// for those, so the two never recurse deeper than that.
Token Scanner::rare(uint32_t i) {
  for (;;) {
    unsigned char b = text[i];
    switch (classes[b]) {
      case blank:
        i++;
        continue;
      case newline:
        i++;
        lines.push_back(i);
        continue;
      case slash:
        if (text[i + 1] == '/') {
          i = comment(i + 2);
          continue;
        }
        break;
      case quote: {
        uint32_t end = string(i);
        offset = end;
        return Token{TokenKind::String, i, end - i};
      }
      case nul:
        if (i >= size) {
          offset = i;
          return Token{TokenKind::Eof, i, 0};
        }
        fail(i, i, "unexpected character %q", {Arg::Rune(0)});
      case high: {
        char32_t r;
        int n = DecodeRune(text + i, size - i, r);
        if (Malformed(r, n)) fail(i, i, "invalid UTF-8");
        fail(i, i, "unexpected character %q", {Arg::Rune(r)});
      }
      case other:
        fail(i, i, "unexpected character %q", {Arg::Rune(b)});
      case punct:
        if (pair(b, text[i + 1]) == TokenKind::Eof && singles[b] == TokenKind::Eof) {
          fail(i, i, "unexpected character %q", {Arg::Rune(b)});
        }
        break;
      case letter:
      case digit:
        break;
    }
    offset = i;
    return Next();
  }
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
  std::string text(source);  // for its NUL
  out.LineStarts.push_back(0);
  Scanner scan(text, out.LineStarts);
  try {
    for (;;) {
      Token t = scan.Next();
      out.List.push_back(t);
      if (t.Kind == TokenKind::Eof) return out;
    }
  } catch (Diagnostic& d) {
    d.Locate(filename, source);
    err = std::move(d);
    return std::nullopt;
  }
}

}  // namespace vesk::syntax
