// Unused bindings and functions from what the checker recorded; unreachable
// statements from the tree.
#include "lsp/lint.h"

#include <algorithm>
#include <unordered_map>

#include "lsp/lexical.h"

namespace vesk::lsp {

namespace {

using check::Record;
using Sort = Record::Sort;

Finding warning(Code code, Extent at, std::string_view name) {
  std::string message(RowOf(code).Pattern);
  size_t part = message.find('<');
  if (part != std::string::npos) message.replace(part, message.find('>') - part + 1, name);
  syntax::Diagnostic d(syntax::Span{{}, {at.Start, 0, 0}, {at.End, 0, 0}}, "lint", std::move(message));
  return Finding{std::move(d), code, 2, true, std::nullopt, {}, {}, {}};
}

bool hasCall(const syntax::Expr& e) {
  switch (e.Kind) {
    case syntax::ExprKind::Call: return true;
    case syntax::ExprKind::Unary: return hasCall(*static_cast<const syntax::UnaryExpr&>(e).Operand);
    case syntax::ExprKind::Binary: {
      const auto& b = static_cast<const syntax::BinaryExpr&>(e);
      return hasCall(*b.Left) || hasCall(*b.Right);
    }
    default: return false;
  }
}

// [from, to) widened to whole lines where nothing else stands on them, so
// that removing it leaves no blank line behind.
Extent wholeLines(std::string_view text, uint32_t from, uint32_t to) {
  if (!BeginsLine(text, from)) return {from, to};
  size_t end = text.find_first_not_of(" \t\r", to);
  if (end != std::string_view::npos && text[end] != '\n') return {from, to};
  return {LineStart(text, from), end == std::string_view::npos ? uint32_t(text.size()) : uint32_t(end + 1)};
}

// The let inside s whose name is written at offset.
const syntax::LetStmt* letNamed(const syntax::Stmt* s, uint32_t offset) {
  if (!s) return nullptr;
  switch (s->Kind) {
    case syntax::StmtKind::Let: {
      const auto* l = static_cast<const syntax::LetStmt*>(s);
      return l->NameOffset == offset ? l : nullptr;
    }
    case syntax::StmtKind::FunctionDecl:
      return letNamed(static_cast<const syntax::FunctionDecl*>(s)->Body.get(), offset);
    case syntax::StmtKind::Block:
      for (const syntax::StmtPtr& c : static_cast<const syntax::BlockStmt*>(s)->Statements)
        if (const syntax::LetStmt* l = letNamed(c.get(), offset)) return l;
      return nullptr;
    case syntax::StmtKind::If: {
      const auto* i = static_cast<const syntax::IfStmt*>(s);
      if (const syntax::LetStmt* l = letNamed(i->Then.get(), offset)) return l;
      return letNamed(i->Else.get(), offset);
    }
    default:
      return nullptr;
  }
}

// The editor shows the first Index::maxFindings in the order written; each
// kind of warning, found in that order, stops there too.
constexpr size_t most = Index::maxFindings;

struct linter {
  const Index& ix;
  std::string_view text;
  std::vector<Finding>& out;
  size_t unreachable = 0;

  void unusedLet(const syntax::LetStmt& l, Extent name) {
    Finding f = warning(Code::UnusedLet, name, l.Name(ix.Tree().Source));
    uint32_t semi = NextToken(text, l.At.Start, syntax::TokenKind::Semicolon);
    if (semi < text.size() && l.Value) {
      if (hasCall(*l.Value)) {
        // The value's calls may do something: they stay, as a statement.
        uint32_t assign = NextToken(text, l.At.Start, syntax::TokenKind::Assign) + 1;
        while (assign < text.size() && (text[assign] == ' ' || text[assign] == '\t')) assign++;
        f.FixTitle = "Keep only the value of \"" + std::string(l.Name(ix.Tree().Source)) + "\"";
        f.Fix.push_back({{l.At.Start, assign}, ""});
      } else {
        f.FixTitle = "Remove \"" + std::string(l.Name(ix.Tree().Source)) + "\"";
        f.Fix.push_back({wholeLines(text, l.At.Start, semi + 1), ""});
      }
    }
    out.push_back(std::move(f));
  }

  void unusedParameter(std::string_view name, Extent at) {
    // Removing it would break every call; the mark says it is meant.
    Finding f = warning(Code::UnusedParameter, at, name);
    f.FixTitle = "Rename to \"_" + std::string(name) + "\"";
    f.Fix.push_back({{at.Start, at.Start}, "_"});
    out.push_back(std::move(f));
  }

