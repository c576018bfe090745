// The builtins' documentation, one row each in the order of check::Builtin.
#include "lsp/builtin_docs.h"

#include <iterator>

namespace vesk::lsp {

namespace {

// Pairs each builtin with the sentence and parameter names the editor shows, in a table that DocOf
// indexes by the enumerator's own value. A builtin with one parameter leaves the second name an
// empty view.
constexpr BuiltinDoc docs[] = {
    {check::Builtin::Print, "Writes the value and a line feed to standard output.", {"value"}},
    {check::Builtin::ParseInt, "The integer an optional sign and decimal digits spell, or null for any other text.",
     {"text"}},
    {check::Builtin::ToString, "The value as text.", {"value"}},
    {check::Builtin::Query, "The first value of the request's query parameter of that name, or null.",
     {"request", "name"}},
    {check::Builtin::Method, "The request's method, such as GET.", {"request"}},
    {check::Builtin::Path, "The request's path, decoded.", {"request"}},
    {check::Builtin::Text, "A reply of the text, as text/plain; charset=utf-8.", {"body"}},
    {check::Builtin::Json, "A reply of the value as one JSON value, as application/json; charset=utf-8.",
     {"value"}},
};
static_assert(std::size(docs) == check::builtinCount);
// DocOf never compares Id, so two swapped rows would show one builtin's text for another; this
// check stops the build instead.
static_assert(syntax::InKeyOrder(docs, &BuiltinDoc::Id));

}  // namespace

// The reference is to static storage and stays valid for the whole run.
const BuiltinDoc& DocOf(check::Builtin b) { return docs[size_t(b)]; }

}  // namespace vesk::lsp
