// The layout commands the formatter emits: tokens, comments, groups and where lines may break.
#pragma once

#include <cstdint>

namespace vesk::fmt {

enum class Cmd : uint8_t {
  Text,      // bytes of the source: a token, never broken; after a blank when Flag is set
  Line,      // a blank when its group is flat, else a line break (see Open and Chain)
  SoftLine,  // nothing when its group is flat, else a line break
  Hard,      // a line break unless at the start of a line
  Blank,     // an empty line, unless one is there already
  Trailing,  // a comment after code on its line; a line break follows
  Own,       // a comment on a line of its own
  Open,      // a list: flat when all of it fits on the line, else broken at every
             // Line; one whose only comments are in groups in its last item,
             // or whose last item is a chain, stays on its line when that fits
             // up to the first comment or the chain's first Line, and breaks
             // inside that item
  Chain,     // operators: flat when all of it fits, else packed: a Line breaks
             // only where what follows it, up to the next, does not fit, and
             // the lines after the first are continued
  Close,     // the end of the last Open or Chain
  Indent,    // lines from here on are indented Width more
  Dedent,    // ... or Width less
};

struct Command {
  Cmd Kind;
  // An Open or Chain that holds a comment of its own, outside the groups in
  // it, so never fits; a Text after a blank (none at the start of a line).
  bool Flag = false;
  // Text and comments: where in the source; an Open or Chain: how many
  // comments the groups inside it hold.
  uint32_t Offset = 0;
  // Text and comments: how many; an Open or Chain: its width flat.
  uint32_t Bytes = 0;
  // Text: code points; Indent and Dedent: columns; an Open or Chain: how many
  // commands on its Close is.
  uint32_t Width = 0;
};

}  // namespace vesk::fmt