  void unusedFunction(const syntax::FunctionDecl& fn) {
    Extent name{fn.NameOffset, fn.NameOffset + uint32_t(fn.Name(ix.Tree().Source).size())};
    Finding f = warning(Code::UnusedFunction, name, fn.Name(ix.Tree().Source));
    f.FixTitle = "Remove \"" + std::string(fn.Name(ix.Tree().Source)) + "\"";
    f.Fix.push_back({wholeLines(text, fn.At.Start, fn.Body->CloseOffset + 1), ""});
    out.push_back(std::move(f));
  }

  void block(const syntax::BlockStmt& b) {
    const auto& list = b.Statements;
    for (size_t i = 0; i < list.size(); i++) {
      if (list[i]->Kind == syntax::StmtKind::Return && i + 1 < list.size() && unreachable < most) {
        unreachable++;
        uint32_t from = list[i + 1]->At.Start, to = TokenEndBefore(text, b.CloseOffset);
        Finding f = warning(Code::Unreachable, {from, to}, "");
        f.FixTitle = "Remove the unreachable code";
        f.Fix.push_back({wholeLines(text, from, to), ""});
        out.push_back(std::move(f));
        break;
      }
    }
    for (const syntax::StmtPtr& s : list) stmt(*s);
  }

  void stmt(const syntax::Stmt& s) {
    switch (s.Kind) {
      case syntax::StmtKind::FunctionDecl: return block(*static_cast<const syntax::FunctionDecl&>(s).Body);
      case syntax::StmtKind::Block: return block(static_cast<const syntax::BlockStmt&>(s));
      case syntax::StmtKind::If: {
        const auto& i = static_cast<const syntax::IfStmt&>(s);
        block(*i.Then);
        if (i.Else) stmt(*i.Else);
        return;
      }
      default: return;
    }
  }
};

}  // namespace

void Lint(const Index& ix, std::vector<Finding>& out) {
  const check::Model* model = ix.Checked();
  if (!model) return;
  const Record& rec = ix.Recorded();
  std::string_view text = ix.Source().Str();
  linter l{ix, text, out};
  for (const syntax::StmtPtr& s : ix.Tree().Statements) l.stmt(*s);

  // A statement that did not parse or check may hold uses never recorded:
  // no binding in a scope with a fault, and no function at all, is said to
  // be unused.
  std::vector<uint32_t> faults;
  if (ix.Fault()) faults.push_back(ix.Fault()->Span.Start.Offset);
  for (const Finding& f : out)
    if (f.Severity == 1) faults.push_back(f.Fault.Span.Start.Offset);
  std::sort(faults.begin(), faults.end());
  auto faultIn = [&](syntax::Place at) {
    auto it = std::lower_bound(faults.begin(), faults.end(), at.Start);
    return it != faults.end() && *it < at.End;
  };

  std::vector<uint32_t> uses(rec.Names.size());
  std::unordered_map<const syntax::FunctionDecl*, uint32_t> calls;
  for (const Record::Seen& s : rec.Seens) {
    if (s.Kind == Sort::Variable && s.Ref < uses.size()) {
      uses[s.Ref]++;
    } else if (s.Kind == Sort::Call && s.Ref < model->Targets.size()) {
      // A call of a function from its own body is no use of it.
      const syntax::FunctionDecl* f = model->Targets[s.Ref].Function;
      if (f && !(f->At.Start <= s.At.Start && s.At.Start < f->Body->CloseOffset)) calls[f]++;
    }
  }
  size_t unused = 0;
  for (size_t b = 0; b < rec.Names.size() && b < model->Bindings.size() && unused < most; b++) {
    const Record::Name& n = rec.Names[b];
    std::string_view name = model->Bindings[b].Name;
    if (uses[b] || name.starts_with("_") || faultIn(rec.Scopes[n.Scope].At)) continue;
    const syntax::Stmt* top = ix.TopStatementAt(n.At.Start);
    unused++;
    if (n.Parameter) {
      const auto* f = top && top->Kind == syntax::StmtKind::FunctionDecl
                          ? static_cast<const syntax::FunctionDecl*>(top) : nullptr;
      if (f && f->Name(ix.Tree().Source) == "handle" && name == "request") continue;
      l.unusedParameter(name, {n.At.Start, n.At.End});
    } else if (const syntax::LetStmt* let = letNamed(top, n.At.Start)) {
      l.unusedLet(*let, {n.At.Start, n.At.End});
    }
  }
  if (!faults.empty()) return;
  unused = 0;
  for (const syntax::StmtPtr& s : ix.Tree().Statements) {
    if (s->Kind != syntax::StmtKind::FunctionDecl || unused == most) continue;
    const auto& f = static_cast<const syntax::FunctionDecl&>(*s);
    if (calls.count(&f) || f.Name(ix.Tree().Source) == "handle" || f.Name(ix.Tree().Source).starts_with("test_") || f.Name(ix.Tree().Source).starts_with("_")) continue;
    l.unusedFunction(f);
    unused++;
  }
}

}  // namespace vesk::lsp
