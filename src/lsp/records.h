// What the features answer, as plain records in byte offsets: protocol.cpp
// alone turns them into the protocol's JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lsp/index.h"

namespace vesk::lsp {

// A request a feature cannot answer as asked: its JSON-RPC error.
struct refusal {
  int code;
  std::string message;
};

struct HoverCard {
  std::string Markdown;
  Extent At;  // the token hovered
};

struct Highlight {
  Extent At;
  bool Binds = false;  // the declaration, as opposed to a use
};

struct RenameSpot {
  Extent At;
  std::string Placeholder;
};

struct CompletionItem {
  std::string Label;
  Candidate::Sort Kind;
  std::string Detail;
  std::string Documentation;
  std::string Snippet;  // the text to insert, in snippet syntax; empty for the label
};

struct CompletionList {
  std::vector<CompletionItem> Items;  // in the order the client is to show them
  bool Incomplete = false;
};

struct SignatureAt {
  CallSignature Signature;
  std::string Documentation;
  std::vector<std::string> ParamDocs;  // one per parameter, or none
  uint32_t Argument = 0;
};

struct Action {
  std::string Title;
  size_t Diagnostic;  // its index in the analysis' diagnostics
  std::vector<Edit> Edits;
  bool Preferred = true;
};

// Indexes into semanticTokenTypes, and bits of semanticTokenModifiers.
struct Token {
  Extent At;
  int Type;
  int Modifiers;
};

struct InlayHint {
  uint32_t At;
  std::string Label;
};

struct Fold {
  uint32_t StartLine, EndLine;
};

// A function, or the file's top-level code, in a call hierarchy.
struct CallItem {
  std::string Name;
  std::string Detail;
  bool TopLevel = false;  // the statements outside any function
  Extent Whole, Selection;
};

// A caller or callee, and where the calls between the two are written.
struct CallLink {
  CallItem Item;
  std::vector<Extent> Calls;
};

struct Lens {
  enum class Sort : uint8_t { References, Run, Test } Kind;
  Extent At;
  uint32_t Count = 0;      // References: how many
  std::string Function;    // Test: the one test, or empty for all the file's
};

}  // namespace vesk::lsp
