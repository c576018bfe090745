// Quick fixes for faults whose fix is mechanical, one rule per code.
#include "lsp/code_actions.h"

#include <algorithm>
#include <cctype>

#include "check/builtins.h"
#include "lsp/lexical.h"
#include "lsp/nodes.h"

namespace vesk::lsp {

namespace {

// The edit distance of two short names.
size_t distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
      diag = up;
    }
  }
  return row[b.size()];
}

// The one name nearest to wrong, at most two edits away; none on a tie.
std::optional<std::string> nearest(std::string_view wrong, const std::vector<std::string>& names) {
  size_t best = 3;
  std::optional<std::string> out;
  bool tie = false;
  for (const std::string& n : names) {
    size_t k = distance(wrong, n);
    if (k >= wrong.size() || k > best) continue;
    if (k == best) {
      tie = tie || (out && *out != n);
      continue;
    }
    best = k;
    out = n;
    tie = false;
  }
  return tie ? std::nullopt : out;
}

bool startsWith(std::string_view name, std::string_view typed) {
  if (typed.size() > name.size()) return false;
  for (size_t i = 0; i < typed.size(); i++)
    if (std::tolower((unsigned char)name[i]) != std::tolower((unsigned char)typed[i])) return false;
  return true;
}

// A value of the type to stand in for null, or none where no literal does.
std::optional<std::string> placeholder(check::Type t) {
  if (t.Nullable) return "null";
  switch (t.Name) {
    case check::TypeName::Int: return "0";
    case check::TypeName::String: return "\"\"";
    case check::TypeName::Bool: return "false";
    case check::TypeName::Response: return "text(\"\")";
    default: return std::nullopt;
  }
}

struct fix {
  std::string title;
  std::vector<Edit> edits;
};

std::optional<fix> one(std::string title, Extent at, std::string text) {
  return fix{std::move(title), {Edit{at, std::move(text)}}};
}

std::optional<fix> wrap(std::string title, Extent e, std::string before, std::string after) {
  return fix{std::move(title), {Edit{{e.Start, e.Start}, std::move(before)}, Edit{{e.End, e.End}, std::move(after)}}};
}

// The type the checker gave e, or nothing where it stopped at a fault first.
std::optional<check::Type> typeOf(const syntax::Expr& e) {
  if (e.TypeCode == syntax::Unchecked) return std::nullopt;
  return check::Unpack(e.TypeCode);
}

// A nullable value given a default: after e, or around it where it is an
// operand, which "??" would otherwise swallow.
std::optional<fix> coalesce(Extent e, std::optional<check::Type> received, bool operand) {
  if (!received || !received->Nullable) return std::nullopt;
  std::optional<std::string> d = placeholder(check::Type{received->Name, false});
  if (!d) return std::nullopt;
  if (operand) return wrap("Add \"?? " + *d + "\"", e, "(", " ?? " + *d + ")");
  return fix{"Add \"?? " + *d + "\"", {Edit{{e.End, e.End}, " ?? " + *d}}};
}

// A type fault's fix, read from the types the checker gave the nodes there.
std::optional<fix> mismatch(const Index& ix, Extent at) {
  std::string_view text = ix.Source().Str();
  const syntax::Stmt* top = ix.TopStatementAt(at.Start);
  if (!top) return std::nullopt;
  if (const syntax::Expr* e = ExprAt(*top, at); e && e->Kind == syntax::ExprKind::Binary) {
    const auto& b = static_cast<const syntax::BinaryExpr&>(*e);
    std::optional<check::Type> lt = typeOf(*b.Left), rt = typeOf(*b.Right);
    if (!lt || !rt) return std::nullopt;
    check::Type l = *lt, r = *rt;
    if (b.Op == syntax::Op::Add && (l == check::stringType) != (r == check::stringType) &&
        (l == check::intType || r == check::intType)) {
      const syntax::Expr& n = l == check::intType ? *b.Left : *b.Right;
      return wrap("Wrap in \"to_string(…)\"", ExprExtent(text, n), "to_string(", ")");
    }
    if (l.Nullable != r.Nullable) {
      const syntax::Expr& n = l.Nullable ? *b.Left : *b.Right;
      return coalesce(ExprExtent(text, n), typeOf(n), true);
    }
    return std::nullopt;
  }
  for (syntax::StmtKind k : {syntax::StmtKind::Let, syntax::StmtKind::Return}) {
    const syntax::Stmt* s = StmtAt(*top, at.Start, k);
    if (!s) continue;
    const syntax::Expr* v = k == syntax::StmtKind::Let ? static_cast<const syntax::LetStmt*>(s)->Value.get()
                                                        : static_cast<const syntax::ReturnStmt*>(s)->Value.get();
    if (!v) return std::nullopt;
    return coalesce(ExprExtent(text, *v), typeOf(*v), false);
  }
  // An argument or a condition.
  if (const syntax::Expr* e = ExprAt(*top, at))
    return coalesce(ExprExtent(text, *e), typeOf(*e), e->Kind == syntax::ExprKind::Binary);
  return std::nullopt;
}

