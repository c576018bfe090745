// Reading a program's file whole.
#pragma once

#include <string>

namespace vesk::syntax {

// Appends the file at path to text; on failure says why in err ("open PATH:
// reason" or "read PATH: reason") and returns false.
bool ReadFile(const std::string& path, std::string& text, std::string& err);

}  // namespace vesk::syntax
