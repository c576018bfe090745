// The layout printer: a group is flat when it fits on what is left of its line,
// up to the next place a line may break after it, and broken otherwise.
#include "fmt/doc.h"

namespace vesk::fmt {

void Layout::text(uint32_t offset, uint32_t bytes, uint32_t width) {
  if (lineStart) {
    out.append(size_t(indent), ' ');
    column = indent;
    lineStart = false;
  } else if (pendingSpace) {
    out += ' ';
    column++;
  }
  pendingSpace = false;
  if (!wroteText) {
    firstText = out.size();
    wroteText = true;
  }
  out.append(source.data() + offset, bytes);
  column += int(width);
  lastText = out.size();
  lastBlank = false;
}

void Layout::newline() {
  if (!lineStart) {
    out += '\n';
    lineStart = true;
  }
  pendingSpace = false;
}

// Scans from the group's Open: its own breaks count as blanks, and after its
// Close the text up to the next break of any kind still has to fit, as the
// enclosing groups are broken whenever this question is asked.
bool Layout::fits(const std::vector<Command>& cmds, size_t open) const {
  int left = lineWidth - (lineStart ? indent : column + (pendingSpace ? 1 : 0));
  int depth = 1;  // 0 once past the group's Close
  for (size_t i = open; i < cmds.size(); i++) {
    const Command& c = cmds[i];
    switch (c.Kind) {
      case Cmd::Text: left -= int(c.Width); break;
      case Cmd::Space: left--; break;
      case Cmd::Line:
        if (depth == 0) return true;
        left--;
        break;
      case Cmd::SoftLine:
        if (depth == 0) return true;
        break;
      case Cmd::Hard: case Cmd::Blank: case Cmd::Trailing: case Cmd::Own:
        return true;
      case Cmd::Open: depth++; break;
      case Cmd::Close: depth--; break;
      case Cmd::Indent: case Cmd::Dedent: break;
    }
    if (left < 0) return false;
  }
  return true;
}

Layout::Extent Layout::Run(const std::vector<Command>& cmds) {
  wroteText = false;
  // Groups nest, and every group inside a flat one is flat: the depth at
  // which flatness began is all the state the modes need.
  int depth = 0;
  int flatFrom = 0;
  for (size_t i = 0; i < cmds.size(); i++) {
    const Command& c = cmds[i];
    switch (c.Kind) {
      case Cmd::Text: text(c.Offset, c.Bytes, c.Width); break;
      case Cmd::Space:
        if (!lineStart) pendingSpace = true;
        break;
      case Cmd::Line:
        if (flatFrom) {
          if (!lineStart) pendingSpace = true;
        } else {
          newline();
        }
        break;
      case Cmd::SoftLine:
        if (!flatFrom) newline();
        break;
      case Cmd::Hard: newline(); break;
      case Cmd::Blank:
        newline();
        if (!out.empty() && !lastBlank) {
          out += '\n';
          lastBlank = true;
        }
        break;
      case Cmd::Trailing:
        pendingSpace = true;
        text(c.Offset, c.Bytes, 0);
        newline();
        break;
      case Cmd::Own:
        newline();
        text(c.Offset, c.Bytes, 0);
        newline();
        break;
      case Cmd::Open:
        depth++;
        if (!flatFrom && !c.Broken && fits(cmds, i + 1)) flatFrom = depth;
        break;
      case Cmd::Close:
        if (flatFrom == depth) flatFrom = 0;
        depth--;
        break;
      case Cmd::Indent: indent += int(c.Width); break;
      case Cmd::Dedent: indent -= int(c.Width); break;
    }
  }
  if (!wroteText) return {out.size(), out.size()};
  return {firstText, lastText};
}

void Layout::Finish() {
  if (!lineStart) out += '\n';
  lineStart = true;
}

}  // namespace vesk::fmt
