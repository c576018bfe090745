// The builtin functions' names and the typing rule of each.
#include "check/builtins.h"

#include <stdexcept>
#include <string>

namespace vesk::check {

const std::unordered_set<std::string_view> builtinNames = {
    "print", "parse_int", "to_string", "query", "method", "path", "text", "json",
};

namespace {

constexpr Type requestType{TypeName::Request, false};
constexpr Type responseType{TypeName::Response, false};

[[noreturn]] void fail(const syntax::Span& at, std::string_view format,
                       std::initializer_list<syntax::Arg> args) {
  throw syntax::Error(at, "type", format, args);
}

// One argument that must fit a non-nullable type.
void want(const syntax::Span& at, std::string_view name, Type wanted, Type given) {
  if (!assignable(wanted, given)) {
    fail(at, "%s expects %s, received %s", {name, wanted.String(), given.String()});
  }
}

}  // namespace

Type builtin(const syntax::Span& at, std::string_view name, const std::vector<Type>& args) {
  size_t arity = name == "query" ? 2 : 1;
  if (args.size() != arity) {
    fail(at, "%s expects %d arguments, received %d", {name, arity, args.size()});
  }
  Type a = args[0];
  if (name == "print" || name == "json") {
    if (!primitive(a) && a != nullType) {
      fail(at, "%s expects a primitive or null, received %s", {name, a.String()});
    }
    return name == "print" ? voidType : responseType;
  }
  if (name == "to_string") {
    if (!primitive(a) || a.Nullable) fail(at, "to_string expects a non-null primitive", {});
    return stringType;
  }
  if (name == "parse_int") {
    want(at, name, stringType, a);
    return Type{TypeName::Int, true};
  }
  if (name == "query") {
    want(at, name, requestType, a);
    want(at, name, stringType, args[1]);
    return Type{TypeName::String, true};
  }
  if (name == "method" || name == "path") {
    want(at, name, requestType, a);
    return stringType;
  }
  if (name == "text") {
    want(at, name, stringType, a);
    return responseType;
  }
  throw std::logic_error("builtin without a typing rule: " + std::string(name));
}

}  // namespace vesk::check
