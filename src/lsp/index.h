// What one version of a document is known to hold: its text parsed as far as
// the parser gets and checked as far as the checker gets, and the questions
// an editor asks of that, each by byte offset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/checker.h"
#include "check/record.h"
#include "lsp/codes.h"
#include "lsp/text.h"
#include "syntax/source.h"

namespace vesk::lsp {

// A stretch of text, in bytes.
struct Extent {
  uint32_t Start = 0;
  uint32_t End = 0;
};

struct Symbol {
  std::string Name;
  std::string Detail;  // its type or signature
  bool Function = false;
  Extent Whole;        // from its keyword to the end of its body or name
  Extent Selection;    // the name alone
};

struct Candidate {
  std::string Name;
  std::string Detail;
  enum class Sort : uint8_t { Variable, Function, Builtin, Keyword, Type } Kind;
  // A let's: where the line of its declaration begins, for its documentation.
  uint32_t Declared = UINT32_MAX;
  // A variable's type, or a function's result, when known.
  std::optional<check::Type> Of = std::nullopt;
};

// A function or builtin as a call shows it: the whole label, and where each
// parameter is written in it.
struct CallSignature {
  std::string Label;
  std::vector<Extent> Params;
};

using Seen = check::Record::Seen;

// One replacement in the document.
struct Edit {
  Extent At;
  std::string Text;
};

// One diagnostic the editor shows, with what the protocol adds to it.
struct Finding {
  syntax::Diagnostic Fault;
  lsp::Code Code = lsp::Code::None;
  int Severity = 1;          // the protocol's: 1 an error, 2 a warning
  bool Unnecessary = false;  // code that could go, which editors grey out
  std::optional<Extent> Related;  // a place the fix concerns, with what to say of it
  std::string RelatedMessage;
  // A warning's fix, made with it.
  std::string FixTitle;
  std::vector<Edit> Fix;
};

class Index {
 public:
  // Parses and checks text; path is the name diagnostics give the file.
  Index(std::string path, std::shared_ptr<const Text> text);

  const Text& Source() const { return *text; }
  // The fault the command line would print for this text, if any.
  const std::optional<syntax::Diagnostic>& Fault() const { return fault; }
  const syntax::Program& Tree() const { return *tree; }
  // What the editor shows, the command line's fault first, then the others
  // and the warnings in the order written; at most maxFindings.
  const std::vector<Finding>& Diagnostics() const { return findings; }
  static constexpr size_t maxFindings = 100;
  const check::Record& Recorded() const { return record; }
  const check::Model* Checked() const { return model.get(); }

  // The token with a meaning that holds offset; one ending right at offset
  // when none holds it, so that a cursor just after a name finds the name.
  const Seen* At(uint32_t offset) const;
  std::string Hover(const Seen& s) const;
  // The documentation of what s names: the comment lines right above its
  // function or let, or a builtin's sentence; empty when there is none.
  std::string Doc(const Seen& s) const;
  // A function's or builtin's documentation by name.
  std::string FunctionDoc(std::string_view name) const;
  // The comment lines right above the line holding offset.
  std::string DocAbove(uint32_t offset) const;
  std::optional<Extent> Declaration(const Seen& s) const;
  // Every mention of the binding or function s names, its declaration
  // among them, in no order; empty for literals, operators and builtins.
  std::vector<Extent> Mentions(const Seen& s) const;
  // The user function a declaration or call names, if any.
  const syntax::FunctionDecl* FunctionOf(const Seen& s) const;
  // Why s may not be renamed to name, or empty when it may.
  std::string RenameConflict(const Seen& s, std::string_view name) const;

  const std::vector<Symbol>& Symbols() const;
  // The bindings in scope at offset, innermost first.
  std::vector<Candidate> Variables(uint32_t offset) const;
  // The program's functions, in the order they are written; their details
  // (SignatureOf) are left to the caller, who may want few of them.
  std::vector<Candidate> Functions() const;
  // Whether the binding a name refers to is a parameter.
  bool IsParameter(const Seen& s) const {
    return s.Ref < record.Names.size() && record.Names[s.Ref].Parameter;
  }
  // A function's or builtin's signature by name, for a call of it.
  std::optional<CallSignature> SignatureOf(std::string_view name) const;
  // From the start of the top-level statement at offset (or the last before
  // it, or the text's start) to the start of the next: all the text a
  // fault at offset may have kept from the tree.
  Extent StatementAround(uint32_t offset) const;
  // Where the top-level statement at offset (or the last before it) begins:
  // a place outside any string, comment, parentheses or braces.
  uint32_t StatementStart(uint32_t offset) const;
  // The top-level statements, and the entries of each in the order written.
  size_t StatementCount() const { return tree->Statements.size(); }
  std::pair<const Seen*, const Seen*> SeensOf(size_t statement) const { return group(statement); }
  // Every entry that starts in [from, to), sorted by start.
  std::vector<const Seen*> Between(uint32_t from, uint32_t to) const;

  static std::string BuiltinSignature(const check::BuiltinRule& b);

 private:
  std::shared_ptr<const Text> text;
  std::shared_ptr<syntax::Program> tree;
  std::shared_ptr<const check::Model> model;
  check::Record record;
  std::optional<syntax::Diagnostic> fault;
  std::vector<Finding> findings;
  mutable std::optional<std::vector<Symbol>> symbols;  // made when first asked for

  Finding found(const syntax::Diagnostic& d) const;
  bool letBegins(uint32_t name) const;
 public:
  // The top-level statement whose text holds offset, or null.
  const syntax::Stmt* TopStatementAt(uint32_t offset) const {
    size_t i = statementAt(offset);
    return i == SIZE_MAX ? nullptr : tree->Statements[i].get();
  }

 private:
  // The top-level statement whose text holds offset, or the one before it.
  size_t statementAt(uint32_t offset) const;
  // The entries of the top-level statement i.
  std::pair<const Seen*, const Seen*> group(size_t i) const;
  std::string functionSignature(const syntax::FunctionDecl& f) const;
  uint32_t innermostScope(uint32_t offset) const;
  bool encloses(uint32_t outer, uint32_t inner) const;
};

}  // namespace vesk::lsp
