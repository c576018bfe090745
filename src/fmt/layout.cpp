// The layout printer: a group is flat when it fits on what is left of its line,
// up to the next place a line may break after it, and broken otherwise.
#include "fmt/layout.h"

#include <cstring>

namespace vesk::fmt {

// Most indentations, copied in one fixed move.
constexpr char spaces[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Tokens are short: most are copied in one fixed move of 16 bytes, which the
// text's padding and out's slack allow.
inline void Layout::text(uint32_t offset, uint32_t bytes, uint32_t width) {
  room(size_t(indent) + 1 + bytes + slack + sizeof spaces);
  char* p = out.data() + size;
  if (lineStart) {
    if (size_t(indent) <= sizeof spaces) {
      std::memcpy(p, spaces, sizeof spaces);
    } else {
      std::memset(p, ' ', size_t(indent));
    }
    p += indent;
    column = indent;
    lineStart = false;
  } else if (pendingSpace) {
    *p++ = ' ';
    column++;
  }
  pendingSpace = false;
  if (bytes <= slack) {
    std::memcpy(p, source.data() + offset, slack);
  } else {
    std::memcpy(p, source.data() + offset, bytes);
  }
  size = size_t(p - out.data()) + bytes;
  column += int(width);
}

// A group fits when it does flat and so does what follows it up to the next
// place a line may break (as the enclosing groups are broken whenever this
// is asked, every Line there breaks).
bool Layout::fits(const std::vector<Command>& cmds, size_t open) const {
  const Command& g = cmds[open];
  int left = lineWidth - (lineStart ? indent : column + (pendingSpace ? 1 : 0)) - int(g.Bytes);
  if (left < 0) return false;
  for (const Command *c = cmds.data() + open + g.Width + 1, *end = cmds.data() + cmds.size();
       c < end; c++) {
    switch (c->Kind) {
      case Cmd::Text:
        left -= int(c->Width) + c->Flag;
        if (left < 0) return false;
        break;
      case Cmd::Line: case Cmd::SoftLine: case Cmd::Hard: case Cmd::Blank: case Cmd::Trailing:
      case Cmd::Own:
        return true;
      case Cmd::Open: case Cmd::Close: case Cmd::Indent: case Cmd::Dedent:
        break;
    }
  }
  return true;
}

Layout::Extent Layout::Run(const std::vector<Command>& cmds) {
  size_t before = size;
  // Every group met here is inside broken ones only: a flat one is
  // written whole where it opens.
  const Command* begin = cmds.data();
  for (const Command *c = begin, *end = begin + cmds.size(); c < end; c++) {
    switch (c->Kind) {
      case Cmd::Text:
        if (c->Flag && !lineStart) pendingSpace = true;
        text(c->Offset, c->Bytes, c->Width);
        break;
      case Cmd::Line: case Cmd::SoftLine: newline(); break;
      case Cmd::Hard: newline(); break;
      case Cmd::Blank:
        // After newline the text ends in a line feed; two mean an empty line.
        newline();
        if (size > 0 && (size < 2 || out[size - 2] != '\n')) {
          room(1);
          out[size++] = '\n';
        }
        break;
      case Cmd::Trailing:
        pendingSpace = true;
        text(c->Offset, c->Bytes, 0);
        newline();
        break;
      case Cmd::Own:
        newline();
        text(c->Offset, c->Bytes, 0);
        newline();
        break;
      case Cmd::Open:
        // A flat group is all texts and blanks: written here in one go, on
        // to its Close. Its indentation changes even out.
        if (!c->Flag && fits(cmds, size_t(c - begin))) {
          const Command* close = c + c->Width;
          for (c++; c < close; c++) {
            if (c->Kind == Cmd::Text) {
              if (c->Flag && !lineStart) pendingSpace = true;
              text(c->Offset, c->Bytes, c->Width);
            } else if (c->Kind == Cmd::Line && !lineStart) {
              pendingSpace = true;
            }
          }
          break;
        }
        break;
      case Cmd::Close: break;
      case Cmd::Indent: indent += int(c->Width); break;
      case Cmd::Dedent: indent -= int(c->Width); break;
    }
  }
  // The item's text lies between the line feeds and indentation before it
  // and the line feed a comment may end it with.
  size_t start = before;
  while (start < size && (out[start] == '\n' || out[start] == ' ')) start++;
  size_t end = size;
  if (lineStart && end > start) end--;
  return {start, end};
}

void Layout::Finish() {
  newline();
  out.resize(size);
}

}  // namespace vesk::fmt
