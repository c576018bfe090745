// Percent escapes, as URLs and file URIs write bytes: shared by the server's
// paths and queries and the language server's document names.
#pragma once

#include <string>
#include <string_view>

namespace vesk::syntax {

// Resolves percent escapes, and "+" to a space when plusIsSpace; false on a
// "%" without two hex digits after it.
bool Unescape(std::string_view s, bool plusIsSpace, std::string& out);

}  // namespace vesk::syntax
