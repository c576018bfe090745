// Completion by context: types after ":" and "->", nothing after "let" and
// "fn", otherwise the names in scope, the functions, builtins and keywords.
#include "lsp/completion.h"

#include <cctype>

#include <algorithm>
#include <string>

#include "check/builtins.h"
#include "lsp/builtin_docs.h"
#include "lsp/lexical.h"

namespace vesk::lsp {

namespace {

// A reply holds at most this many items and says when it was cut: a large
// file has thousands of functions, and the client asks again as the word grows.
constexpr size_t maxItems = 200;

// Whether name starts with what was typed, ignoring case.
bool startsWith(std::string_view name, std::string_view typed) {
  if (typed.size() > name.size()) return false;
  for (size_t i = 0; i < typed.size(); i++)
    if (std::tolower((unsigned char)name[i]) != std::tolower((unsigned char)typed[i])) return false;
  return true;
}

// The type the place at start wants, where it is plain: after "return" the
// function's result, after "let name: T =" that T, in a call's argument that
// parameter's.
std::optional<check::Type> expected(const Index& ix, std::string_view text, uint32_t start) {
  const check::Model* m = ix.Checked();
  if (!m) return std::nullopt;
  std::vector<Lexeme> line;
  Scan(text, LineStart(text, start), start, [&](const Lexeme& l) {
    if (l.Kind != syntax::TokenKind::Eof) line.push_back(l);
  });
  auto kind = [&](size_t back) { return line.size() > back ? line[line.size() - 1 - back].Kind : syntax::TokenKind::Eof; };
  using K = syntax::TokenKind;
  if (kind(0) == K::Return) {
    const syntax::Stmt* top = ix.TopStatementAt(start);
    if (!top || top->Kind != syntax::StmtKind::FunctionDecl) return std::nullopt;
    auto sig = m->Signatures.find(std::string(static_cast<const syntax::FunctionDecl*>(top)->Name(ix.Tree().Source)));
    if (sig != m->Signatures.end()) return sig->second.Return;
    return std::nullopt;
  }
  if (kind(0) == K::Assign) {
    size_t q = kind(1) == K::Question;
    if (kind(1 + q) == K::Identifier && kind(2 + q) == K::Colon && kind(3 + q) == K::Identifier && kind(4 + q) == K::Let) {
      const Lexeme& t = line[line.size() - 2 - q];
      syntax::TypeRef ref{{t.Start, t.End}, q == 1};
      try {
        return check::Annotation(text, ref, false);
      } catch (const syntax::Diagnostic&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::optional<OpenCall> call = CallAround(text, ix.StatementStart(start), start);
  if (!call) return std::nullopt;
  if (const check::BuiltinRule* b = check::FindBuiltin(call->Name)) {
    if (b->Rule == check::ParamRule::Exact && call->Argument < b->Arity) return b->Params[call->Argument];
    return std::nullopt;
  }
  auto sig = m->Signatures.find(std::string(call->Name));
  if (sig == m->Signatures.end() || call->Argument >= sig->second.Params.size()) return std::nullopt;
  return sig->second.Params[call->Argument];
}

// Whether a statement may begin at start: nothing but blanks and comments
// before it, or the end of a statement or the brace of a block.
bool statementStarts(std::string_view text, uint32_t start) {
  uint32_t end = TokenEndBefore(text, start);
  if (end == start) return start == 0 || std::isspace((unsigned char)text[start - 1]) ||
                           text[start - 1] == ';' || text[start - 1] == '{' || text[start - 1] == '}';
  char c = text[end - 1];
  return c == ';' || c == '{' || c == '}';
}

// The text a call snippet inserts: the name and a placeholder for each
// parameter, named.
std::string snippet(const Index& ix, const Candidate& c) {
  std::vector<std::string_view> params;
  if (const check::BuiltinRule* b = check::FindBuiltin(c.Name)) {
    for (size_t i = 0; i < b->Arity; i++) params.push_back(DocOf(b->Id).Params[i]);
  } else if (const check::Model* m = ix.Checked()) {
    auto f = m->Functions.find(c.Name);
    if (f == m->Functions.end()) return "";
    for (const syntax::Parameter& p : f->second->Params) params.push_back(p.Name(ix.Tree().Source));
  }
  std::string out = c.Name + "(";
  for (size_t i = 0; i < params.size(); i++) {
    if (i > 0) out += ", ";
    out += "${" + std::to_string(i + 1) + ":" + std::string(params[i]) + "}";
  }
  return out + ")";
}

}  // namespace

CompletionList Complete(const Index& ix, uint32_t offset, const CompletionOptions& options) {
  std::string_view text = ix.Source().Str();
  if (SpotAt(text, offset) != Spot::Code) return {};
  uint32_t start = WordStart(text, offset);
  std::string_view typed = text.substr(start, offset - start);
  if (!typed.empty() && std::isdigit((unsigned char)typed[0])) return {};

  // The small fixed sets are always offered whole; the program's names fill
  // the rest of the room, those in scope first.
  std::vector<Candidate> fixed, names;
  TypeSpot spot = WantsType(text, start);
  if (spot != TypeSpot::None) {
    for (size_t i = 0; i < std::size(check::TypeNames); i++) {
      auto name = check::TypeName(i);
      if (name == check::TypeName::Null || (name == check::TypeName::Void && spot != TypeSpot::Result)) continue;
      fixed.push_back({std::string(check::TypeNames[i]), "", Candidate::Sort::Type, UINT32_MAX});
    }
  } else {
    // After "let" or "fn" a new name is written: nothing to offer.
    uint32_t before = start;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) before--;
    std::string_view word = text.substr(WordStart(text, before), before - WordStart(text, before));
    if (before < start && (word == "let" || word == "fn")) return {};
    for (const check::BuiltinRule& b : check::builtins)
      fixed.push_back({std::string(b.Name), Index::BuiltinSignature(b), Candidate::Sort::Builtin, UINT32_MAX});
    // Keywords that begin a statement only where one may; else after a
    // block's "}"; the literals anywhere.
    bool statement = statementStarts(text, start);
    uint32_t end = TokenEndBefore(text, start);
    bool afterBlock = end > 0 && end <= start && text[end - 1] == '}';
    for (auto k = size_t(syntax::TokenKind::Fn); k <= size_t(syntax::TokenKind::Return); k++) {
      auto kind = syntax::TokenKind(k);
      bool literal = kind == syntax::TokenKind::Null || kind == syntax::TokenKind::True || kind == syntax::TokenKind::False;
      if (!literal && !(kind == syntax::TokenKind::Else ? afterBlock : statement)) continue;
      fixed.push_back({std::string(syntax::Text(kind)), "", Candidate::Sort::Keyword, UINT32_MAX});
    }
    names = ix.Variables(offset);
    for (Candidate& c : ix.Functions()) names.push_back(std::move(c));
    // What fits the type wanted here comes first, in scope order still.
    if (std::optional<check::Type> want = expected(ix, text, start)) {
      std::stable_partition(names.begin(), names.end(),
                            [&](const Candidate& c) { return c.Of && check::Assignable(*want, *c.Of); });
      std::stable_partition(fixed.begin(), fixed.end(), [&](const Candidate& c) {
        const check::BuiltinRule* b = c.Kind == Candidate::Sort::Builtin ? check::FindBuiltin(c.Name) : nullptr;
        return b && check::Assignable(*want, b->Result);
      });
    }
  }
  auto typedOut = [&](const Candidate& c) { return !startsWith(c.Name, typed); };
  std::erase_if(fixed, typedOut);
  std::erase_if(names, typedOut);
  size_t room = maxItems > fixed.size() ? maxItems - fixed.size() : 0;
  CompletionList out;
  out.Incomplete = names.size() > room;
  if (out.Incomplete) names.resize(room);
  // Names in scope first, innermost first, then functions, builtins,
  // keywords and types.
  for (const std::vector<Candidate>* group : {&names, &fixed}) {
    for (const Candidate& c : *group) {
      CompletionItem item{c.Name, c.Kind, c.Detail, "", ""};
      if (c.Kind == Candidate::Sort::Function)
        if (std::optional<CallSignature> sig = ix.SignatureOf(c.Name)) item.Detail = sig->Label;
      if (c.Kind == Candidate::Sort::Function || c.Kind == Candidate::Sort::Builtin) item.Documentation = ix.FunctionDoc(c.Name);
      if (c.Kind == Candidate::Sort::Variable && c.Declared != UINT32_MAX) item.Documentation = ix.DocAbove(c.Declared);
      if (options.Snippets && (c.Kind == Candidate::Sort::Function || c.Kind == Candidate::Sort::Builtin))
        item.Snippet = snippet(ix, c);
      out.Items.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace vesk::lsp
