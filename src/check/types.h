// Static types: the named types, their text, and the two predicates the type
// rules rest on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/bits.h"
#include "syntax/ast.h"

namespace vesk::check {

enum class TypeName : uint8_t { Int, Bool, String, Null, Void, Request, Response };

// The names of TypeName's members, in its order.
inline constexpr std::string_view TypeNames[] = {"Int",  "Bool",    "String",  "Null",
                                                 "Void", "Request", "Response"};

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

// A type as the syntax tree's nodes hold it: its two bytes as they are, so
// that recording an expression's type is one store.
static_assert(sizeof(Type) == sizeof(uint16_t));
inline constexpr uint16_t Pack(Type t) { return host::BitCast<uint16_t>(t); }
inline constexpr Type Unpack(uint16_t code) { return host::BitCast<Type>(code); }

// Int, Bool or String, nullable or not.
bool Primitive(Type t);

// Whether "==" and "!=" accept operands of these two types.
bool Comparable(Type a, Type b);

// Whether a value of type from may stand where to is wanted.
bool Assignable(Type to, Type from);

// Resolves a type written in text; raises "invalid type %s" for anything else.
Type Annotation(std::string_view text, const syntax::TypeRef& r, bool allowVoid);

struct Signature {
  std::vector<Type> Params;
  Type Return;
};

}  // namespace vesk::check
