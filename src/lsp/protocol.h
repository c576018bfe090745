// The one place where the features' records become the protocol's JSON:
// the methods answered, each with the capability initialize advertises.
#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "lsp/request.h"

namespace vesk::lsp {

// How a method is answered: a refusal or absent thrown is the server's to
// turn into an error or a null result.
using Answer = json::value (*)(Request& r);

// The answer of the method of that name, or null.
Answer FindMethod(std::string_view name);
// The server's capabilities for initialize's reply.
json::object Capabilities(const Client& client);
// The document's diagnostics, as publishDiagnostics sends them.
json::array DiagnosticsOf(const document& d, Encoding enc);

}  // namespace vesk::lsp
