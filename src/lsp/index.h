// What the editor asks of one checked version of a document: the entity under
// a position, where it is declared, the top-level symbols and the names in
// scope, each by byte offset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/checker.h"

namespace vesk::lsp {

// A stretch of text, in bytes.
struct Extent {
  uint32_t Start = 0;
  uint32_t End = 0;
};

// A name, literal, operator or declaration as written.
struct Entity {
  Extent At;
  std::string Hover;                  // its type, or its signature
  std::optional<Extent> Declaration;  // none for builtins and literals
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
};

class Index {
 public:
  explicit Index(std::shared_ptr<const check::Model> model);

  // The entity whose text holds offset; one ending right at offset when none
  // holds it, so that a cursor just after a name finds the name.
  const Entity* At(uint32_t offset) const;
  const std::vector<Symbol>& Symbols() const { return symbols; }
  // The names a completion at offset may offer, innermost first.
  std::vector<Candidate> InScope(uint32_t offset) const;

  // How hovering shows a builtin's signature.
  static std::string BuiltinSignature(const check::BuiltinRule& b);

 private:
  struct decl {
    std::string_view name;
    uint32_t visibleFrom;
    std::string detail;
  };
  struct scope {
    Extent at;
    int parent;  // -1: a root; a function's body sees no top-level binding
    std::vector<decl> decls;
  };

  std::shared_ptr<const check::Model> model;
  std::vector<Entity> entities;  // by start
  std::vector<Symbol> symbols;
  std::vector<scope> scopes;     // the first is the top level
  std::vector<std::optional<Extent>> bindingNames;  // a let binding's name, by binding

  friend struct walker;
};

}  // namespace vesk::lsp
