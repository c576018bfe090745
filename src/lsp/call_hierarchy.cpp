// Call hierarchy from the calls the checker resolved.
#include "lsp/call_hierarchy.h"

#include <algorithm>

namespace vesk::lsp {

namespace {

using Sort = check::Record::Sort;

// Builds the item from the declaration's own offsets: the full extent ends one past the closing
// brace, and the name's extent lies inside it. The label stays empty when the index has no
// signature for that name.
CallItem itemOf(const Index& ix, const syntax::FunctionDecl& f) {
  Extent name{f.NameOffset, f.NameOffset + uint32_t(f.Name(ix.Tree().Source).size())};
  std::optional<CallSignature> sig = ix.SignatureOf(f.Name(ix.Tree().Source));
  return CallItem{std::string(f.Name(ix.Tree().Source)), sig ? sig->Label : "", false, {f.At.Start, f.Body->CloseOffset + 1}, name};
}

// Stands for the code outside functions. Its extent is the whole source and its name extent is
// empty at offset 0, since there is no name to select.
CallItem topLevel(const Index& ix) {
  return CallItem{"(top level)", "", true, {0, uint32_t(ix.Source().Str().size())}, {0, 0}};
}

// Looks the function up again by name, since an item carries no pointer to its declaration. The
// result is null without a checked model, for the top-level item, and for a name the model does
// not hold.
const syntax::FunctionDecl* declOf(const Index& ix, const CallItem& item) {
  const check::Model* m = ix.Checked();
  if (!m || item.TopLevel) return nullptr;
  auto it = m->Functions.find(item.Name);
  return it == m->Functions.end() ? nullptr : it->second;
}

// The kind is tested before Ref is used, as Ref is read as an index into Targets only for a call.
// A target without a Function gives null, which callers take as nothing to link.
const syntax::FunctionDecl* targetOf(const Index& ix, const Seen& s) {
  const check::Model* m = ix.Checked();
  return s.Kind == Sort::Call && m && s.Ref < m->Targets.size() ? m->Targets[s.Ref].Function : nullptr;
}

// Adds the call at to the link for item, making one when it is new.
void add(std::vector<CallLink>& links, CallItem item, Extent at) {
  // The flag is compared as well as the name, so the top-level item never merges with a
  // function's.
  auto same = [&](const CallLink& l) { return l.Item.Name == item.Name && l.Item.TopLevel == item.TopLevel; };
  auto it = std::find_if(links.begin(), links.end(), same);
  if (it == links.end()) it = links.insert(links.end(), CallLink{std::move(item), {}});
  it->Calls.push_back(at);
}

}  // namespace

std::optional<CallItem> PrepareCallHierarchy(const Index& ix, uint32_t offset) {
  const Seen* s = ix.At(offset);
  const syntax::FunctionDecl* f = s ? ix.FunctionOf(*s) : nullptr;
  if (!f) return std::nullopt;
  return itemOf(ix, *f);
}

std::vector<CallLink> IncomingCalls(const Index& ix, const CallItem& item) {
  std::vector<CallLink> out;
  const syntax::FunctionDecl* f = declOf(ix, item);
  if (!f) return out;
  // A statement at a time: a function's calls are its own link, and the
  // top level's statements share one.
  size_t topLink = SIZE_MAX;
  const auto& list = ix.Tree().Statements;
  for (size_t i = 0; i < ix.StatementCount(); i++) {
    auto [from, to] = ix.SeensOf(i);
    size_t link = SIZE_MAX;
    // A statement with nothing recorded may give a null start, which ends the loop at once.
    for (const Seen* s = from; s && s != to; s++) {
      if (targetOf(ix, *s) != f) continue;
      // The link is made at the first matching call, so a statement that never calls f adds none.
      // If fn a calls f twice, a top-level statement calls it, fn b calls it, and another
      // top-level statement follows, the links are a with 2 calls, the top level with 2, and b
      // with 1.
      if (link == SIZE_MAX) {
        bool isFunction = list[i]->Kind == syntax::StmtKind::FunctionDecl;
        if (!isFunction && topLink != SIZE_MAX) {
          link = topLink;
        } else {
          out.push_back(CallLink{isFunction ? itemOf(ix, static_cast<const syntax::FunctionDecl&>(*list[i]))
                                            : topLevel(ix), {}});
          // An index is kept, not a reference, because a later push_back may move the links.
          link = out.size() - 1;
          if (!isFunction) topLink = link;
        }
      }
      out[link].Calls.push_back({s->At.Start, s->At.End});
    }
  }
  return out;
}

std::vector<CallLink> OutgoingCalls(const Index& ix, const CallItem& item) {
  std::vector<CallLink> out;
  const syntax::FunctionDecl* f = declOf(ix, item);
  if (!f && !item.TopLevel) return out;
  std::vector<const Seen*> seens;
  if (f) {
    // The range covers the whole declaration up to and including its closing brace.
    seens = ix.Between(f->At.Start, f->Body->CloseOffset + 1);
  } else {
    // The top level's own statements, the functions' bodies aside.
    for (const Seen* s : ix.Between(0, uint32_t(ix.Source().Str().size()))) {
      const syntax::Stmt* top = ix.TopStatementAt(s->At.Start);
      if (!top || top->Kind != syntax::StmtKind::FunctionDecl) seens.push_back(s);
    }
  }
  // Repeated calls to one callee gather under the link its first call made, so the links follow
  // the order of first calls.
  for (const Seen* s : seens)
    if (const syntax::FunctionDecl* callee = targetOf(ix, *s)) add(out, itemOf(ix, *callee), {s->At.Start, s->At.End});
  return out;
}

}  // namespace vesk::lsp
