// Runtime values and the request and response records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk::eval {

struct Request {
  std::string Method;
  std::string Path;
  std::unordered_map<std::string, std::vector<std::string>> Query;
};

struct Response {
  std::string ContentType;
  std::string Body;
};

// The kind of a value; the text of each is the type name it is spelled like.
// Kinds from String on refer to a shared heap object.
enum class Kind : uint8_t { None, Null, Void, Int, Bool, String, Request, Response };
std::string_view Text(Kind k);

// Heap part of a String, Request or Response value: immutable once made and
// counted by the values that share it. The count is not atomic: a value
// belongs to one interpreter, hence one thread. Objects made with refs 0 are
// immortal (program constants read by many threads) and are never counted.
struct Object {
  uint32_t refs;
};

struct StringObject : Object {
  size_t size;
  char data[1];  // size bytes follow

  std::string_view view() const { return {data, size}; }
  // A new object holding a followed by b; its count starts at 1.
  static StringObject* Make(std::string_view a, std::string_view b = {});
  // A program constant, never freed while the program lives.
  static StringObject* MakeImmortal(std::string_view s);
  // Appends b to s, which only the caller refers to; may move it.
  static StringObject* Append(StringObject* s, std::string_view b);
};

struct RequestObject : Object {
  eval::Request request;
};

struct ResponseObject : Object {
  eval::Response response;
};

// The bits of a value, trivially copyable, so that a value is copied as one
// 16-byte block. The payload is a single byte array: an inline string's bytes
// run from its start, and an integer, truth value or object pointer lies in
// its last eight bytes, aligned there because the record is.
struct alignas(8) ValueBits {
  // The payload means nothing until a kind that has one is set with it.
  ValueBits() : kind(Kind::None), small(0) {}

  Kind kind;
  uint8_t small;  // an inline string's length plus one; 0 otherwise
  char payload[14];
};

// One runtime value: a kind and at most one payload. Copying shares the heap
// object; Int, Bool, Null and Void copy as plain bits, and so does a string
// of up to 14 bytes, which lives inside the value itself.
class Value : public ValueBits {
 public:
  static constexpr size_t inlineCapacity = sizeof(payload);

  Value() = default;
  static Value Int(int64_t v) { Value x; x.kind = Kind::Int; x.store(v); return x; }
  static Value Bool(bool v) { Value x; x.kind = Kind::Bool; x.store(v); return x; }
  static Value Null() { Value x; x.kind = Kind::Null; return x; }
  static Value Void() { Value x; x.kind = Kind::Void; return x; }
  // Takes over one count of s.
  static Value Adopt(StringObject* s) { Value x; x.kind = Kind::String; x.store<Object*>(s); return x; }
  static Value Adopt(RequestObject* r) { Value x; x.kind = Kind::Request; x.store<Object*>(r); return x; }
  static Value Adopt(ResponseObject* r) { Value x; x.kind = Kind::Response; x.store<Object*>(r); return x; }
  // A string of at most inlineCapacity bytes, a then b, held inside the value.
  static Value Inline(std::string_view a, std::string_view b = {}) {
    Value x;
    x.kind = Kind::String;
    x.small = uint8_t(a.size() + b.size() + 1);
    // An empty view may hold no pointer, which memcpy must not be given.
    if (!a.empty()) std::memcpy(x.payload, a.data(), a.size());
    if (!b.empty()) std::memcpy(x.payload + a.size(), b.data(), b.size());
    return x;
  }

  Value(const Value& o) : ValueBits(o) { retain(); }
  Value(Value&& o) noexcept : ValueBits(o) { o.kind = Kind::None; }
  Value& operator=(const Value& o) {
    if (this != &o) {
      o.retain();
      release();
      bits() = o;
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      bits() = o;
      o.kind = Kind::None;
    }
    return *this;
  }
  ~Value() { release(); }

  int64_t integer() const { return load<int64_t>(); }
  bool boolean() const { return load<bool>(); }
  Object* object() const { return load<Object*>(); }
  // Fills a value known to hold nothing to release, such as an empty result.
  void setInt(int64_t v) { kind = Kind::Int; store(v); }
  void setBool(bool v) { kind = Kind::Bool; store(v); }
  // Forgets the object without releasing it: its count went elsewhere.
  void forget() { kind = Kind::None; }
  // Empties a value that refers to an object, counted or not (a constant
  // may go before the value would be next assigned); an integer, truth
  // value or null keeps its bits, which no later assignment reads.
  void drop() {
    if (kind >= Kind::String) {
      release();
      kind = Kind::None;
    }
  }

  bool isInline() const { return small != 0; }
  std::string_view text() const {
    if (kind != Kind::String) return {};
    if (small) return {payload, size_t(small - 1)};
    Object* o = object();
    return o ? static_cast<StringObject*>(o)->view() : std::string_view();
  }
  const eval::Request* request() const {
    Object* o = object();
    return kind == Kind::Request && o ? &static_cast<RequestObject*>(o)->request : nullptr;
  }
  const eval::Response* response() const {
    Object* o = object();
    return kind == Kind::Response && o ? &static_cast<ResponseObject*>(o)->response : nullptr;
  }

 private:
  static constexpr size_t wordAt = sizeof(payload) - 8;
  static_assert((offsetof(ValueBits, payload) + wordAt) % 8 == 0);

  ValueBits& bits() { return *this; }
  template <class T>
  T load() const {
    T v;
    std::memcpy(&v, payload + wordAt, sizeof v);
    return v;
  }
  template <class T>
  void store(T v) {
    std::memcpy(payload + wordAt, &v, sizeof v);
  }
  bool counted() const {
    if (kind < Kind::String || small) return false;
    Object* o = object();
    return o && o->refs != 0;
  }
  void retain() const {
    if (counted()) object()->refs++;
  }
  void release() {
    if (counted() && --object()->refs == 0) destroy();
  }
  void destroy();
};

static_assert(sizeof(Value) == 16 && alignof(Value) == 8 && Value::inlineCapacity == 14);
static_assert(std::is_trivially_copyable_v<ValueBits>);

// a followed by b, inline when short enough.
Value Joined(std::string_view a, std::string_view b);

Value StringValue(std::string_view s);

// The text form print and to_string use.
std::string Display(const Value& v);

// A request value with its own copy of r's query table.
Value RequestValue(const Request& r);
// A request value that takes r over, as the server makes one per request.
Value RequestValue(Request&& r);

// The response a value holds, copied out; false when it holds none.
std::pair<Response, bool> ResponseValue(const Value& v);

}  // namespace vesk::eval
