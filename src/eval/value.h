// Runtime values, the request and response records, and output writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk::eval {

// A byte stream. Write passes all of p in one operation and returns the
// error's text on failure.
struct Writer {
  virtual ~Writer() = default;
  virtual std::optional<std::string> Write(std::string_view p) = 0;
};

// Accepts and drops everything; stands in for an absent writer.
struct Discard final : Writer {
  std::optional<std::string> Write(std::string_view) override { return std::nullopt; }
};

// Writes to a file descriptor, retrying short writes; name goes into errors.
struct FdWriter final : Writer {
  FdWriter(int fd, std::string name) : fd(fd), name(std::move(name)) {}
  std::optional<std::string> Write(std::string_view p) override;
  int fd;
  std::string name;
};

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

// One runtime value: a kind and at most one payload. Copying shares the heap
// object; Int, Bool, Null and Void copy as plain bits, and so does a string
// of up to 14 bytes, which lives inside the value itself.
class Value {
 public:
  static constexpr size_t inlineCapacity = 14;

  Value() : kind(Kind::None), small(0), integer(0) {}
  static Value Int(int64_t v) { Value x; x.kind = Kind::Int; x.integer = v; return x; }
  static Value Bool(bool v) { Value x; x.kind = Kind::Bool; x.boolean = v; return x; }
  static Value Null() { Value x; x.kind = Kind::Null; return x; }
  static Value Void() { Value x; x.kind = Kind::Void; return x; }
  // Takes over one count of s.
  static Value Adopt(StringObject* s) { Value x; x.kind = Kind::String; x.object = s; return x; }
  static Value Adopt(RequestObject* r) { Value x; x.kind = Kind::Request; x.object = r; return x; }
  static Value Adopt(ResponseObject* r) { Value x; x.kind = Kind::Response; x.object = r; return x; }
  // A string of at most inlineCapacity bytes, a then b, held inside the value.
  static Value Inline(std::string_view a, std::string_view b = {}) {
    Value x;
    x.kind = Kind::String;
    x.small = uint8_t(a.size() + b.size() + 1);
    // An empty view may hold no pointer, which memcpy must not be given.
    if (!a.empty()) std::memcpy(x.chars(), a.data(), a.size());
    if (!b.empty()) std::memcpy(x.chars() + a.size(), b.data(), b.size());
    return x;
  }

  Value(const Value& o) {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    retain();
  }
  Value(Value&& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    o.kind = Kind::None;
  }
  Value& operator=(const Value& o) {
    if (this != &o) {
      o.retainOf();
      release();
      std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
      o.kind = Kind::None;
    }
    return *this;
  }
  ~Value() { release(); }

  Kind kind;
  uint8_t small;  // an inline string's length plus one; 0 otherwise
 private:
  char head[6];   // an inline string's first bytes; the rest follow in the payload
 public:
  union {
    int64_t integer;
    bool boolean;
    Object* object;
    char tail[8];
  };

  bool isInline() const { return small != 0; }
  std::string_view text() const {
    if (kind != Kind::String) return {};
    if (small) return {head, size_t(small - 1)};
    return object ? static_cast<StringObject*>(object)->view() : std::string_view();
  }
  const eval::Request* request() const {
    return kind == Kind::Request && object ? &static_cast<RequestObject*>(object)->request : nullptr;
  }
  const eval::Response* response() const {
    return kind == Kind::Response && object ? &static_cast<ResponseObject*>(object)->response : nullptr;
  }

 private:
  // head and tail are contiguous: the inline text starts at head.
  char* chars() { return head; }
  bool counted() const { return kind >= Kind::String && !small && object && object->refs != 0; }
  void retain() const {
    if (counted()) object->refs++;
  }
  void retainOf() const { retain(); }
  void release() {
    if (counted() && --object->refs == 0) destroy();
  }
  void destroy();
};

static_assert(sizeof(Value) == 16 && Value::inlineCapacity == 6 + 8);

// a followed by b, inline when short enough.
Value joined(std::string_view a, std::string_view b);

Value stringValue(std::string_view s);

// The text form print and to_string use.
std::string display(const Value& v);

// A request value with its own copy of r's query table.
Value RequestValue(const Request& r);

// The response a value holds, copied out; false when it holds none.
std::pair<Response, bool> ResponseValue(const Value& v);

}  // namespace vesk::eval
