// Folding ranges, from the blocks of the tree.
#include "lsp/folding.h"

namespace vesk::lsp {

namespace {

struct folder {
  const Text& text;
  std::vector<Fold>& out;

  void block(const syntax::BlockStmt& b) {
    // The closing brace stays in sight: the fold ends on the line before it.
    uint32_t from = text.PlaceOf(b.At.Start, Encoding::Utf8).Line;
    uint32_t to = text.PlaceOf(b.CloseOffset, Encoding::Utf8).Line;
    if (to > from + 1) out.push_back({from, to - 1});
    for (const syntax::StmtPtr& s : b.Statements) stmt(*s);
  }

  void stmt(const syntax::Stmt& s) {
    switch (s.Kind) {
      case syntax::StmtKind::FunctionDecl:
        return block(*static_cast<const syntax::FunctionDecl&>(s).Body);
      case syntax::StmtKind::Block:
        return block(static_cast<const syntax::BlockStmt&>(s));
      case syntax::StmtKind::If: {
        const auto& i = static_cast<const syntax::IfStmt&>(s);
        block(*i.Then);
        if (i.Else) stmt(*i.Else);
        return;
      }
      default:
        return;
    }
  }
};

}  // namespace

std::vector<Fold> FoldingRanges(const Index& ix) {
  std::vector<Fold> out;
  folder f{ix.Source(), out};
  for (const syntax::StmtPtr& s : ix.Tree().Statements) f.stmt(*s);
  return out;
}

}  // namespace vesk::lsp
