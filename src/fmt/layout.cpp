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
  return fitsFrom(cmds.data() + open + g.Width + 1, cmds.data() + cmds.size(), left, 1);
}

// Whether the commands from c take at most left columns up to the next place
// a line may break: a comment, a hard break, or a Line or SoftLine of a group
// opened fewer than flatDepth groups in from c (deeper ones count flat).
bool Layout::fitsFrom(const Command* c, const Command* end, int left, int flatDepth) const {
  int depth = 0;
  for (; c < end; c++) {
    switch (c->Kind) {
      case Cmd::Text:
        left -= int(c->Width) + c->Flag;
        if (left < 0) return false;
        break;
      case Cmd::Line:
        if (depth < flatDepth) return true;
        if (--left < 0) return false;
        break;
      case Cmd::SoftLine:
        if (depth < flatDepth) return true;
        break;
      case Cmd::Hard: case Cmd::Blank: case Cmd::Trailing: case Cmd::Own:
        return true;
      case Cmd::Open: case Cmd::Chain: depth++; break;
      case Cmd::Close: depth--; break;
      case Cmd::Indent: case Cmd::Dedent: break;
    }
  }
  return true;
}

// Whether the comments of a list all lie in its last item: no item starts
// after the first, so that only the list's close follows the item that breaks.
bool Layout::commentsInLast(const Command* open) {
  bool commented = false;
  int depth = 0;
  for (const Command *c = open + 1, *close = open + open->Width; c < close; c++) {
    switch (c->Kind) {
      case Cmd::Line:
        if (depth == 0 && commented) return false;
        break;
      case Cmd::Trailing: case Cmd::Own: commented = true; break;
      case Cmd::Open: case Cmd::Chain: depth++; break;
      case Cmd::Close: depth--; break;
      default: break;
    }
  }
  return true;
}

// Whether a list's last item is a chain alone and the list fits on its line
// up to the chain's first break: the chain then breaks rather than the list,
// and continues from the list's line as one outside a call does.
bool Layout::chainLast(const Command* open, int left) {
  const Command* close = open + open->Width;
  // The last item starts after the list's last Line, or its first SoftLine.
  const Command* item = nullptr;
  int depth = 0;
  for (const Command* c = open + 1; c < close; c++) {
    if (c->Kind == Cmd::Open || c->Kind == Cmd::Chain) {
      depth++;
    } else if (c->Kind == Cmd::Close) {
      depth--;
    } else if (depth == 0 && (c->Kind == Cmd::Line || (c->Kind == Cmd::SoftLine && !item))) {
      item = c + 1;
    }
  }
  if (!item || item->Kind != Cmd::Chain || item[item->Width + 1].Kind != Cmd::Dedent) return false;
  depth = 0;
  for (const Command* c = open + 1; c < close; c++) {
    switch (c->Kind) {
      case Cmd::Text:
        left -= int(c->Width) + c->Flag;
        if (left < 0) return false;
        break;
      case Cmd::Line:
        if (c > item && depth == 1) return true;
        if (--left < 0) return false;
        break;
      case Cmd::SoftLine:
        if (c > item && depth == 1) return true;
        break;
      case Cmd::Open: case Cmd::Chain: depth++; break;
      case Cmd::Close: depth--; break;
      default: break;
    }
  }
  return true;
}

// A chain's first break indents the rest of it, unless a chain it is an
// operand of has done so already: one expression continues one step in.
void Layout::continueChain() {
  Frame& f = frames.back();
  f.Continued = true;
  for (size_t i = frames.size() - 1; i-- > 0 && frames[i].How == Mode::Packed;) {
    if (frames[i].Indented) return;
  }
  f.Indented = true;
  indent += continuation;
}

Layout::Extent Layout::Run(const std::vector<Command>& cmds) {
  size_t before = size;
  // Every group met here is inside groups that are not flat: a flat one is
  // written whole where it opens.
  const Command* begin = cmds.data();
  const Command* end = begin + cmds.size();
  auto mode = [&] { return frames.empty() ? Mode::Broken : frames.back().How; };
  for (const Command* c = begin; c < end; c++) {
    switch (c->Kind) {
      case Cmd::Text:
        if (c->Flag && !lineStart) pendingSpace = true;
        text(c->Offset, c->Bytes, c->Width);
        break;
      case Cmd::Line:
        switch (mode()) {
          case Mode::Broken: newline(); break;
          case Mode::Hugged:
            if (!lineStart) pendingSpace = true;
            break;
          case Mode::Packed:
            if (lineStart) break;
            if (fitsFrom(c + 1, end, lineWidth - column - 1, 1)) {
              pendingSpace = true;
            } else {
              newline();
            }
            break;
        }
        break;
      case Cmd::SoftLine:
        if (mode() == Mode::Broken) newline();
        break;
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
      case Cmd::Open: case Cmd::Chain: {
        // A flat group is all texts and blanks: written here in one go, on
        // to its Close. Its indentation changes even out.
        bool inner = c->Offset > 0;
        if (!c->Flag && !inner && fits(cmds, size_t(c - begin))) {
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
        Mode m = Mode::Broken;
        if (c->Kind == Cmd::Chain) {
          m = Mode::Packed;
        } else if (!c->Flag) {
          int left = lineWidth - (lineStart ? indent : column + (pendingSpace ? 1 : 0));
          if (inner ? commentsInLast(c) && fitsFrom(c + 1, end, left, 0) : chainLast(c, left)) {
            m = Mode::Hugged;
          }
        }
        frames.push_back(Frame{m});
        break;
      }
      case Cmd::Close:
        if (frames.back().Indented) indent -= continuation;
        frames.pop_back();
        break;
      case Cmd::Indent:
        if (mode() != Mode::Hugged) indent += int(c->Width);
        break;
      case Cmd::Dedent:
        if (mode() != Mode::Hugged) indent -= int(c->Width);
        break;
    }
  }
  // The item's text lies between the line feeds and indentation before it
  // and the line feed a comment may end it with.
  size_t start = before;
  while (start < size && (out[start] == '\n' || out[start] == ' ')) start++;
  size_t stop = size;
  if (lineStart && stop > start) stop--;
  return {start, stop};
}

void Layout::Finish() {
  newline();
  out.resize(size);
}

}  // namespace vesk::fmt
