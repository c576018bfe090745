// The style, construct by construct. The walk mirrors the parser's, nesting
// bound included, so that it accepts exactly the texts the parser accepts;
// it keeps what the tree drops: parentheses, literals as written, comments.
#include "fmt/printer.h"

#include <algorithm>
#include <array>

#include "fmt/layout.h"
#include "fmt/trivia.h"
#include "syntax/lexer.h"
#include "syntax/operators.h"
#include "syntax/parser.h"

namespace vesk::fmt {

namespace {

using syntax::Token;
using syntax::TokenKind;

constexpr uint32_t blockIndent = 2;
constexpr uint32_t listIndent = 2;  // the arguments or parameters of a broken list

constexpr auto binaryRules = [] {
  std::array<const syntax::OperatorRule*, size_t(TokenKind::Eof) + 1> rules{};
  for (const syntax::OperatorRule& r : syntax::operators) {
    if (r.Precedence > 0) rules[size_t(r.Token)] = &r;
  }
  return rules;
}();

// How leading comments treat the blank lines before them.
enum class Blanks : uint8_t {
  Drop,   // inside a statement
  Keep,   // between statements
  First,  // before the first statement of a block or file: all but the first
};

struct printer {
  std::string_view text;
  std::string& out;
  std::vector<Item>* items;
  std::vector<uint32_t> lines;
  syntax::Scanner scan;
  Layout layout;

  Token ahead;
  Gap gap;             // before ahead
  size_t written = 0;  // of gap's comments
  uint32_t lastEnd = 0;  // of the last token or comment written

  std::vector<Command> cmds;  // of the current item
  uint32_t hard = 0;          // comments emitted so far: a group that holds one breaks
  uint32_t enclosed = 0;      // ... of them in the groups closed so far, at this level
  uint32_t flat = 0;          // columns emitted so far, every Line a blank
  int depth = 0;              // the parser's nesting count
  bool spaced = false;        // the next token follows a blank
  size_t linesSeen = 1;       // of lines, when the gap after the last token was read
  // Comments that end the line of a token where the style keeps the line
  // going (before the "{" of an if, an else or a function's body, and before
  // an else), and any after them: they follow the "{".
  std::vector<Comment> deferred;

  printer(std::string_view text, std::string& out, std::vector<Item>* items)
      : text(text), out(out), items(items), lines{0}, scan(text, lines), layout(text, out) {
    ahead = scan.Next();
    ScanGap(text, 0, ahead.Offset, gap);
    linesSeen = lines.size();
  }

  // The parser's bound, counted the same way.
  struct level {
    printer& p;
    explicit level(printer& q) : p(q) {
      if (++p.depth > syntax::maxNesting) throw Refused{};
    }
    ~level() { p.depth--; }
  };

  void emit(Cmd kind, uint32_t width = 0) { cmds.push_back(Command{kind, false, 0, 0, width}); }
  void line() {
    emit(Cmd::Line);
    flat++;
  }
  // A blank before the next token.
  void space() { spaced = true; }

  void comment(Cmd kind, const Comment& c) {
    // Once one waits, those after it wait too, so that they keep their order
    // and leave the head between whole.
    if (!deferred.empty()) {
      deferred.push_back(c);
      return;
    }
    cmds.push_back(Command{kind, false, c.Offset, c.Bytes, 0});
    hard++;
    lastEnd = std::max(lastEnd, c.End);
  }

  // The deferred comments, in order: the first ends the line it is now on,
  // the others have lines of their own.
  void undefer() {
    bool first = true;
    for (const Comment& c : deferred) {
      cmds.push_back(Command{first ? Cmd::Trailing : Cmd::Own, false, c.Offset, c.Bytes, 0});
      hard++;
      lastEnd = std::max(lastEnd, c.End);
      first = false;
    }
    deferred.clear();
  }

  // Whether a comment that ends the line of t, before ahead, waits for the
  // "{" the line goes on to: t closes a block before an else, or ahead opens
  // one that is not a statement of its own (which follows a ";" or a brace).
  bool defers(TokenKind t) const {
    switch (ahead.Kind) {
      case TokenKind::Else: return true;
      case TokenKind::If: return t == TokenKind::Else;
      case TokenKind::LBrace:
        return t != TokenKind::Semicolon && t != TokenKind::LBrace && t != TokenKind::RBrace;
      default: return false;
    }
  }

  bool at(TokenKind k) const { return ahead.Kind == k; }
  bool commentsAhead() const { return written < gap.Comments.size(); }

  // The comments before ahead that are not written yet, each on its own line.
  void leading(Blanks blanks, bool tokenBlank) {
    bool first = blanks == Blanks::First;
    for (; written < gap.Comments.size(); written++) {
      const Comment& c = gap.Comments[written];
      if (blanks != Blanks::Drop && !first && c.LinesBefore >= 2) emit(Cmd::Blank);
      first = false;
      comment(Cmd::Own, c);
    }
    if (tokenBlank && blanks != Blanks::Drop && !first && gap.LinesBefore >= 2) emit(Cmd::Blank);
  }

