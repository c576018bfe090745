// Selection ranges from the tree's statements and blocks.
#include "lsp/selection_range.h"

#include <algorithm>

#include "lsp/lexical.h"

namespace vesk::lsp {

namespace {

using syntax::StmtKind;

// Gives the bytes of a statement as Start up to, not including, End. CloseOffset is where the
// closing brace stands, so adding 1 takes the brace in. An if with an else recurses, so a chain of
// else-ifs ends where its last branch does.
Extent extentOf(std::string_view text, const syntax::Stmt& s) {
  switch (s.Kind) {
    case StmtKind::FunctionDecl:
      return {s.At.Start, static_cast<const syntax::FunctionDecl&>(s).Body->CloseOffset + 1};
    case StmtKind::Block:
      return {s.At.Start, static_cast<const syntax::BlockStmt&>(s).CloseOffset + 1};
    case StmtKind::If: {
      const auto& i = static_cast<const syntax::IfStmt&>(s);
      return {s.At.Start, i.Else ? extentOf(text, *i.Else).End : i.Then->CloseOffset + 1};
    }
    default:
      // Through its ";", or to the end of the text when there is none.
      return {s.At.Start, std::min(NextToken(text, s.At.Start, syntax::TokenKind::Semicolon) + 1,
                                   uint32_t(text.size()))};
  }
}

// Both ends count, so a cursor right behind the last byte still belongs to the extent. Two
// statements that touch, such as 0 to 2 and 2 to 4, therefore both hold offset 2.
bool holds(Extent e, uint32_t offset) { return e.Start <= offset && offset <= e.End; }

// Outermost first.
void descend(std::string_view text, const syntax::Stmt& s, uint32_t offset, std::vector<Extent>& out) {
  Extent e = extentOf(text, s);
  if (!holds(e, offset)) return;
  out.push_back(e);
  auto each = [&](const syntax::BlockStmt& b) {
    // Inside the braces, then each statement there.
    Extent inner{b.At.Start + 1, b.CloseOffset};
    if (!holds(inner, offset)) return;
    out.push_back(inner);
    // Statements away from the offset return at once. Two that touch at it may both add extents,
    // which SelectionRanges sorts out.
    for (const syntax::StmtPtr& c : b.Statements) descend(text, *c, offset, out);
  };
  switch (s.Kind) {
    case StmtKind::FunctionDecl: return each(*static_cast<const syntax::FunctionDecl&>(s).Body);
    case StmtKind::Block: return each(static_cast<const syntax::BlockStmt&>(s));
    case StmtKind::If: {
      const auto& i = static_cast<const syntax::IfStmt&>(s);
      Extent then{i.Then->At.Start, i.Then->CloseOffset + 1};
      // With the cursor in the condition, neither branch holds it and the if itself is the last
      // extent added.
      if (holds(then, offset)) {
        out.push_back(then);
        each(*i.Then);
      } else if (i.Else) {
        descend(text, *i.Else, offset, out);
      }
      return;
    }
    default: return;
  }
}

}  // namespace

std::vector<Extent> SelectionRanges(const Index& ix, uint32_t offset) {
  std::string_view text = ix.Source().Str();
  // The whole text always comes first, so the result is never empty, even between statements.
  std::vector<Extent> outer{{0, uint32_t(text.size())}};
  if (const syntax::Stmt* top = ix.TopStatementAt(offset)) descend(text, *top, offset, outer);
  if (const Seen* s = ix.At(offset)) outer.push_back({s->At.Start, s->At.End});
  // Innermost first, each strictly inside the next.
  std::vector<Extent> out;
  for (auto it = outer.rbegin(); it != outer.rend(); ++it) {
    // Walking inwards out, an extent that does not hold the last one kept is dropped. With 0 to 2
    // and 2 to 4 both collected at offset 2, the later one is kept and the earlier one goes,
    // because its end 2 is less than 4.
    if (!out.empty() && (it->Start > out.back().Start || it->End < out.back().End)) continue;
    if (!out.empty() && it->Start == out.back().Start && it->End == out.back().End) continue;
    out.push_back(*it);
  }
  return out;
}

}  // namespace vesk::lsp
