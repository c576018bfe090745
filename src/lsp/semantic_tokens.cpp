// Semantic tokens: the lexer's kinds, and the checker's meaning of each name.
#include "lsp/semantic_tokens.h"

#include "lsp/lexical.h"

namespace vesk::lsp {

// A token's kind is an index into this list, so its order must match the enum below: "keyword" is
// 0 and "type" is 8.
const std::string_view semanticTokenTypes[9] = {"keyword", "function", "parameter", "variable", "string",
                                                "number",  "comment",  "operator",  "type"};
// The entry at index i is bit 1 << i of a token's mods.
const std::string_view semanticTokenModifiers[2] = {"declaration", "defaultLibrary"};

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

std::vector<Token> SemanticTokens(const Index& ix, Extent want) {
  std::string_view text = ix.Source().Str();
  // Records are taken from the start of the line, not from want.Start, so that a name beginning
  // before the stretch and reaching into it still finds its record.
  std::vector<const Seen*> seens = ix.Between(LineStart(text, want.Start), want.End);
  // This only moves forward, which works because records and lexemes both come in order of their
  // starts.
  size_t next = 0;
  std::vector<Token> out;
  Scan(text, want.Start, want.End, [&](const Lexeme& l) {
    if (l.End <= want.Start) return;
    int kind = -1, mods = 0;
    // Scan hands over comments under the kind Eof.
    if (l.Kind == TokenKind::Eof) {
      kind = comment;
    } else if (l.Kind == TokenKind::Integer) {
      kind = number_;
    } else if (l.Kind == TokenKind::String) {
      // This needs the keywords to stand together in TokenKind, from Fn to Return.
      kind = string_;
    } else if (l.Kind >= TokenKind::Fn && l.Kind <= TokenKind::Return) {
      kind = keyword;
    } else if (isOperator(l.Kind)) {
      kind = operator_;
    } else if (l.Kind == TokenKind::Identifier) {
      while (next < seens.size() && seens[next]->At.Start < l.Start) next++;
      // Only a record starting exactly where the identifier does describes it. Without one, the
      // name is coloured only if it stands where a type is wanted.
      const Seen* s = next < seens.size() && seens[next]->At.Start == l.Start ? seens[next] : nullptr;
      if (s) {
        switch (s->Kind) {
          case Sort::Variable: kind = ix.IsParameter(*s) ? parameter : variable; break;
          case Sort::Let: kind = variable, mods = declaration; break;
          case Sort::Parameter: kind = parameter, mods = declaration; break;
          case Sort::Function: kind = function, mods = declaration; break;
          // A call for which FunctionOf finds no function is marked as one of the language's own.
          case Sort::Call: kind = function, mods = ix.FunctionOf(*s) ? 0 : defaultLibrary; break;
          default: break;
        }
      } else if (WantsType(text, l.Start) != TypeSpot::None) {
        kind = type;
      }
    }
    // Kind is still -1 for punctuation and for names nothing is known about, and these give no
    // token.
    if (kind >= 0) out.push_back(Token{{l.Start, l.End}, kind, mods});
  });
  return out;
}

}  // namespace vesk::lsp
