// Operators: the unary and binary operators of a formula, as the compiler records them and the
// element-wise kernels apply them, with the one table of their texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace functions {

// Operator: the operator of a unary or binary node as written ("=" and "==", "<>" and "!="
// stay apart); None on every other node.
enum class Operator : uint8_t {
  None,
  Plus,
  Minus,
  Not,
  Multiply,
  Divide,
  Remainder,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Equal,        // "="
  EqualEqual,   // "=="
  NotEqual,     // "<>"
  BangEqual,    // "!="
  And,
  Or,
};

struct OperatorInfo {
  Operator Op;
  std::string_view Text;  // as written in the source; AND and OR in upper case
  bool Unary;             // may stand before one operand
  bool Binary;            // may stand between two operands
};

// The one table of operators, in enum order.
inline constexpr std::array kOperators = {
    OperatorInfo{Operator::None, "", false, false},
    OperatorInfo{Operator::Plus, "+", true, true},
    OperatorInfo{Operator::Minus, "-", true, true},
    OperatorInfo{Operator::Not, "NOT", true, false},
    OperatorInfo{Operator::Multiply, "*", false, true},
    OperatorInfo{Operator::Divide, "/", false, true},
    OperatorInfo{Operator::Remainder, "%", false, true},
    OperatorInfo{Operator::Less, "<", false, true},
    OperatorInfo{Operator::LessEqual, "<=", false, true},
    OperatorInfo{Operator::Greater, ">", false, true},
    OperatorInfo{Operator::GreaterEqual, ">=", false, true},
    OperatorInfo{Operator::Equal, "=", false, true},
    OperatorInfo{Operator::EqualEqual, "==", false, true},
    OperatorInfo{Operator::NotEqual, "<>", false, true},
    OperatorInfo{Operator::BangEqual, "!=", false, true},
    OperatorInfo{Operator::And, "AND", false, true},
    OperatorInfo{Operator::Or, "OR", false, true},
};
static_assert(kOperators.size() == static_cast<size_t>(Operator::Or) + 1, "one row per Operator");

constexpr bool OperatorsInEnumOrder() {
  for (size_t i = 0; i < kOperators.size(); ++i) {
    if (static_cast<size_t>(kOperators[i].Op) != i) return false;
  }
  return true;
}
static_assert(OperatorsInEnumOrder(), "operator rows are indexed by their enum value");

constexpr std::string_view Text(Operator op) { return kOperators[static_cast<size_t>(op)].Text; }

// ParseOperator gives the operator written as `text` (None when there is none).
constexpr Operator ParseOperator(std::string_view text) {
  if (text.empty()) return Operator::None;
  for (const OperatorInfo& row : kOperators) {
    if (row.Text == text) return row.Op;
  }
  return Operator::None;
}

constexpr bool OperatorTextsUnique() {
  for (const OperatorInfo& row : kOperators) {
    if (ParseOperator(row.Text) != row.Op) return false;
  }
  return true;
}
static_assert(OperatorTextsUnique(), "each operator text reads back as its own operator");

}  // namespace functions
