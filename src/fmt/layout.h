// The layout printer: chooses where a run of commands breaks its lines.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fmt/doc.h"

namespace vesk::fmt {

// Lines are kept to this many code points where a group can break.
constexpr int lineWidth = 100;
// How much further in a broken chain of operators continues.
constexpr int continuation = 4;

// Lays out commands into text, one top-level item after another; what it
// knows of the current line carries from one item to the next.
class Layout {
 public:
  // Tokens and comments are copied in moves of this many bytes: the source
  // must have as many readable bytes after its end.
  static constexpr uint32_t slack = 16;

  // Writes into out, which it sizes as it goes and trims in Finish.
  Layout(std::string_view source, std::string& out) : source(source), out(out) {}

  // Where the item's first text begins in out and where its last ends,
  // line feeds and indentation outside; both are out's size when it wrote none.
  struct Extent {
    size_t Start;
    size_t End;
  };
  Extent Run(const std::vector<Command>& cmds);

  // Ends the last line; an output without text stays empty.
  void Finish();

 private:
  // Grows out to what its owner reserved at once, then by doubling.
  void room(size_t bytes) {
    if (size + bytes > out.size()) {
      out.resize(std::max({out.size() * 2, size + bytes, out.capacity()}));
    }
  }
  void text(uint32_t offset, uint32_t bytes, uint32_t width);
  void newline() {
    if (!lineStart) {
      room(1);
      out[size++] = '\n';
      lineStart = true;
      if (!frames.empty() && frames.back().How == Mode::Packed && !frames.back().Continued) {
        continueChain();
      }
    }
    pendingSpace = false;
  }
  void continueChain();
  static bool commentsInLast(const Command* open);
  static bool chainLast(const Command* open, int left);
  bool fits(const std::vector<Command>& cmds, size_t open) const;
  bool fitsFrom(const Command* c, const Command* end, int left, int flatDepth) const;

  // The groups open at this point that are not flat, innermost last.
  enum class Mode : uint8_t { Broken, Hugged, Packed };
  struct Frame {
    Mode How;
    bool Continued = false;  // a Packed chain that has broken a line
    bool Indented = false;   // ... and indents its lines itself: no chain around it does
  };
  std::vector<Frame> frames;

  std::string_view source;
  std::string& out;
  size_t size = 0;  // of out's bytes written
  int indent = 0;
  int column = 0;
  bool lineStart = true;
  bool pendingSpace = false;
};

}  // namespace vesk::fmt
