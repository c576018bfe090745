// Token positions, tree shapes and parser diagnostics.
#include <gtest/gtest.h>

#include "syntax/lexer.h"
#include "syntax/parser.h"

using namespace vesk::syntax;

TEST(Lexer, Smoke) {
  std::optional<Diagnostic> err;
  auto toks = Lex("f", "let x = 1;", err);
  ASSERT_TRUE(toks);
  EXPECT_EQ(toks->list.size(), 6u);
}