// A builtin given a nullable argument it takes only without null.
std::optional<fix> builtinArgument(const Index& ix, Extent at) {
  const syntax::Stmt* top = ix.TopStatementAt(at.Start);
  const syntax::Expr* e = top ? ExprAt(*top, at) : nullptr;
  if (!e || e->Kind != syntax::ExprKind::Call) return std::nullopt;
  const auto& c = static_cast<const syntax::CallExpr&>(*e);
  const check::BuiltinRule* b = check::FindBuiltin(c.Name(ix.Tree().Source));
  if (!b || b->Rule != check::ParamRule::Exact) return std::nullopt;
  for (size_t i = 0; i < c.Arguments.size() && i < b->Arity; i++) {
    std::optional<check::Type> at = typeOf(*c.Arguments[i]);
    if (!at) continue;
    check::Type t = *at;
    if (t.Nullable && !b->Params[i].Nullable && t.Name == b->Params[i].Name)
      return coalesce(ExprExtent(ix.Source().Str(), *c.Arguments[i]), t,
                      c.Arguments[i]->Kind == syntax::ExprKind::Binary);
  }
  return std::nullopt;
}

// The return a function lacks, at the end of its body.
std::optional<fix> missingReturn(const Index& ix, Extent at) {
  std::string_view text = ix.Source().Str();
  const syntax::Stmt* top = ix.TopStatementAt(at.Start);
  if (!top || top->Kind != syntax::StmtKind::FunctionDecl || top->At.Start != at.Start) return std::nullopt;
  const auto& f = static_cast<const syntax::FunctionDecl&>(*top);
  const check::Model* m = ix.Checked();
  if (!m) return std::nullopt;
  auto sig = m->Signatures.find(std::string(f.Name(ix.Tree().Source)));
  if (sig == m->Signatures.end()) return std::nullopt;
  std::optional<std::string> d = placeholder(sig->second.Return);
  if (!d) return std::nullopt;
  uint32_t close = f.Body->CloseOffset;
  std::string title = "Add \"return " + *d + ";\"";
  if (BeginsLine(text, close)) {
    // A line of its own, indented one step past the brace.
    uint32_t line = LineStart(text, close);
    std::string indent(text.substr(line, close - line));
    return fix{title, {Edit{{line, line}, indent + "  return " + *d + ";\n"}}};
  }
  return fix{title, {Edit{{close, close}, "return " + *d + "; "}}};
}

// The fix for a fault, when one edit is sure to be it.
std::optional<fix> fixFor(const Index& ix, const Finding& f) {
  const syntax::Diagnostic& err = f.Fault;
  std::string_view text = ix.Source().Str();
  Extent at{err.Span.Start.Offset, err.Span.End.Offset};
  std::string_view written = text.substr(at.Start, at.End - at.Start);
  std::vector<std::string> names;
  switch (f.Code) {
    case Code::MissingSemicolon:
      if (!f.Related) return std::nullopt;
      return one("Add \";\"", *f.Related, ";");
    case Code::MissingArrow:
      if (written == "{") return one("Add \"-> Void\"", {at.Start, at.Start}, "-> Void ");
      return std::nullopt;
    case Code::ExpectedName:
      if (written == ")") {
        uint32_t p = at.Start;
        while (p > 0 && std::isspace((unsigned char)text[p - 1])) p--;
        if (p > 0 && text[p - 1] == ',') return one("Remove the trailing \",\"", {p - 1, p}, "");
      }
      return std::nullopt;
    case Code::InvalidType:
      for (size_t i = 0; i < std::size(check::TypeNames); i++) {
        std::string_view right = check::TypeNames[i];
        if (right == written || right.size() != written.size() || check::TypeName(i) == check::TypeName::Null) continue;
        if (startsWith(right, written)) return one("Write \"" + std::string(right) + "\"", at, std::string(right));
      }
      return std::nullopt;
    case Code::Mismatch:
      return mismatch(ix, at);
    case Code::MissingReturn:
      return missingReturn(ix, at);
    case Code::BuiltinArgument:
      return builtinArgument(ix, at);
    case Code::UnknownFunction:
      for (const check::BuiltinRule& b : check::builtins) names.emplace_back(b.Name);
      for (const Candidate& c : ix.Functions()) names.push_back(c.Name);
      break;
    case Code::UnknownVariable:
      for (const Candidate& c : ix.Variables(at.Start)) names.push_back(c.Name);
      break;
    default:
      return std::nullopt;
  }
  std::optional<std::string> best = nearest(written, names);
  if (!best) return std::nullopt;
  return one("Change to \"" + *best + "\"", at, *best);
}

}  // namespace

std::vector<Action> CodeActions(const Index& ix, Extent asked) {
  std::vector<Action> out;
  const std::vector<Finding>& all = ix.Diagnostics();
  for (size_t i = 0; i < all.size(); i++) {
    const Finding& f = all[i];
    // A fix that goes elsewhere is offered from there on too, as the ";"
    // that belongs at the end of the line above.
    uint32_t from = f.Fault.Span.Start.Offset, to = f.Fault.Span.End.Offset;
    if (f.Related) from = std::min(from, f.Related->Start);
    if (to < asked.Start || from > asked.End) continue;
    if (!f.Fix.empty()) {
      out.push_back(Action{f.FixTitle, i, f.Fix});
    } else if (std::optional<fix> x = fixFor(ix, f)) {
      out.push_back(Action{std::move(x->title), i, std::move(x->edits)});
    }
  }
  return out;
}

}  // namespace vesk::lsp
