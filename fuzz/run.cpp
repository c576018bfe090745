// Fuzz target: parses, checks and runs any bytes, three times from one
// compiled program: once with output discarded, twice with its output hashed,
// and all three must end alike; then once more on the reference walk of its
// tree, which must end and print as the others did.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "check/checker.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "fuzz.h"
#include "support/walk.h"
#include "syntax/parser.h"

using namespace vesk;

namespace {

// Keeps a hash of what print wrote, not the text: a run may print a mebibyte
// thousands of times.
struct Digest final : host::Writer {
  uint64_t hash = 0;
  uint64_t bytes = 0;
  std::optional<std::string> Write(std::string_view p) override {
    hash = hash * 0x100000001b3 ^ std::hash<std::string_view>()(p);
    bytes += p.size();
    return std::nullopt;
  }
};

struct Outcome {
  bool exhausted = false;
  std::optional<syntax::Diagnostic> diag;
};

Outcome run(const std::shared_ptr<const eval::Code>& code, host::Writer* out) {
  Outcome o;
  try {
    // On the fuzzer's thread: the interpreter moves what does not fit there.
    eval::Interpreter in = eval::New(code, out);
    o.diag = in.Run();
  } catch (const eval::BudgetExhausted&) {
    o.exhausted = true;
  }
  return o;
}

std::string describe(const Outcome& o, const Digest* d) {
  std::string s = o.exhausted ? "budget exhausted" : o.diag ? o.diag->Error() : "ok";
  if (d) s += "; " + std::to_string(d->bytes) + " bytes out, hash " + std::to_string(d->hash);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const check::Model> checked = fuzz::Front(text);
  if (!checked) return 0;

  std::shared_ptr<const eval::Code> code = eval::Compile(checked, eval::Tree::Keep);
  Outcome first = run(code, nullptr);
  // A program that outruns the budget says nothing about the interpreter.
  if (first.exhausted) return 0;
  if (first.diag) fuzz::checkDiagnostic(text, *first.diag, "runtime");

  Digest out[2];
  Outcome again[2] = {run(code, &out[0]), run(code, &out[1])};
  std::string want = describe(first, nullptr);
  for (int i = 0; i < 2; i++) {
    if (describe(again[i], nullptr) != want) {
      fuzz::fail("a rerun ended otherwise", want + "\nthen: " + describe(again[i], &out[i]));
    }
  }
  if (out[0].bytes != out[1].bytes || out[0].hash != out[1].hash) {
    fuzz::fail("two runs printed differently",
               describe(again[0], &out[0]) + "\n" + describe(again[1], &out[1]));
  }
  Digest walked;
  Outcome tree;
  try {
    tree.diag = test::Walk(code, &walked);
  } catch (const eval::BudgetExhausted&) {
    tree.exhausted = true;
  } catch (const test::TooDeep&) {
    return 0;  // deeper than a sanitized walk can unwind a fault from
  }
  if (describe(tree, &walked) != describe(again[0], &out[0])) {
    fuzz::fail("the tree and the register code ended otherwise",
               describe(again[0], &out[0]) + "\nwalking the tree: " + describe(tree, &walked));
  }
  return 0;
}