  // Writes ahead and moves past it; a comment after it on its line follows it.
  [[gnu::always_inline]] void next() {
    Token t = ahead;
    if (written < gap.Comments.size()) leading(Blanks::Drop, false);
    uint32_t width = t.Bytes;
    if (t.Kind == TokenKind::String) {
      width = 0;
      for (uint32_t i = t.Offset; i < t.Offset + t.Bytes; i++) {
        width += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
      }
    }
    cmds.push_back(Command{Cmd::Text, spaced, t.Offset, t.Bytes, width});
    flat += width + spaced;
    spaced = false;
    lastEnd = t.Offset + t.Bytes;
    if (t.Kind != TokenKind::Eof) {
      ahead = scan.Next();
      // A comment ends at a line feed or the end, so a gap on one line
      // before a token holds none: most gaps need no reading.
      if (lines.size() == linesSeen && ahead.Kind != TokenKind::Eof) {
        gap.Comments.clear();
        gap.LinesBefore = 0;
      } else {
        ScanGap(text, lastEnd, ahead.Offset, gap);
        linesSeen = lines.size();
      }
      written = 0;
      if (!gap.Comments.empty() && gap.Comments[0].LinesBefore == 0) {
        if (defers(t.Kind)) {
          deferred.push_back(gap.Comments[0]);
        } else {
          comment(Cmd::Trailing, gap.Comments[0]);
        }
        written = 1;
      }
    }
  }

  void expect(TokenKind k) {
    if (!at(k)) throw Refused{};
    next();
  }

  // A group over what follows up to its close. Its Open holds the counts
  // at its start until the close makes them what the layout reads: whether
  // the group holds a comment of its own, how many the groups inside it
  // hold, its width flat, and how far its Close is.
  Command start(Cmd kind) const { return Command{kind, false, hard, flat, enclosed}; }
  size_t open() {
    cmds.push_back(start(Cmd::Open));
    return cmds.size() - 1;
  }
  void close(size_t open) {
    Command& g = cmds[open];
    uint32_t all = hard - g.Offset, inner = enclosed - g.Width;
    // To the group around this one, all of them are inside a group.
    enclosed = g.Width + all;
    g.Flag = all > inner;
    g.Offset = inner;
    g.Bytes = flat - g.Bytes;
    g.Width = uint32_t(cmds.size() - open);
    emit(Cmd::Close);
  }

  void typ() {
    expect(TokenKind::Identifier);
    if (at(TokenKind::Question)) next();
  }

  // "(" items ")", flat or one item a line.
  template <class F>
  void list(F item) {
    size_t g = open();
    expect(TokenKind::LParen);
    if (!at(TokenKind::RParen)) {
      emit(Cmd::Indent, listIndent);
      emit(Cmd::SoftLine);
      for (;;) {
        item();
        if (!at(TokenKind::Comma)) break;
        next();
        line();
      }
      leading(Blanks::Drop, false);
      emit(Cmd::Dedent, listIndent);
      emit(Cmd::SoftLine);
    }
    size_t paren = cmds.size();
    expect(TokenKind::RParen);
    // Comments before the ")" come first.
    while (cmds[paren].Kind != Cmd::Text) paren++;
    if (cmds.size() == paren + 1) {
      close(g);
      return;
    }
    // The comment after the ")" stands outside the list: it breaks what
    // holds the list, not the list.
    std::vector<Command> after(cmds.begin() + ptrdiff_t(paren) + 1, cmds.end());
    cmds.resize(paren + 1);
    hard -= uint32_t(after.size());
    close(g);
    cmds.insert(cmds.end(), after.begin(), after.end());
    hard += uint32_t(after.size());
  }

  void function() {
    expect(TokenKind::Fn);
    space();
    expect(TokenKind::Identifier);
    list([this] {
      expect(TokenKind::Identifier);
      expect(TokenKind::Colon);
      space();
      typ();
    });
    space();
    expect(TokenKind::Arrow);
    space();
    typ();
    space();
    block();
  }

  // Statements one a line, indented. An empty block stays "{}" but in an
  // if/else chain, whose blocks open and close on lines of their own.
  void block(bool chain = false) {
    // Comments on lines of their own before the "{" stay before it.
    leading(Blanks::Drop, false);
    // Indented from just after the "{", so that comments after it are.
    size_t brace = cmds.size();
    expect(TokenKind::LBrace);
    cmds.insert(cmds.begin() + ptrdiff_t(brace) + 1, Command{Cmd::Indent, false, 0, 0, blockIndent});
    if (!deferred.empty()) undefer();
    if (at(TokenKind::RBrace) && !commentsAhead()) {
      emit(Cmd::Dedent, blockIndent);
      if (chain) emit(Cmd::Hard);
      next();
      return;
    }
    Blanks blanks = Blanks::First;
    while (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) {
      emit(Cmd::Hard);
      leading(blanks, true);
      statement();
      blanks = Blanks::Keep;
    }
    emit(Cmd::Hard);
    leading(blanks, false);
    emit(Cmd::Dedent, blockIndent);
    emit(Cmd::Hard);
    expect(TokenKind::RBrace);
  }

