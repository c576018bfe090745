// Inlay hints from the types the checker gave the lets.
#include "lsp/inlay_hints.h"

namespace vesk::lsp {

std::vector<InlayHint> InlayHints(const Index& ix, Extent want) {
  std::string_view text = ix.Source().Str();
  std::vector<InlayHint> out;
  for (const Seen* s : ix.Between(want.Start, want.End)) {
    if (s->Kind != check::Record::Sort::Let) continue;
    const check::Record& rec = ix.Recorded();
    if (s->Ref < rec.Names.size() && rec.Names[s->Ref].Unknown) continue;  // no type known
    size_t after = text.find_first_not_of(" \t\r\n", s->At.End);
    if (after != std::string_view::npos && text[after] == ':') continue;  // written already
    out.push_back({s->At.End, ": " + check::Unpack(s->Type).String()});
  }
  return out;
}

}  // namespace vesk::lsp
