// Source positions, spans and the one diagnostic record every phase reports.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::syntax {

// 32 bits suffice: the lexer refuses files of 4 GiB and more. Every tree node
// carries a span, so their width is most of a large program's memory.
struct Position {
  uint32_t Offset = 0;  // bytes from the start of the text
  uint32_t Line = 0;    // from 1; only a line feed ends a line
  uint32_t Column = 0;  // from 1, in code points (an undecodable byte counts as one)
};

// File views a name owned by whoever made the span (the tree, or a Diagnostic),
// so a million tokens do not carry a million copies of it.
struct Span {
  std::string_view File;
  Position Start;
  Position End;
};

// What a tree node keeps of its span: the bytes of its token. Lines and
// columns are found from the offsets only when asked (Program::Locate), so a
// large tree is not mostly positions.
struct Place {
  uint32_t Start = 0;
  uint32_t End = 0;
};

// The line and column of offset in text, counted the way the lexer does:
// lines from 1 after each line feed, columns from 1 in code points, an
// undecodable byte as one. lineStart is where offset's line begins.
Position PositionAt(std::string_view text, uint32_t lineStart, uint32_t line, uint32_t offset);

// A mark on a long line: a character's start and how far into its line it
// lies. Counting a column from the nearest mark rather than from the line's
// start keeps locating every token of a one-line program linear.
struct ColumnMark {
  uint32_t Offset = 0;
  uint32_t Points = 0;   // code points before it on its line
  uint32_t Units16 = 0;  // UTF-16 units before it on its line
};

// Marks every line longer than a few hundred bytes at about that spacing.
// Line i runs from lineStarts[i] to the next start (the last to the text's end).
std::vector<ColumnMark> MarkColumns(std::string_view text, const std::vector<uint32_t>& lineStarts);

// The last mark at or after lineStart and at or before offset, or null.
const ColumnMark* MarkBefore(const std::vector<ColumnMark>& marks, uint32_t lineStart, uint32_t offset);

// One argument of a message: %s and %v take text, %d an integer, %q a code point.
struct Arg {
  enum class Form : uint8_t { Text, Int, Rune };
  Form Kind;
  std::string_view Text;
  int64_t Number = 0;

  Arg(std::string_view s) : Kind(Form::Text), Text(s) {}
  Arg(const std::string& s) : Kind(Form::Text), Text(s) {}
  Arg(const char* s) : Kind(Form::Text), Text(s) {}
  Arg(int v) : Kind(Form::Int), Number(v) {}
  Arg(int64_t v) : Kind(Form::Int), Number(v) {}
  Arg(size_t v) : Kind(Form::Int), Number(static_cast<int64_t>(v)) {}
  static Arg Rune(char32_t r) {
    Arg a{int64_t(r)};
    a.Kind = Form::Rune;
    return a;
  }
};

// A fault of the user's program. It owns its file name, so it outlives the tree
// and the source it came from.
class Diagnostic {
 public:
  Diagnostic(const syntax::Span& at, std::string category, std::string message);
  Diagnostic(const Diagnostic& o);
  Diagnostic(Diagnostic&& o) noexcept;
  Diagnostic& operator=(const Diagnostic& o);
  Diagnostic& operator=(Diagnostic&& o) noexcept;

  // "file:line:column: category: message", without a line end.
  std::string Error() const;

  // Fills in the file and the lines and columns of a diagnostic raised with
  // offsets alone (by the lexer, the parser or the checker, where a fault
  // is rare and its line is found by reading the text up to it).
  void Locate(std::string_view filename, std::string_view text);

  syntax::Span Span;
  std::string Category;
  std::string Message;

 private:
  std::string file;
};

// Formats printf-style: %s and %v text, %d a decimal integer, %q a quoted
// character literal, %% a percent sign.
std::string Format(std::string_view format, std::initializer_list<Arg> args);

// Quotes one code point the way "unexpected character %q" shows it.
std::string QuoteRune(char32_t r);

// Appends r, a Unicode scalar value, in UTF-8.
void AppendUtf8(std::string& out, char32_t r);

// Asks the system to back the whole huge pages inside [p, p + bytes) with huge
// pages where it can; a hint, without effect elsewhere. The front end fills
// a few large buffers (the text, the tree's arena) once from start to
// end, and for a large file the page faults of that first touch cost more
// than the lexing and parsing themselves.
void PreferHugePages(void* p, size_t bytes);

// Asks the system to map the pages of [p, p + bytes) for writing now, in one
// call, where it can; a hint, without effect elsewhere. A buffer that will be
// filled whole is cheaper mapped so than page by page on first touch, each
// page a fault of its own.
void Prefault(void* p, size_t bytes);

// A fault at a place of the text, located when its phase reports it.
inline Diagnostic Error(Place at, std::string_view category, std::string_view format,
                        std::initializer_list<Arg> args = {}) {
  return Diagnostic(Span{{}, {at.Start, 0, 0}, {at.End, 0, 0}}, std::string(category),
                    Format(format, args));
}

inline Diagnostic Error(const Span& at, std::string_view category, std::string_view format,
                        std::initializer_list<Arg> args = {}) {
  return Diagnostic(at, std::string(category), Format(format, args));
}

}  // namespace vesk::syntax
