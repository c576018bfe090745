// The checker's first pass: every function's signature, so that any body
// may call any function.
#pragma once

#include <optional>

#include "check/checker.h"

namespace vesk::check {

// Fills the model's Functions and Signatures. Without fault the first
// failing declaration raises; with it, that function is left out, its fault
// noted (and listed in rec), and the rest go on.
void DeclareFunctions(Model& program, std::optional<syntax::Diagnostic>* fault = nullptr, Record* rec = nullptr);

}  // namespace vesk::check
