// The editor files name exactly the words of the sources' tables: the
// lexer's keywords, the types a program may write, the builtin functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "check/builtins.h"
#include "check/types.h"
#include "syntax/lexer.h"

using namespace vesk;

namespace {

using Words = std::vector<std::string>;

std::string slurp(const std::string& relative) {
  std::ifstream f(std::filesystem::path(VESK_TESTS_DIR).parent_path() / relative);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Words sorted(Words w) {
  std::sort(w.begin(), w.end());
  return w;
}

// The words after the first match of pattern's group 1, split at sep.
Words words(const std::string& text, const std::string& pattern, const std::string& sep) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return {"NOT FOUND: " + pattern};
  Words out;
  std::string list = m[1];
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(sep, at);
    if (end == std::string::npos) end = list.size();
    std::string w = list.substr(at, end - at);
    w.erase(std::remove_if(w.begin(), w.end(), [](char c) { return c == '"' || c == ' '; }), w.end());
    if (!w.empty()) out.push_back(w);
    at = end + sep.size();
  }
  return sorted(out);
}

struct Tables {
  Words keywords, constants, types, builtins;
};

Tables sources() {
  Tables t;
  for (auto k = size_t(syntax::TokenKind::Fn); k <= size_t(syntax::TokenKind::Return); k++) {
    auto kind = syntax::TokenKind(k);
    std::string word(syntax::Text(kind));
    bool constant = kind == syntax::TokenKind::True || kind == syntax::TokenKind::False ||
                    kind == syntax::TokenKind::Null;
    (constant ? t.constants : t.keywords).push_back(word);
  }
  // Null is the type of null alone; no program writes it.
  for (std::string_view n : check::TypeNames) {
    if (n != check::TypeNames[size_t(check::TypeName::Null)]) t.types.emplace_back(n);
  }
  for (const check::BuiltinRule& b : check::builtins) t.builtins.emplace_back(b.Name);
  return {sorted(t.keywords), sorted(t.constants), sorted(t.types), sorted(t.builtins)};
}

}  // namespace

TEST(Editors, VimNamesTheTables) {
  Tables want = sources();
  std::string vim = slurp("editors/vim/syntax/vesk.vim");
  Words keywords = words(vim, R"(syn keyword veskKeyword ([^\n]*))", " ");
  Words conditionals = words(vim, R"(syn keyword veskConditional ([^\n]*))", " ");
  keywords.insert(keywords.end(), conditionals.begin(), conditionals.end());
  EXPECT_EQ(sorted(keywords), want.keywords);
  EXPECT_EQ(words(vim, R"(syn keyword veskConstant ([^\n]*))", " "), want.constants);
  EXPECT_EQ(words(vim, R"(syn keyword veskType ([^\n]*))", " "), want.types);
  EXPECT_EQ(words(vim, R"(syn match veskBuiltin "\\<\\%\(([^)]*)\\\))", "\\|"), want.builtins);
}

TEST(Editors, EmacsNamesTheTables) {
  Tables want = sources();
  std::string el = slurp("editors/emacs/vesk-mode.el");
  EXPECT_EQ(words(el, R"(\(defconst vesk-keywords '\(([^)]*)\))", " "), want.keywords);
  EXPECT_EQ(words(el, R"(\(defconst vesk-constants '\(([^)]*)\))", " "), want.constants);
  EXPECT_EQ(words(el, R"(\(defconst vesk-types '\(([^)]*)\))", " "), want.types);
  EXPECT_EQ(words(el, R"(\(defconst vesk-builtins\s+'\(([^)]*)\))", " "), want.builtins);
}
