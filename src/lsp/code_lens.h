// Code lenses: how often each function is called, and Run and Test above
// what can be run.
#pragma once

#include <vector>

#include "lsp/records.h"

namespace vesk::lsp {

// Run at the top of a file with top-level statements to run, Test there and
// on each test_ function when there are any, and the references of every
// function on its name.
std::vector<Lens> CodeLenses(const Index& ix);

}  // namespace vesk::lsp
