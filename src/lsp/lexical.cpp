// Reading lines of text for what they hold, without the parser.
#include "lsp/lexical.h"

#include <algorithm>
#include <vector>

namespace vesk::lsp {

namespace {

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads [start, end) of one line: where its comment begins (or end), and
// whether end falls inside a string.
uint32_t commentStart(std::string_view text, uint32_t start, uint32_t end, bool& inString) {
  inString = false;
  for (uint32_t i = start; i < end; i++) {
    char c = text[i];
    if (inString) {
      if (c == '\\') i++;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      return i;
    }
  }
  return end;
}

}  // namespace

uint32_t LineStart(std::string_view text, uint32_t offset) {
  size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  return nl == std::string_view::npos ? 0 : uint32_t(nl + 1);
}

Spot SpotAt(std::string_view text, uint32_t offset) {
  bool inString;
  uint32_t comment = commentStart(text, LineStart(text, offset), offset, inString);
  if (comment < offset) return Spot::Comment;
  return inString ? Spot::String : Spot::Code;
}

uint32_t WordStart(std::string_view text, uint32_t offset) {
  while (offset > 0 && wordByte(text[offset - 1])) offset--;
  return offset;
}

TypeSpot WantsType(std::string_view text, uint32_t start) {
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t' ||
                       text[start - 1] == '\n' || text[start - 1] == '\r'))
    start--;
  if (start >= 1 && text[start - 1] == ':') return TypeSpot::Annotation;
  if (start >= 2 && text.substr(start - 2, 2) == "->") return TypeSpot::Result;
  return TypeSpot::None;
}

uint32_t CodeEnd(std::string_view text, uint32_t offset) {
  uint32_t start = LineStart(text, offset);
  size_t nl = text.find('\n', start);
  auto end = uint32_t(nl == std::string_view::npos ? text.size() : nl);
  bool inString;
  uint32_t code = commentStart(text, start, end, inString);
  while (code > start && (text[code - 1] == ' ' || text[code - 1] == '\t' || text[code - 1] == '\r'))
    code--;
  return code;
}

bool IsKeyword(std::string_view word) {
  for (auto k = size_t(syntax::TokenKind::Fn); k <= size_t(syntax::TokenKind::Return); k++)
    if (syntax::Text(syntax::TokenKind(k)) == word) return true;
  return false;
}

bool IsIdentifier(std::string_view word) {
  std::string s(word);  // the scanner reads up to a NUL byte
  std::vector<uint32_t> lines{0};
  syntax::Scanner scan(s, lines);
  try {
    syntax::Token t = scan.Next();
    return t.Kind == syntax::TokenKind::Identifier && t.Offset == 0 && t.Bytes == s.size();
  } catch (const syntax::Diagnostic&) {
    return false;
  }
}

std::optional<OpenCall> CallAround(std::string_view text, uint32_t from, uint32_t offset) {
  struct open {
    std::string_view name;  // empty for parentheses that group
    uint32_t commas;
  };
  std::vector<open> stack;
  bool inString = false;
  for (uint32_t i = from; i < offset && i < text.size(); i++) {
    char c = text[i];
    if (inString) {
      if (c == '\\') i++;
      else if (c == '"' || c == '\n') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < offset && text[i] != '\n') i++;
    } else if (c == '(') {
      uint32_t end = i;
      while (end > from && (text[end - 1] == ' ' || text[end - 1] == '\t')) end--;
      uint32_t start = WordStart(text, end);
      std::string_view name = text.substr(start, end - start);
      if (IsKeyword(name) || (!name.empty() && name[0] >= '0' && name[0] <= '9')) name = {};
      stack.push_back({name, 0});
    } else if (c == ')') {
      if (!stack.empty()) stack.pop_back();
    } else if (c == ',' && !stack.empty()) {
      stack.back().commas++;
    } else if (c == ';' || c == '{' || c == '}') {
      stack.clear();
    }
  }
  if (inString) return std::nullopt;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (!it->name.empty()) return OpenCall{it->name, it->commas};
  return std::nullopt;
}

void Scan(std::string_view text, uint32_t from, uint32_t to,
          const std::function<void(const Lexeme&)>& each) {
  uint32_t start = LineStart(text, from);
  while (start < to && start < text.size()) {
    std::vector<uint32_t> lines{0};
    syntax::Scanner scan(text.substr(start), lines);
    uint32_t last = start;  // the end of the last token
    // Only blanks and comments lie between tokens: a "//" there is one.
    auto comments = [&](uint32_t until) {
      while (until > last) {
        size_t c = text.substr(last, until - last).find("//");
        if (c == std::string_view::npos) return;
        c += last;
        size_t nl = text.find('\n', c);
        last = uint32_t(nl == std::string_view::npos ? text.size() : nl);
        if (c < to) each({syntax::TokenKind::Eof, uint32_t(c), last});
      }
    };
    try {
      for (;;) {
        syntax::Token t = scan.Next();
        uint32_t at = start + t.Offset;
        comments(t.Kind == syntax::TokenKind::Eof ? uint32_t(text.size()) : at);
        if (t.Kind == syntax::TokenKind::Eof || at >= to) return;
        each({t.Kind, at, at + t.Bytes});
        last = at + t.Bytes;
      }
    } catch (const syntax::Diagnostic& d) {
      // The scanner stops at a fault: go on from the next line.
      uint32_t fault = start + d.Span.Start.Offset;
      comments(fault);
      size_t nl = text.find('\n', fault);
      if (nl == std::string_view::npos) return;
      start = uint32_t(nl + 1);
    }
  }
}

bool BeginsLine(std::string_view text, uint32_t offset) {
  uint32_t line = LineStart(text, offset);
  return text.substr(line, offset - line).find_first_not_of(" \t\r") == std::string_view::npos;
}

uint32_t TokenEndBefore(std::string_view text, uint32_t offset) {
  // Back a line at a time: a line is read from its start alone.
  for (uint32_t line = LineStart(text, offset);; line = LineStart(text, line - 1)) {
    std::optional<uint32_t> end;
    Scan(text, line, offset, [&](const Lexeme& l) {
      if (l.Kind != syntax::TokenKind::Eof && l.End <= offset) end = l.End;
    });
    if (end) return *end;
    if (line == 0) return offset;
  }
}

uint32_t NextToken(std::string_view text, uint32_t offset, syntax::TokenKind k) {
  uint32_t found = uint32_t(text.size());
  bool done = false;
  // A line at a time, so that the search stops at the first line holding one.
  for (uint32_t from = offset; !done && from < text.size();) {
    uint32_t lineEnd = uint32_t(std::min(text.find('\n', from), text.size()));
    Scan(text, from, lineEnd, [&](const Lexeme& l) {
      if (!done && l.Start >= offset && l.Kind == k) found = l.Start, done = true;
    });
    from = lineEnd + 1;
  }
  return found;
}

}  // namespace vesk::lsp
