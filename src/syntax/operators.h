// The operators: one row each, read by the parser (token, precedence,
// grouping), the checker (operand and result rules) and the messages (text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/table.h"

namespace vesk::syntax {

// What an operator accepts.
enum class Operands : uint8_t {
  Int,          // two Ints, or one for prefix "-"
  Bool,         // two Bools, or one for "!"
  IntOrString,  // two Strings, else two Ints
  Comparable,   // two types "==" accepts
  Nullable,     // a nullable left, and a right that fits its non-null type
};

// What it yields.
enum class Result : uint8_t {
  Int,
  Bool,
  Operand,     // the type of its operands: String or Int
  NonNullLeft  // the left operand's type without "?"
};

struct OperatorRule {
  Op Id;
  TokenKind Token;
  std::string_view Text;
  int Precedence;  // as a binary operator; 0 for a prefix-only one
  bool GroupsRight;
  syntax::Operands Operands;
  syntax::Result Result;
};

// Rows in the order of Op. Prefix "-" shares Sub's row; "!" is prefix only.
inline constexpr OperatorRule operators[] = {
    {Op::Coalesce, TokenKind::QuestionQuestion, "??", 1, true, Operands::Nullable, Result::NonNullLeft},
    {Op::Or, TokenKind::OrOr, "||", 2, false, Operands::Bool, Result::Bool},
    {Op::And, TokenKind::AndAnd, "&&", 3, false, Operands::Bool, Result::Bool},
    {Op::Eq, TokenKind::Eq, "==", 4, false, Operands::Comparable, Result::Bool},
    {Op::NotEq, TokenKind::NotEq, "!=", 4, false, Operands::Comparable, Result::Bool},
    {Op::Less, TokenKind::Less, "<", 5, false, Operands::Int, Result::Bool},
    {Op::LessEq, TokenKind::LessEq, "<=", 5, false, Operands::Int, Result::Bool},
    {Op::Greater, TokenKind::Greater, ">", 5, false, Operands::Int, Result::Bool},
    {Op::GreaterEq, TokenKind::GreaterEq, ">=", 5, false, Operands::Int, Result::Bool},
    {Op::Add, TokenKind::Plus, "+", 6, false, Operands::IntOrString, Result::Operand},
    {Op::Sub, TokenKind::Minus, "-", 6, false, Operands::Int, Result::Int},
    {Op::Mul, TokenKind::Star, "*", 7, false, Operands::Int, Result::Int},
    {Op::Div, TokenKind::Slash, "/", 7, false, Operands::Int, Result::Int},
    {Op::Mod, TokenKind::Percent, "%", 7, false, Operands::Int, Result::Int},
    {Op::Not, TokenKind::Bang, "!", 0, false, Operands::Bool, Result::Bool},
};
static_assert(std::size(operators) == opCount);
static_assert(InKeyOrder(operators, &OperatorRule::Id));

inline const OperatorRule& RuleOf(Op op) { return operators[size_t(op)]; }

}  // namespace vesk::syntax
