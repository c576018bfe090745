// Static types: their text, the two predicates, and resolving written types.
#include "check/types.h"

#include <iterator>

#include "syntax/source.h"

namespace vesk::check {

// Gives types their text, decides which may be assigned or compared, and resolves written names
// against TypeNames. That table is indexed by TypeName's value, so the two must keep the same
// order.
std::string Type::String() const {
  static_assert(std::size(TypeNames) == size_t(TypeName::Response) + 1);
  std::string s(TypeNames[size_t(Name)]);
  if (Nullable) s += '?';
  return s;
}

bool Primitive(Type t) {
  return t.Name == TypeName::Int || t.Name == TypeName::Bool || t.Name == TypeName::String;
}

// Int? takes Int, Int? and Null; Int takes only Int, so a nullable value never passes for a plain
// one.
bool Assignable(Type to, Type from) {
  if (to == from) return true;
  if (!to.Nullable) return false;
  return from == nullType || (from.Name == to.Name && !from.Nullable);
}

bool Comparable(Type a, Type b) {
  // nullType is itself not Nullable, so without this line null against null would be refused by
  // the next.
  if (a == nullType && b == nullType) return true;
  if (a == nullType) return b.Nullable;
  if (b == nullType) return a.Nullable;
  return Primitive(a) && Primitive(b) && a.Name == b.Name;
}

Type Annotation(std::string_view text, const syntax::TypeRef& r, bool allowVoid) {
  std::string_view n = r.Name(text);
  // Null is no type one writes, and Void only a function's result.
  for (TypeName t : {TypeName::Int, TypeName::Bool, TypeName::String, TypeName::Request, TypeName::Response})
    if (n == TypeNames[size_t(t)]) return Type{t, r.Nullable};
  if (n == TypeNames[size_t(TypeName::Void)] && allowVoid && !r.Nullable) return voidType;
  throw syntax::Error(r.Span, "type", "invalid type %s", {r.Nullable ? std::string(n) + "?" : std::string(n)});
}

}  // namespace vesk::check
