// The questions about one version of a document, answered from what the
// checker recorded as it checked: no scope or binding is worked out here.
#include "lsp/index.h"

#include <algorithm>
#include <unordered_set>

#include "lsp/builtin_docs.h"
#include "lsp/lexical.h"
#include "lsp/lint.h"
#include "syntax/parser.h"

namespace vesk::lsp {

namespace {

using check::Record;
using Sort = Record::Sort;

std::string typeText(uint16_t code) { return check::Unpack(code).String(); }

bool isBinding(Sort k) { return k == Sort::Variable || k == Sort::Let || k == Sort::Parameter; }

}  // namespace

Index::Index(std::string path, std::shared_ptr<const Text> t) : text(std::move(t)) {
  std::optional<syntax::Diagnostic> parseFault, typeFault;
  std::vector<syntax::Diagnostic> parseFaults;
  tree = syntax::ParseRecovering(path, text->Str(), parseFault, &parseFaults);
  if (tree) model = check::Check(tree, typeFault, record);
  else tree = std::make_shared<syntax::Program>(path, std::string());  // too large to parse
  // A syntax fault is what the command line reports; the checker still
  // records what it could make of the statements that parsed.
  bool typeFirst = !parseFault;
  fault = parseFault ? std::move(parseFault) : std::move(typeFault);
  if (fault) findings.push_back(found(*fault));
  // The others in the order written, each as the command line would say it
  // were the ones before not there.
  std::vector<Finding> rest;
  for (syntax::Diagnostic& d : parseFaults) rest.push_back(found(d));
  for (size_t i = typeFirst ? 1 : 0; i < record.Faults.size(); i++) rest.push_back(found(record.Faults[i]));
  if (model) Lint(*this, rest);
  std::stable_sort(rest.begin(), rest.end(), [](const Finding& a, const Finding& b) {
    return a.Fault.Span.Start.Offset < b.Fault.Span.Start.Offset;
  });
  for (Finding& f : rest) {
    if (findings.size() >= maxFindings) break;
    const syntax::Diagnostic* last = findings.empty() ? nullptr : &findings.back().Fault;
    if (last && f.Fault.Span.Start.Offset == last->Span.Start.Offset && f.Fault.Message == last->Message) continue;
    findings.push_back(std::move(f));
  }
}

Finding Index::found(const syntax::Diagnostic& d) const {
  Finding f{d, CodeOf(d), 1, false, std::nullopt, {}, {}, {}};
  // Where the statement ended a line before: "x = 5" wants more than a ";".
  if (f.Code == Code::MissingSemicolon && BeginsLine(text->Str(), d.Span.Start.Offset)) {
    uint32_t end = TokenEndBefore(text->Str(), d.Span.Start.Offset);
    f.Related = Extent{end, end};
    f.RelatedMessage = "`;` goes here";
  }
  return f;
}

std::string Index::BuiltinSignature(const check::BuiltinRule& b) {
  const BuiltinDoc& doc = DocOf(b.Id);
  std::string s = std::string(b.Name) + "(" + std::string(doc.Params[0]) + ": ";
  switch (b.Rule) {
    case check::ParamRule::Exact:
      for (size_t i = 0; i < b.Arity; i++) {
        if (i > 0) s += ", " + std::string(doc.Params[i]) + ": ";
        s += b.Params[i].String();
      }
      break;
    case check::ParamRule::PrimitiveOrNull: s += "Int? | Bool? | String? | null"; break;
    case check::ParamRule::NonNullPrimitive: s += "Int | Bool | String"; break;
  }
  return s + ") -> " + b.Result.String();
}

std::string Index::DocAbove(uint32_t offset) const {
  // The comment lines right above the line holding offset, each without its
  // "//" and the blank after it.
  std::string_view t = text->Str();
  std::vector<std::string_view> lines;
  for (uint32_t line = LineStart(t, offset); line > 0;) {
    uint32_t above = LineStart(t, line - 1);
    std::string_view l = t.substr(above, line - 1 - above);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    size_t code = l.find_first_not_of(" \t");
    if (code == std::string_view::npos || l.substr(code, 2) != "//") break;
    l.remove_prefix(code + 2);
    if (!l.empty() && l[0] == ' ') l.remove_prefix(1);
    lines.push_back(l);
    line = above;
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += *it;
  }
  return out;
}

std::string Index::Doc(const Seen& s) const {
  if (s.Kind == Sort::Call && s.Ref < model->Targets.size() && model->Targets[s.Ref].Builtin)
    return std::string(DocOf(model->Targets[s.Ref].Builtin->Id).Sentence);
  if (const syntax::FunctionDecl* f = FunctionOf(s)) return DocAbove(f->At.Start);
  if (!isBinding(s.Kind) || s.Ref >= record.Names.size() || record.Names[s.Ref].Parameter) return "";
  uint32_t at = record.Names[s.Ref].At.Start;
  return letBegins(at) ? DocAbove(at) : "";
}

bool Index::letBegins(uint32_t name) const {
  // A let's documentation is above it only when its line begins with it.
  std::string_view t = text->Str();
  uint32_t line = LineStart(t, name);
  std::string_view code = t.substr(line, name - line);
  size_t first = code.find_first_not_of(" \t");
  return first != std::string_view::npos && code.substr(first, 4) == "let ";
}

std::string Index::FunctionDoc(std::string_view name) const {
  if (const check::BuiltinRule* b = check::FindBuiltin(name)) return std::string(DocOf(b->Id).Sentence);
  if (!model) return "";
  auto f = model->Functions.find(std::string(name));
  return f == model->Functions.end() ? "" : DocAbove(f->second->At.Start);
}

std::string Index::functionSignature(const syntax::FunctionDecl& f) const {
  return SignatureOf(f.Name(tree->Source)).value_or(CallSignature{"fn " + std::string(f.Name(tree->Source)), {}}).Label;
}

std::optional<CallSignature> Index::SignatureOf(std::string_view name) const {
  CallSignature out;
  if (const check::BuiltinRule* b = check::FindBuiltin(name)) {
    out.Label = BuiltinSignature(*b);
    // Each parameter is its type, between the parentheses and the commas.
    uint32_t at = uint32_t(name.size()) + 1, close = uint32_t(out.Label.rfind(") -> "));
    for (uint32_t i = at; i <= close; i++) {
      if (i == close || out.Label.compare(i, 2, ", ") == 0) {
        out.Params.push_back({at, i});
        at = i + 2;
      }
    }
    return out;
  }
  if (!model) return std::nullopt;
  std::string key(name);
  auto f = model->Functions.find(key);
  auto sig = model->Signatures.find(key);
  if (f == model->Functions.end() || sig == model->Signatures.end()) return std::nullopt;
  // Appended in place: a call hierarchy asks this of thousands of callers.
  std::string& label = out.Label;
  label.reserve(64);
  label.append("fn ").append(name).append("(");
  out.Params.reserve(f->second->Params.size());
  for (size_t i = 0; i < f->second->Params.size(); i++) {
    if (i > 0) label += ", ";
    auto start = uint32_t(label.size());
    label.append(f->second->Params[i].Name(tree->Source)).append(": ").append(sig->second.Params[i].String());
    out.Params.push_back({start, uint32_t(label.size())});
  }
  label.append(") -> ").append(sig->second.Return.String());
  return out;
}

size_t Index::statementAt(uint32_t offset) const {
  if (!model) return SIZE_MAX;
  const auto& list = tree->Statements;
  auto it = std::upper_bound(list.begin(), list.end(), offset,
                             [](uint32_t o, const syntax::StmtPtr& s) { return o < s->At.Start; });
  if (it == list.begin()) return SIZE_MAX;
  return size_t(it - list.begin() - 1);
}

std::pair<const Seen*, const Seen*> Index::group(size_t i) const {
  if (!model || i >= record.Statements.size()) return {nullptr, nullptr};
  const Seen* all = record.Seens.data();
  size_t end = i + 1 < record.Statements.size() ? record.Statements[i + 1] : record.Seens.size();
  return {all + record.Statements[i], all + end};
}

const Seen* Index::At(uint32_t offset) const {
  size_t i = statementAt(offset);
  if (i == SIZE_MAX) return nullptr;
  const Seen* touching = nullptr;
  // The statement before may end right at offset.
  for (size_t g : {i, i - 1}) {
    if (g == SIZE_MAX) continue;
    auto [from, to] = group(g);
    for (const Seen* s = from; s != to; s++) {
      if (s->At.Start <= offset && offset < s->At.End) return s;
      if (s->At.End == offset && !touching) touching = s;
    }
  }
  return touching;
}

const syntax::FunctionDecl* Index::FunctionOf(const Seen& s) const {
  if (s.Kind == Sort::Call) {
    return s.Ref < model->Targets.size() ? model->Targets[s.Ref].Function : nullptr;
  }
  if (s.Kind != Sort::Function) return nullptr;
  std::string name = text->Str().substr(s.At.Start, s.At.End - s.At.Start);
  auto it = model->Functions.find(name);
  return it != model->Functions.end() && it->second->NameOffset == s.At.Start ? it->second : nullptr;
}

std::string Index::Hover(const Seen& s) const {
  switch (s.Kind) {
    case Sort::Literal:
    case Sort::Operator:
      return typeText(s.Type);
    case Sort::Variable:
    case Sort::Let:
    case Sort::Parameter: {
      // A let whose value did not check has no type to show.
      bool unknown = s.Ref < record.Names.size() && record.Names[s.Ref].Unknown;
      return text->Str().substr(s.At.Start, s.At.End - s.At.Start) + ": " + (unknown ? "unknown" : typeText(s.Type));
    }
    case Sort::Call:
      if (s.Ref < model->Targets.size() && model->Targets[s.Ref].Builtin)
        return BuiltinSignature(*model->Targets[s.Ref].Builtin);
      [[fallthrough]];
    case Sort::Function:
      if (const syntax::FunctionDecl* f = FunctionOf(s)) return functionSignature(*f);
      return "";
  }
  return "";
}

std::optional<Extent> Index::Declaration(const Seen& s) const {
  if (isBinding(s.Kind)) {
    if (s.Ref >= record.Names.size()) return std::nullopt;
    syntax::Place at = record.Names[s.Ref].At;
    return Extent{at.Start, at.End};
  }
  if (const syntax::FunctionDecl* f = FunctionOf(s))
    return Extent{f->NameOffset, f->NameOffset + uint32_t(f->Name(tree->Source).size())};
  return std::nullopt;
}

std::vector<Extent> Index::Mentions(const Seen& s) const {
  std::vector<Extent> out;
  if (isBinding(s.Kind)) {
    if (s.Ref >= record.Names.size()) return out;
    // A function's binding is mentioned only inside the function; one of the
    // top level, also in the top-level statements after its own.
    size_t i = statementAt(record.Names[s.Ref].At.Start);
    auto [from, to] = group(i);
    if (from && tree->Statements[i]->Kind != syntax::StmtKind::FunctionDecl)
      to = record.Seens.data() + record.Seens.size();
    for (const Seen* e = from; e != to; e++) {
      if (isBinding(e->Kind) && e->Ref == s.Ref) out.push_back({e->At.Start, e->At.End});
    }
    return out;
  }
  const syntax::FunctionDecl* f = FunctionOf(s);
  if (!f) return out;
  for (const Seen& e : record.Seens) {
    if ((e.Kind == Sort::Call && e.Ref < model->Targets.size() && model->Targets[e.Ref].Function == f) ||
        (e.Kind == Sort::Function && e.At.Start == f->NameOffset)) {
      out.push_back({e.At.Start, e.At.End});
    }
  }
  return out;
}

bool Index::encloses(uint32_t outer, uint32_t inner) const {
  for (uint32_t s = inner; s != Record::none; s = record.Scopes[s].Parent) {
    if (s == outer) return true;
  }
  return false;
}

std::string Index::RenameConflict(const Seen& s, std::string_view name) const {
  std::string quoted(1, '"');
  quoted.append(name).push_back('"');
  if (check::FindBuiltin(name)) return quoted + " is a builtin";
  auto other = model->Functions.find(std::string(name));
  const syntax::FunctionDecl* self = FunctionOf(s);
  if (other != model->Functions.end() && other->second != self)
    return "a function " + quoted + " already exists";
  if (self) {
    // No binding may take a function's name.
    for (const check::Binding& b : model->Bindings)
      if (b.Name == name) return quoted + " is already a binding's name";
    return "";
  }
  if (!isBinding(s.Kind) || s.Ref >= record.Names.size()) return "not a name of the program";
  // Another binding of that name in a scope around this one's, or inside
  // it, would clash or be shadowed; in a sibling scope it could not meet.
  uint32_t mine = record.Names[s.Ref].Scope;
  for (size_t b = 0; b < record.Names.size() && b < model->Bindings.size(); b++) {
    if (b == s.Ref || model->Bindings[b].Name != name) continue;
    uint32_t theirs = record.Names[b].Scope;
    if (encloses(mine, theirs) || encloses(theirs, mine))
      return quoted + " is already bound where this name is in scope";
  }
  return "";
}

const std::vector<Symbol>& Index::Symbols() const {
  if (symbols) return *symbols;
  symbols.emplace();
  if (!model) return *symbols;
  const auto& list = tree->Statements;
  for (size_t i = 0; i < list.size(); i++) {
    const syntax::Stmt& st = *list[i];
    if (st.Kind == syntax::StmtKind::FunctionDecl) {
      const auto& f = static_cast<const syntax::FunctionDecl&>(st);
      Extent name{f.NameOffset, f.NameOffset + uint32_t(f.Name(tree->Source).size())};
      symbols->push_back(Symbol{std::string(f.Name(tree->Source)), functionSignature(f), true,
                                {f.At.Start, f.Body->CloseOffset + 1}, name});
    } else if (st.Kind == syntax::StmtKind::Let) {
      const auto& l = static_cast<const syntax::LetStmt&>(st);
      Extent name{l.NameOffset, l.NameOffset + uint32_t(l.Name(tree->Source).size())};
      std::string detail(l.Name(tree->Source));
      auto [from, to] = group(i);
      for (const Seen* e = from; e != to; e++)
        if (e->Kind == Sort::Let && e->At.Start == name.Start) detail += ": " + typeText(e->Type);
      symbols->push_back(Symbol{std::string(l.Name(tree->Source)), detail, false, {l.At.Start, name.End}, name});
    }
  }
  return *symbols;
}

uint32_t Index::innermostScope(uint32_t offset) const {
  // Scopes come after the scopes around them; the last that holds offset
  // is the innermost.
  uint32_t inner = 0;
  for (uint32_t i = 1; i < record.Scopes.size(); i++) {
    syntax::Place at = record.Scopes[i].At;
    if (at.Start < offset && offset < at.End) inner = i;
  }
  return inner;
}

std::vector<Candidate> Index::Variables(uint32_t offset) const {
  std::vector<Candidate> out;
  if (!model || record.Scopes.empty()) return out;
  std::vector<uint32_t> chain;
  for (uint32_t s = innermostScope(offset); s != Record::none; s = record.Scopes[s].Parent)
    chain.push_back(s);
  struct found {
    size_t depth;
    uint32_t from;
    size_t binding;
  };
  std::vector<found> list;
  for (size_t b = 0; b < record.Names.size() && b < model->Bindings.size(); b++) {
    const Record::Name& n = record.Names[b];
    if (n.VisibleFrom > offset) continue;
    auto d = std::find(chain.begin(), chain.end(), n.Scope);
    if (d != chain.end()) list.push_back({size_t(d - chain.begin()), n.VisibleFrom, b});
  }
  // Innermost first, and within a scope the latest, which shadows the rest.
  std::sort(list.begin(), list.end(), [](const found& a, const found& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.from > b.from;
  });
  std::unordered_set<std::string_view> seen;
  for (const found& f : list) {
    const check::Binding& b = model->Bindings[f.binding];
    if (!seen.insert(b.Name).second) continue;
    const Record::Name& n = record.Names[f.binding];
    uint32_t declared = n.Parameter || !letBegins(n.At.Start) ? UINT32_MAX : n.At.Start;
    std::optional<check::Type> of;
    if (!n.Unknown) of = b.Type;
    out.push_back({std::string(b.Name), n.Unknown ? "" : b.Type.String(), Candidate::Sort::Variable, declared, of});
  }
  return out;
}

std::vector<Candidate> Index::Functions() const {
  std::vector<Candidate> out;
  if (!model) return out;
  for (const syntax::StmtPtr& s : tree->Statements) {
    if (s->Kind != syntax::StmtKind::FunctionDecl) continue;
    const auto& f = static_cast<const syntax::FunctionDecl&>(*s);
    auto it = model->Functions.find(std::string(f.Name(tree->Source)));
    if (it == model->Functions.end() || it->second != &f) continue;
    auto sig = model->Signatures.find(std::string(f.Name(tree->Source)));
    out.push_back({std::string(f.Name(tree->Source)), "", Candidate::Sort::Function, UINT32_MAX,
                   sig == model->Signatures.end() ? std::nullopt : std::optional(sig->second.Return)});
  }
  return out;
}

uint32_t Index::StatementStart(uint32_t offset) const {
  size_t i = statementAt(offset);
  return i == SIZE_MAX ? 0 : tree->Statements[i]->At.Start;
}

Extent Index::StatementAround(uint32_t offset) const {
  const auto& list = tree->Statements;
  auto next = std::upper_bound(list.begin(), list.end(), offset,
                               [](uint32_t o, const syntax::StmtPtr& s) { return o < s->At.Start; });
  uint32_t from = next == list.begin() ? 0 : (*(next - 1))->At.Start;
  uint32_t to = next == list.end() ? uint32_t(text->Str().size()) : (*next)->At.Start;
  return {from, to};
}

std::vector<const Seen*> Index::Between(uint32_t from, uint32_t to) const {
  std::vector<const Seen*> out;
  size_t first = statementAt(from), last = statementAt(to);
  if (last == SIZE_MAX) return out;
  if (first == SIZE_MAX) first = 0;
  for (size_t i = first; i <= last; i++) {
    auto [a, b] = group(i);
    for (const Seen* s = a; s != b; s++)
      if (s->At.Start >= from && s->At.Start < to) out.push_back(s);
  }
  std::sort(out.begin(), out.end(), [](const Seen* a, const Seen* b) { return a->At.Start < b->At.Start; });
  return out;
}

}  // namespace vesk::lsp
