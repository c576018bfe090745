// One request's parameters, read against the open documents: the document
// it names, the position or range it asks about, and the places of an
// answer in the encoding the client counts in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lsp/index.h"
#include "lsp/text.h"

namespace vesk::lsp {

namespace json = boost::json;

// One open document and what is known of its current text.
struct document {
  std::string uri;
  std::string path;  // the name diagnostics give the file
  std::optional<int64_t> version;
  std::shared_ptr<const Text> text;
  std::shared_ptr<const Index> index;
};

using Documents = std::map<std::string, document, std::less<>>;

// What the client said of itself at initialize.
struct Client {
  Encoding encoding = Encoding::Utf16;
  bool snippets = false;  // completion items may be snippets
};

// Thrown when the document a request names is not open: the answer is null.
struct absent {};

class Request {
 public:
  Request(const json::object& params, const Documents& docs, const Client& client)
      : params(params), docs(docs), client(client) {}

  const json::object& params;
  const Documents& docs;
  const Client& client;

  // The document named; a refusal when the name is malformed, absent when
  // it is not open.
  const document& doc();
  const Index& index() { return *doc().index; }
  // The byte offset of the position; a refusal when it is malformed, even
  // when the document is not open (index() then says so).
  uint32_t offset();
  // The same of a position given elsewhere than in "position".
  uint32_t offset(const json::value* position);
  // Names the document by a uri given elsewhere than in textDocument.
  void name(std::string_view uri);
  // The range's two offsets; absent before a refusal when not open.
  Extent extent(std::string_view key = "range");
  // A string field; a refusal when it is missing or not a string.
  std::string_view text(std::string_view key);

  json::value place(uint32_t offset);
  json::value range(Extent e);
  json::value location(Extent e);

 private:
  const document* found = nullptr;
  bool looked = false;
  const document* lookup();
};

json::value RangeIn(const document& d, Extent e, Encoding enc);

// A range's two offsets in d, or none when it is malformed.
std::optional<Extent> ExtentIn(const document& d, const json::value* range, Encoding e);

}  // namespace vesk::lsp
