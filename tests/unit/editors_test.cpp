// The editor files name exactly the words of the sources' tables: the
// lexer's keywords, the types a program may write, the builtin functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check/builtins.h"
#include "check/types.h"
#include "syntax/lexer.h"

using namespace vesk;

namespace {

using Words = std::vector<std::string>;

// The path is taken from the parent of VESK_TESTS_DIR. A file that can't be opened gives an empty
// string, which words() then turns into a NOT FOUND entry.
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

// The words between the first open after from and the next close, split at
// sep, quotes and blanks dropped.
Words words(const std::string& text, const std::string& from, const std::string& open,
            const std::string& close, const std::string& sep) {
  size_t at = text.find(from);
  if (at != std::string::npos) at = text.find(open, at + from.size());
  // The marker comes back as a word, so the caller's comparison fails and prints which heading was
  // missing.
  if (at == std::string::npos) return {"NOT FOUND: " + from};
  at += open.size();
  // Without a close, the count is still large enough for substr to run to the end of the text.
  std::string list = text.substr(at, text.find(close, at) - at);
  Words out;
  // For "a b" split at a blank, i goes 0, 2, 4: the last word ends at the list's size, and the
  // step past it ends the loop.
  for (size_t i = 0; i <= list.size();) {
    size_t end = list.find(sep, i);
    if (end == std::string::npos) end = list.size();
    std::string w = list.substr(i, end - i);
    w.erase(std::remove_if(w.begin(), w.end(), [](char c) { return c == '"' || c == ' ' || c == '\n'; }),
            w.end());
    if (!w.empty()) out.push_back(w);
    i = end + sep.size();
  }
  return sorted(out);
}

struct Tables {
  Words keywords, constants, types, builtins;
};

Tables sources() {
  Tables t;
  // Relies on the enumerators from Fn to Return being consecutive; a keyword declared outside that
  // range would not be compared.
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
  // The order must follow the fields of Tables, since all four have the same type and a swap would
  // still compile.
  return {sorted(t.keywords), sorted(t.constants), sorted(t.types), sorted(t.builtins)};
}

}  // namespace

TEST(Editors, VimNamesTheTables) {
  Tables want = sources();
  std::string vim = slurp("editors/vim/syntax/vesk.vim");
  auto keyword = [&](const std::string& group) {
    // The empty open matches at once, so the list starts right after the group's name and ends
    // with that line.
    return words(vim, "syn keyword " + group + " ", "", "\n", " ");
  };
  Words keywords = keyword("veskKeyword"), conditionals = keyword("veskConditional");
  keywords.insert(keywords.end(), conditionals.begin(), conditionals.end());
  // Vim splits the keywords over two groups; two sorted lists joined are not sorted, hence the
  // second sort.
  EXPECT_EQ(sorted(keywords), want.keywords);
  EXPECT_EQ(keyword("veskConstant"), want.constants);
  EXPECT_EQ(keyword("veskType"), want.types);
  EXPECT_EQ(words(vim, "syn match veskBuiltin", "\\%(", "\\)", "\\|"), want.builtins);
}

TEST(Editors, EmacsNamesTheTables) {
  Tables want = sources();
  std::string el = slurp("editors/emacs/vesk-mode.el");
  // The first ")" ends the list, so it must hold no nested parentheses.
  auto list = [&](const std::string& name) { return words(el, "(defconst " + name, "'(", ")", " "); };
  EXPECT_EQ(list("vesk-keywords"), want.keywords);
  EXPECT_EQ(list("vesk-constants"), want.constants);
  EXPECT_EQ(list("vesk-types"), want.types);
  EXPECT_EQ(list("vesk-builtins"), want.builtins);
}
