// Reading a request's document, position and range.
#include "lsp/request.h"

#include <boost/json.hpp>

#include "lsp/params.h"
#include "lsp/records.h"

namespace vesk::lsp {

// Finds the document once and keeps the outcome, a miss included: looked tells "not open" from
// "not yet looked", as found is null in both. A refusal leaves looked false, so the next call
// throws again.
const document* Request::lookup() {
  if (looked) return found;
  const json::object* td = object(params, "textDocument");
  const json::string* uri = td ? string(*td, "uri") : nullptr;
  if (!uri) throw refusal{invalidParams, "textDocument.uri must be a string"};
  auto it = docs.find(std::string_view(*uri));
  found = it == docs.end() ? nullptr : &it->second;
  looked = true;
  return found;
}

const document& Request::doc() {
  if (const document* d = lookup()) return *d;
  throw absent{};
}

uint32_t Request::offset() { return offset(params.if_contains("position")); }

// Setting looked keeps lookup() from asking for a textDocument that these parameters may not have.
// Call it before anything that needs the document.
void Request::name(std::string_view uri) {
  auto it = docs.find(uri);
  found = it == docs.end() ? nullptr : &it->second;
  looked = true;
}

// The lookup runs first, so a malformed uri is refused before a malformed position.
uint32_t Request::offset(const json::value* position) {
  const document* d = lookup();
  const json::object* pos = object(position);
  std::optional<uint32_t> l = pos ? number(pos->if_contains("line")) : std::nullopt;
  std::optional<uint32_t> c = pos ? number(pos->if_contains("character")) : std::nullopt;
  if (!l || !c) throw refusal{invalidParams, "position must hold a line and a character"};
  // The 0 only stands in for a document that is not open; doc() or index() must still be called to
  // throw absent before the offset is used.
  return d ? d->text->OffsetOf(Place{*l, *c}, client.encoding) : 0;
}

Extent Request::extent(std::string_view key) {
  // doc() is evaluated as an argument, so absent is thrown before the range is read.
  std::optional<Extent> e = ExtentIn(doc(), params.if_contains(key), client.encoding);
  if (!e) throw refusal{invalidParams, std::string(key) + " must hold a start and an end"};
  return *e;
}

// The view points into params and lives no longer than they do.
std::string_view Request::text(std::string_view key) {
  const json::string* s = string(params, key);
  if (!s) throw refusal{invalidParams, std::string(key) + " must be a string"};
  return *s;
}

std::optional<Extent> ExtentIn(const document& d, const json::value* range, Encoding enc) {
  const json::object* r = object(range);
  const json::object* s = r ? object(*r, "start") : nullptr;
  const json::object* e = r ? object(*r, "end") : nullptr;
  if (!s || !e) return std::nullopt;
  std::optional<uint32_t> sl = number(s->if_contains("line")), sc = number(s->if_contains("character"));
  std::optional<uint32_t> el = number(e->if_contains("line")), ec = number(e->if_contains("character"));
  if (!sl || !sc || !el || !ec) return std::nullopt;
  uint32_t a = d.text->OffsetOf(Place{*sl, *sc}, enc), b = d.text->OffsetOf(Place{*el, *ec}, enc);
  // Offsets 5 and 5 make a valid empty extent, while 9 and 5 run backwards and count as malformed.
  if (b < a) return std::nullopt;
  return Extent{a, b};
}

namespace {

json::value placeIn(const document& d, uint32_t offset, Encoding enc) {
  Place p = d.text->PlaceOf(offset, enc);
  return json::object{{"line", p.Line}, {"character", p.Character}};
}

}  // namespace

json::value RangeIn(const document& d, Extent e, Encoding enc) {
  return json::object{{"start", placeIn(d, e.Start, enc)}, {"end", placeIn(d, e.End, enc)}};
}

// Like range() and location(), goes through doc() and so throws absent when the document is not
// open.
json::value Request::place(uint32_t offset) { return placeIn(doc(), offset, client.encoding); }

json::value Request::range(Extent e) { return RangeIn(doc(), e, client.encoding); }

json::value Request::location(Extent e) { return json::object{{"uri", doc().uri}, {"range", range(e)}}; }

}  // namespace vesk::lsp
