// The layout commands the formatter emits: tokens, comments, groups and where lines may break.
#pragma once

#include <cstdint>

namespace vesk::fmt {

enum class Cmd : uint8_t {
  Text,      // bytes of the source: a token, never broken; after a blank when Flag is set
  Line,      // a blank when its group is flat, else a line break
  SoftLine,  // nothing when its group is flat, else a line break
  Hard,      // a line break unless at the start of a line
  Blank,     // an empty line, unless one is there already
  Trailing,  // a comment after code on its line; a line break follows
  Own,       // a comment on a line of its own
  Open,      // a group: flat when all of it fits on the line, else broken;
             // Bytes is its width flat and Width how many commands on its Close is
  Close,
  Indent,    // lines from here on are indented Width more
  Dedent,    // ... or Width less
};

struct Command {
  Cmd Kind;
  // An Open whose group holds a comment, so never fits; a
  // Text after a blank (none at the start of a line).
  bool Flag = false;
  uint32_t Offset = 0;  // Text and comments: where in the source
  uint32_t Bytes = 0;
  uint32_t Width = 0;  // Text: code points; Indent and Dedent: columns
};

}  // namespace vesk::fmt
