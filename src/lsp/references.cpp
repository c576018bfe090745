// References and highlights, from the mentions the checker recorded.
#include "lsp/references.h"

#include <algorithm>

namespace vesk::lsp {

namespace {

bool sameExtent(Extent a, Extent b) { return a.Start == b.Start && a.End == b.End; }

// Takes the list by value, so sorting never touches the caller's copy. Only Start is compared:
// mentions with equal starts come out in no set order.
std::vector<Extent> sorted(std::vector<Extent> all) {
  std::sort(all.begin(), all.end(), [](Extent a, Extent b) { return a.Start < b.Start; });
  return all;
}

}  // namespace

std::optional<std::vector<Extent>> References(const Index& ix, uint32_t offset, bool declaration) {
  const Seen* s = ix.At(offset);
  if (!s) return std::nullopt;
  std::optional<Extent> decl = ix.Declaration(*s);
  std::vector<Extent> out;
  // With declaration false, mentions at 4-7 and 20-23 and the declaration at 4-7 leave just 20-23.
  // Without a known declaration nothing is dropped.
  for (Extent e : sorted(ix.Mentions(*s)))
    if (declaration || !decl || !sameExtent(e, *decl)) out.push_back(e);
  return out;
}

std::optional<std::vector<Highlight>> Highlights(const Index& ix, uint32_t offset) {
  const Seen* s = ix.At(offset);
  if (!s) return std::nullopt;
  std::optional<Extent> decl = ix.Declaration(*s);
  std::vector<Highlight> out;
  // Without a known declaration every highlight counts as a use.
  for (Extent e : sorted(ix.Mentions(*s))) out.push_back({e, decl && sameExtent(e, *decl)});
  return out;
}

}  // namespace vesk::lsp
