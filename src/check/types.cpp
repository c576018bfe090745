// Static types: their text, the two predicates, and resolving written types.
#include "check/types.h"

#include <iterator>

#include "syntax/source.h"

namespace vesk::check {

std::string Type::String() const {
  static constexpr std::string_view names[] = {"Int",  "Bool",    "String",  "Null",
                                               "Void", "Request", "Response"};
  static_assert(std::size(names) == size_t(TypeName::Response) + 1);
  std::string s(names[size_t(Name)]);
  if (Nullable) s += '?';
  return s;
}

bool Primitive(Type t) {
  return t.Name == TypeName::Int || t.Name == TypeName::Bool || t.Name == TypeName::String;
}

bool Assignable(Type to, Type from) {
  if (to == from) return true;
  if (!to.Nullable) return false;
  return from == nullType || (from.Name == to.Name && !from.Nullable);
}

Type Annotation(const syntax::TypeRef& r, bool allowVoid) {
  std::string_view n = r.Name;
  if (n == "Int") return Type{TypeName::Int, r.Nullable};
  if (n == "Bool") return Type{TypeName::Bool, r.Nullable};
  if (n == "String") return Type{TypeName::String, r.Nullable};
  if (n == "Request") return Type{TypeName::Request, r.Nullable};
  if (n == "Response") return Type{TypeName::Response, r.Nullable};
  if (n == "Void" && allowVoid && !r.Nullable) return voidType;
  throw syntax::Error(r.Span, "type", "invalid type %s", {r.Nullable ? std::string(n) + "?" : std::string(n)});
}

}  // namespace vesk::check
