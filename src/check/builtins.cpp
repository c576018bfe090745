// Finding a builtin by name, and applying its typing rule.
#include "check/builtins.h"

#include <string>

namespace vesk::check {

namespace {

[[noreturn]] void fail(syntax::Place at, std::string_view format,
                       std::initializer_list<syntax::Arg> args) {
  throw syntax::Error(at, "type", format, args);
}

}  // namespace

const BuiltinRule* FindBuiltin(std::string_view name) {
  for (const BuiltinRule& b : builtins) {
    if (b.Name == name) return &b;
  }
  return nullptr;
}

Type TypeCall(const BuiltinRule& b, syntax::Place at, const std::vector<Type>& args) {
  if (args.size() != b.Arity) {
    fail(at, "%s expects %d arguments, received %d", {b.Name, b.Arity, args.size()});
  }
  switch (b.Rule) {
    case ParamRule::Exact:
      for (size_t i = 0; i < b.Arity; i++) {
        if (!Assignable(b.Params[i], args[i])) {
          fail(at, "%s expects %s, received %s",
               {b.Name, b.Params[i].String(), args[i].String()});
        }
      }
      break;
    case ParamRule::PrimitiveOrNull:
      if (!Primitive(args[0]) && args[0] != nullType) {
        fail(at, "%s expects a primitive or null, received %s", {b.Name, args[0].String()});
      }
      break;
    case ParamRule::NonNullPrimitive:
      if (!Primitive(args[0]) || args[0].Nullable) {
        fail(at, "%s expects a non-null primitive", {b.Name});
      }
      break;
  }
  return b.Result;
}

}  // namespace vesk::check
