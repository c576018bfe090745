// Requests that dress the text: semantic tokens, the types of lets written
// without one, and the folding of blocks.
#include "lsp/lexical.h"
#include "lsp/params.h"
#include "lsp/server.h"

namespace vesk::lsp {

namespace {

using Sort = check::Record::Sort;
using syntax::TokenKind;

// Indexes into semanticTokenTypes, and bits of semanticTokenModifiers.
enum : int { keyword, function, parameter, variable, string_, number_, comment, operator_, type };
constexpr int declaration = 1, defaultLibrary = 2;

bool isOperator(TokenKind k) {
  switch (k) {
    case TokenKind::Eq: case TokenKind::NotEq: case TokenKind::LessEq: case TokenKind::GreaterEq:
    case TokenKind::AndAnd: case TokenKind::OrOr: case TokenKind::QuestionQuestion:
    case TokenKind::Plus: case TokenKind::Minus: case TokenKind::Star: case TokenKind::Slash:
    case TokenKind::Percent: case TokenKind::Bang: case TokenKind::Less: case TokenKind::Greater:
    case TokenKind::Assign:
      return true;
    default:
      return false;
  }
}

}  // namespace

json::value Server::semanticTokens(const json::object& params, bool ranged) const {
  const document* d = named(params);
  if (!d) return nullptr;
  std::string_view text = d->text->Str();
  Extent want{0, uint32_t(text.size())};
  if (ranged) {
    std::optional<Extent> e = extentOf(*d, params.if_contains("range"));
    if (!e) throw refusal{invalidParams, "range must hold a start and an end"};
    want = *e;
  }
  const Index& ix = *d->index;
  std::vector<const Seen*> seens = ix.Between(LineStart(text, want.Start), want.End);
  size_t next = 0;
  json::array data;
  Place last{0, 0};
  Scan(text, want.Start, want.End, [&](const Lexeme& l) {
    if (l.End <= want.Start) return;
    int kind = -1, mods = 0;
    if (l.Kind == TokenKind::Eof) {
      kind = comment;
    } else if (l.Kind == TokenKind::Integer) {
      kind = number_;
    } else if (l.Kind == TokenKind::String) {
      kind = string_;
    } else if (l.Kind >= TokenKind::Fn && l.Kind <= TokenKind::Return) {
      kind = keyword;
    } else if (isOperator(l.Kind)) {
      kind = operator_;
    } else if (l.Kind == TokenKind::Identifier) {
      while (next < seens.size() && seens[next]->At.Start < l.Start) next++;
      const Seen* s = next < seens.size() && seens[next]->At.Start == l.Start ? seens[next] : nullptr;
      if (s) {
        switch (s->Kind) {
          case Sort::Variable: kind = ix.IsParameter(*s) ? parameter : variable; break;
          case Sort::Let: kind = variable, mods = declaration; break;
          case Sort::Parameter: kind = parameter, mods = declaration; break;
          case Sort::Function: kind = function, mods = declaration; break;
          case Sort::Call: kind = function, mods = ix.FunctionOf(*s) ? 0 : defaultLibrary; break;
          default: break;
        }
      } else if (WantsType(text, l.Start) != TypeSpot::None) {
        kind = type;
      }
    }
    if (kind < 0) return;
    Place a = d->text->PlaceOf(l.Start, encoding), b = d->text->PlaceOf(l.End, encoding);
    if (b.Line != a.Line) return;
    // Each token relative to the one before: its line, and its start when on the same line.
    data.push_back(a.Line - last.Line);
    data.push_back(a.Line == last.Line ? a.Character - last.Character : a.Character);
    data.push_back(b.Character - a.Character);
    data.push_back(kind);
    data.push_back(mods);
    last = a;
  });
  return json::object{{"data", std::move(data)}};
}

json::value Server::inlayHints(const json::object& params) const {
  const document* d = named(params);
  if (!d) return nullptr;
  std::optional<Extent> want = extentOf(*d, params.if_contains("range"));
  if (!want) throw refusal{invalidParams, "range must hold a start and an end"};
  std::string_view text = d->text->Str();
  json::array out;
  for (const Seen* s : d->index->Between(want->Start, want->End)) {
    if (s->Kind != Sort::Let) continue;
    size_t after = text.find_first_not_of(" \t\r\n", s->At.End);
    if (after != std::string_view::npos && text[after] == ':') continue;  // written already
    // The protocol's inlay hint kind 1: a type.
    out.push_back(json::object{{"position", place(*d, s->At.End)},
                               {"label", ": " + check::Unpack(s->Type).String()},
                               {"kind", 1}});
  }
  return out;
}

namespace {

struct folder {
  const Text& text;
  json::array& out;

  void block(const syntax::BlockStmt& b) {
    // The closing brace stays in sight: the fold ends on the line before it.
    uint32_t from = text.PlaceOf(b.At.Start, Encoding::Utf8).Line;
    uint32_t to = text.PlaceOf(b.CloseOffset, Encoding::Utf8).Line;
    if (to > from + 1) out.push_back(json::object{{"startLine", from}, {"endLine", to - 1}});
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

json::value Server::foldingRanges(const json::object& params) const {
  const document* d = named(params);
  if (!d) return nullptr;
  json::array out;
  folder f{*d->text, out};
  for (const syntax::StmtPtr& s : d->index->Tree().Statements) f.stmt(*s);
  return out;
}

}  // namespace vesk::lsp
