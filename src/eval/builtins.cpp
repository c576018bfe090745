// The builtins: output, integer parsing, request access and responses.
#include "eval/builtins.h"

#include <charconv>
#include <iterator>
#include <utility>

#include "eval/arithmetic.h"
#include "syntax/lexer.h"
#include "syntax/table.h"

namespace vesk::eval {

namespace {

Value response(std::string_view contentType, std::string body) {
  auto* r = new ResponseObject{{1}, {std::string(contentType), std::move(body)}};
  return Value::Adopt(r);
}

void print(const Site& at, host::Writer& output, const Value& v) {
  std::string line;
  if (v.kind == Kind::String) {
    std::string_view t = v.text();
    line.reserve(t.size() + 1);
    line += t;
  } else {
    line = Display(v);
  }
  line += '\n';
  if (std::optional<std::string> err = output.Write(line)) {
    throw runtimeError(at, "output failed: %v", {*err});
  }
}

// Integers and truth values are written as print writes them.
std::string json(const Value& v) {
  if (v.kind == Kind::String) return JsonString(v.text());
  if (v.kind == Kind::Int || v.kind == Kind::Bool) return Display(v);
  return "null";
}

}  // namespace

namespace {

Value printRoutine(Site at, host::Writer& output, const Value* args) {
  print(at, output, args[0]);
  return Value::Void();
}

Value parseIntRoutine(Site, host::Writer&, const Value* args) {
  std::optional<int64_t> n = ParseInt(args[0].text());
  return n ? Value::Int(*n) : Value::Null();
}

Value toStringRoutine(Site, host::Writer&, const Value* args) {
  // A string's text form is itself, so the value can be shared.
  if (args[0].kind == Kind::String) return args[0];
  if (args[0].kind == Kind::Int) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, args[0].integer());
    return StringValue(std::string_view(digits, size_t(end - digits)));
  }
  return StringValue(Display(args[0]));
}

Value queryRoutine(Site, host::Writer&, const Value* args) {
  const Request* r = args[0].request();
  if (!r) return Value::Null();
  auto it = r->Query.find(std::string(args[1].text()));
  if (it == r->Query.end() || it->second.empty()) return Value::Null();
  return StringValue(it->second.front());
}

Value methodRoutine(Site, host::Writer&, const Value* args) {
  return StringValue(args[0].request() ? args[0].request()->Method : std::string());
}

Value pathRoutine(Site, host::Writer&, const Value* args) {
  return StringValue(args[0].request() ? args[0].request()->Path : std::string());
}

Value textRoutine(Site, host::Writer&, const Value* args) {
  return response("text/plain; charset=utf-8", std::string(args[0].text()));
}

Value jsonRoutine(Site, host::Writer&, const Value* args) {
  return response("application/json; charset=utf-8", json(args[0]));
}

using check::Builtin;

// Rows in the order of check::Builtins, which the assertions below hold to.
constexpr std::pair<Builtin, Routine> routines[] = {
    {Builtin::Print, printRoutine}, {Builtin::ParseInt, parseIntRoutine},
    {Builtin::ToString, toStringRoutine}, {Builtin::Query, queryRoutine},
    {Builtin::Method, methodRoutine}, {Builtin::Path, pathRoutine},
    {Builtin::Text, textRoutine}, {Builtin::Json, jsonRoutine},
};
static_assert(std::size(routines) == check::builtinCount);
static_assert(syntax::InKeyOrder(routines, &std::pair<Builtin, Routine>::first));

}  // namespace

Routine RoutineOf(check::Builtin b) { return routines[size_t(b)].second; }

std::optional<Value> builtin(const syntax::Span& at, std::string_view name,
                             std::span<const Value> args, host::Writer& output) {
  const check::BuiltinRule* b = check::FindBuiltin(name);
  if (!b) return std::nullopt;
  // Calls made from outside a program are not checked; missing arguments read
  // as empty values rather than past the end.
  Value padded[2];
  for (size_t i = 0; i < 2 && i < args.size(); i++) padded[i] = args[i];
  return RoutineOf(b->Id)(at, output, padded);
}

std::optional<int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t limit = uint64_t(1) << 63;
  if (negative ? magnitude > limit : magnitude >= limit) return std::nullopt;
  return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

std::string JsonString(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    if (b < 0x80) {
      i++;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 15];
          } else {
            out += char(b);
          }
      }
      continue;
    }
    char32_t r;
    int len = syntax::DecodeRune(p + i, n - i, r);
    if (syntax::Malformed(r, len)) {
      out += "\xEF\xBF\xBD";
    } else if (r == 0x2028) {
      out += "\\u2028";
    } else if (r == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, size_t(len)));
    }
    i += size_t(len);
  }
  out += '"';
  return out;
}

}  // namespace vesk::eval
