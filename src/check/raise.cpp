// The checker's faults, each a type diagnostic at its place.
#include "check/raise.h"

namespace vesk::check::raise {

// Turns a place, a message and its arguments into a thrown syntax::Error of kind "type", so
// control never comes back; types are rendered through String() before they are handed over.
void fail(syntax::Place at, const char* message) { throw syntax::Error(at, "type", message); }

void fail(syntax::Place at, const char* format, std::string_view name) {
  throw syntax::Error(at, "type", format, {name});
}

void fail(syntax::Place at, const char* format, Type a, Type b) {
  throw syntax::Error(at, "type", format, {a.String(), b.String()});
}

void arity(syntax::Place at, std::string_view name, size_t want, size_t given) {
  throw syntax::Error(at, "type", "%s expects %d arguments, received %d", {name, want, given});
}

}  // namespace vesk::check::raise
