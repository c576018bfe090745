// The one place where the features' records become the protocol's JSON:
// the methods answered, each with the capability initialize advertises.
#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "lsp/request.h"
#include "lsp/writer.h"

namespace vesk::lsp {

// How a method is answered: a refusal or absent thrown is the server's to
// turn into an error or a null result.
using Answer = json::value (*)(Request& r);
// The same for a reply written straight as JSON text.
using Written = void (*)(Request& r, Writer& w);

// How a method is answered: one of the two, or neither for a method unknown.
struct Method {
  Answer reply = nullptr;
  Written write = nullptr;
};

// How the method of that name is answered.
Method FindMethod(std::string_view name);
// The server's capabilities for initialize's reply.
json::object Capabilities(const Client& client);
// The document's diagnostics, as publishDiagnostics sends them.
json::array DiagnosticsOf(const document& d, Encoding enc);

}  // namespace vesk::lsp
