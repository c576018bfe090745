// What the fuzz targets share: the properties every diagnostic must have, and
// the front end under them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check/checker.h"
#include "host/stack.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/source.h"

namespace vesk::fuzz {

// The name diagnostics carry; it holds no line break, so any in Error() is the
// message's own.
constexpr std::string_view File = "fuzz.vsk";


[[noreturn]] inline void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property failed: %.*s\n%.*s\n", int(what.size()), what.data(),
               int(detail.size()), detail.data());
  std::abort();
}

// Code points on line `line` (from 1) of text, counted as the lexer counts
// columns: an undecodable byte is one. -1 when the text has fewer lines.
inline long lineLength(std::string_view text, uint32_t line) {
  size_t start = 0;
  for (uint32_t l = 1; l < line; l++) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return -1;
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  long n = 0;
  for (size_t i = start; i < end; n++) {
    char32_t r;
    i += size_t(syntax::DecodeRune(p + i, end - i, r));
  }
  return n;
}

// A fault is one line, of its phase's category, at a position inside the
// file: a line that exists and a column at most one past that line's end.
inline void checkDiagnostic(std::string_view text, const syntax::Diagnostic& d,
                            std::string_view category) {
  std::string e = d.Error();
  if (e.find('\n') != std::string::npos) fail("diagnostic spans several lines", e);
  if (d.Category != category) fail("diagnostic of another phase's category", e);
  if (d.Span.File != File) fail("diagnostic names another file", e);
  uint32_t line = d.Span.Start.Line, column = d.Span.Start.Column;
  long length = line == 0 ? -1 : lineLength(text, line);
  if (length < 0) fail("diagnostic line outside the file", e);
  if (column < 1 || long(column) > length + 1) fail("diagnostic column outside its line", e);
}

// A phase's result and its diagnostic exclude each other.
template <class Result>
void checkOutcome(std::string_view text, const Result& result,
                  const std::optional<syntax::Diagnostic>& diag, std::string_view category) {
  if (bool(result) == bool(diag)) {
    fail(result ? "result together with a diagnostic" : "no result and no diagnostic",
         diag ? diag->Error() : std::string());
  }
  if (diag) checkDiagnostic(text, *diag, category);
}

// Parses and checks text with the properties of both phases; the checked
// program, or null for a faulty one.
inline std::shared_ptr<const check::Model> Front(std::string_view text) {
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const syntax::Program> tree;
  std::shared_ptr<const check::Model> checked;
  host::OnStack(check::frontStack, [&] {
    tree = syntax::Parse(File, text, diag);
    checkOutcome(text, tree, diag, "syntax");
    if (tree) checked = check::Check(tree, diag);
  });
  if (tree) checkOutcome(text, checked, diag, "type");
  return checked;
}

}  // namespace vesk::fuzz
