// vesk-list FILE: prints the instructions a checked program compiles to, per
// function. A developer's tool, built with the tests and not installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "check/checker.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "eval/listing.h"
#include "syntax/parser.h"

using namespace vesk;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vesk-list FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "vesk-list: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const syntax::Program> tree = syntax::Parse(argv[1], src, diag);
  std::shared_ptr<const check::Model> checked;
  if (tree) checked = check::Check(tree, diag);
  if (!checked) {
    std::cerr << diag->Error();
    return 1;
  }
  std::cout << eval::Listing(*eval::Compile(checked));
  return 0;
}
