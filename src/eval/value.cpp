// Runtime values and the records that cross to the HTTP layer.
#include "eval/value.h"

#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>

namespace vesk::eval {

namespace {

// The request record a thread let go of last: a server makes one per
// request, and reuses it rather than freeing it and allocating another.
struct SpareRequest {
  RequestObject* object = nullptr;
  ~SpareRequest() {
    delete object;
    object = nullptr;
  }
};

thread_local SpareRequest spareRequest;

}  // namespace

std::string_view Text(Kind k) {
  static constexpr std::string_view names[] = {"",     "Null",   "Void",    "Int",
                                               "Bool", "String", "Request", "Response"};
  static_assert(std::size(names) == size_t(Kind::Response) + 1);
  return names[size_t(k)];
}

namespace {

StringObject* allocate(size_t size) {
  // data[1] holds the terminating zero.
  void* p = std::malloc(sizeof(StringObject) + size);
  if (!p) throw std::bad_alloc();
  auto* s = static_cast<StringObject*>(p);
  s->refs = 1;
  s->size = size;
  s->data[size] = 0;
  return s;
}

}  // namespace

StringObject* StringObject::Make(std::string_view a, std::string_view b) {
  StringObject* s = allocate(a.size() + b.size());
  if (!a.empty()) std::memcpy(s->data, a.data(), a.size());
  if (!b.empty()) std::memcpy(s->data + a.size(), b.data(), b.size());
  return s;
}

StringObject* StringObject::Append(StringObject* s, std::string_view b) {
  size_t size = s->size + b.size();
  void* p = std::realloc(s, sizeof(StringObject) + size);
  if (!p) throw std::bad_alloc();
  s = static_cast<StringObject*>(p);
  if (!b.empty()) std::memcpy(s->data + s->size, b.data(), b.size());
  s->size = size;
  s->data[size] = 0;
  return s;
}

StringObject* StringObject::MakeImmortal(std::string_view v) {
  StringObject* s = Make(v);
  s->refs = 0;
  return s;
}

void Value::destroy() {
  switch (kind) {
    case Kind::String:
      std::free(object());
      break;
    case Kind::Request: {
      auto* r = static_cast<RequestObject*>(object());
      if (spareRequest.object) delete r;
      else spareRequest.object = r;
      break;
    }
    case Kind::Response:
      delete static_cast<ResponseObject*>(object());
      break;
    case Kind::None:
    case Kind::Null:
    case Kind::Void:
    case Kind::Int:
    case Kind::Bool:
      break;
  }
}

Value StringValue(std::string_view s) { return Joined(s, {}); }

Value Joined(std::string_view a, std::string_view b) {
  if (a.size() + b.size() <= Value::inlineCapacity) return Value::Inline(a, b);
  return Value::Adopt(StringObject::Make(a, b));
}

std::string Display(const Value& v) {
  switch (v.kind) {
    case Kind::Int:
      return std::to_string(v.integer());
    case Kind::Bool:
      return v.boolean() ? "true" : "false";
    case Kind::String:
      return std::string(v.text());
    case Kind::Null:
      return "null";
    case Kind::None:
    case Kind::Void:
    case Kind::Request:
    case Kind::Response:
      break;
  }
  return "";
}

Value RequestValue(const Request& r) {
  auto* obj = new RequestObject{{1}, {}};
  obj->request.Method = r.Method;
  obj->request.Path = r.Path;
  obj->request.Query.reserve(r.Query.size());
  for (const auto& [key, values] : r.Query) obj->request.Query.emplace(key, values);
  return Value::Adopt(obj);
}

Value RequestValue(Request&& r) {
  RequestObject* o = std::exchange(spareRequest.object, nullptr);
  if (!o) return Value::Adopt(new RequestObject{{1}, std::move(r)});
  o->refs = 1;
  o->request = std::move(r);
  return Value::Adopt(o);
}

std::pair<Response, bool> ResponseValue(const Value& v) {
  const Response* r = v.response();
  if (!r) return {Response{}, false};
  return {*r, true};
}

}  // namespace vesk::eval