  void statement() {
    level guard(*this);
    switch (ahead.Kind) {
      case TokenKind::Let:
        next();
        space();
        expect(TokenKind::Identifier);
        if (at(TokenKind::Colon)) {
          next();
          space();
          typ();
        }
        space();
        expect(TokenKind::Assign);
        space();
        expr(1);
        expect(TokenKind::Semicolon);
        return;
      case TokenKind::Return:
        next();
        if (!at(TokenKind::Semicolon)) {
          space();
          expr(1);
        }
        expect(TokenKind::Semicolon);
        return;
      case TokenKind::If:
        next();
        space();
        expr(1);
        space();
        block(true);
        if (at(TokenKind::Else)) {
          space();
          next();
          space();
          if (at(TokenKind::If)) {
            statement();
          } else {
            block(true);
          }
        }
        return;
      case TokenKind::LBrace:
        block();
        return;
      default:
        expr(1);
        expect(TokenKind::Semicolon);
        return;
    }
  }

  // Precedence climbing as the parser does it; returns the height of the
  // tree it would build. The operators one call takes come in falling
  // precedence, so each level's group starts where the call's first operand
  // does and is opened there once the level shows.
  int expr(int min) {
    level guard(*this);
    size_t mark = cmds.size();
    Command atMark = start(Cmd::Chain);
    int height = unary();
    int groupLevel = 0;
    for (;;) {
      const syntax::OperatorRule* rule = binaryRules[size_t(ahead.Kind)];
      if (!rule || rule->Precedence < min) break;
      if (rule->Precedence != groupLevel) {
        if (groupLevel) close(mark);
        cmds.insert(cmds.begin() + ptrdiff_t(mark), atMark);
        groupLevel = rule->Precedence;
      }
      space();
      next();
      line();
      int right = expr(rule->GroupsRight ? rule->Precedence : rule->Precedence + 1);
      height = 1 + std::max(height, right);
      if (depth + height > syntax::maxNesting) throw Refused{};
    }
    if (groupLevel) close(mark);
    return height;
  }

  int unary() {
    if (at(TokenKind::Minus)) {
      next();
      if (at(TokenKind::Integer)) {
        next();
        return 1;
      }
      // Two minus signs apart, so that they read as two.
      if (at(TokenKind::Minus)) space();
      return prefix();
    }
    if (at(TokenKind::Bang)) {
      next();
      return prefix();
    }
    return primary();
  }

  int prefix() {
    level guard(*this);
    return unary() + 1;
  }

  int primary() {
    switch (ahead.Kind) {
      case TokenKind::Integer: case TokenKind::String: case TokenKind::True:
      case TokenKind::False: case TokenKind::Null:
        next();
        return 1;
      case TokenKind::Identifier: {
        next();
        if (!at(TokenKind::LParen)) return 1;
        int height = 0;
        list([this, &height] { height = std::max(height, expr(1)); });
        return height + 1;
      }
      case TokenKind::LParen: {
        next();
        int height = expr(1);
        expect(TokenKind::RParen);
        return height;
      }
      default:
        throw Refused{};
    }
  }

  // Lays out what the current item emitted, and notes where it went.
  void flush(uint32_t sourceStart) {
    Layout::Extent e = layout.Run(cmds);
    if (items) items->push_back(Item{sourceStart, lastEnd, e.Start, e.End});
    cmds.clear();
  }

  uint32_t itemStart() const {
    return commentsAhead() ? gap.Comments[written].Offset : ahead.Offset;
  }

  void run() {
    Blanks blanks = Blanks::First;
    while (!at(TokenKind::Eof)) {
      uint32_t start = itemStart();
      emit(Cmd::Hard);
      leading(blanks, true);
      if (at(TokenKind::Fn)) {
        function();
      } else {
        statement();
      }
      flush(start);
      blanks = Blanks::Keep;
      lines.resize(1);
      linesSeen = 1;
    }
    if (commentsAhead()) {
      uint32_t start = itemStart();
      emit(Cmd::Hard);
      leading(blanks, false);
      flush(start);
    }
    layout.Finish();
  }
};

}  // namespace

void Print(std::string_view text, std::string& out, std::vector<Item>* items) {
  printer(text, out, items).run();
}

}  // namespace vesk::fmt
