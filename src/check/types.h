// Static types: the named types, their text, and the two predicates the type
// rules rest on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "syntax/ast.h"

namespace vesk::check {

enum class TypeName : uint8_t { Int, Bool, String, Null, Void, Request, Response };

struct Type {
  TypeName Name;
  bool Nullable = false;

  // The name, and "?" when nullable: "Int?".
  std::string String() const;
  bool operator==(const Type&) const = default;
};

inline constexpr Type intType{TypeName::Int, false};
inline constexpr Type boolType{TypeName::Bool, false};
inline constexpr Type stringType{TypeName::String, false};
inline constexpr Type voidType{TypeName::Void, false};
inline constexpr Type nullType{TypeName::Null, false};

// A type in one byte, as the syntax tree's nodes hold it.
inline constexpr uint8_t Pack(Type t) { return uint8_t(uint8_t(t.Name) << 1 | uint8_t(t.Nullable)); }
inline constexpr Type Unpack(uint8_t code) { return Type{TypeName(code >> 1), (code & 1) != 0}; }

// Int, Bool or String, nullable or not.
bool primitive(Type t);

// Whether a value of type from may stand where to is wanted.
bool assignable(Type to, Type from);

// Resolves a written type; raises "invalid type %s" for anything else.
Type annotation(const syntax::TypeRef& r, bool allowVoid);

struct Signature {
  std::vector<Type> Params;
  Type Return;
};

}  // namespace vesk::check
