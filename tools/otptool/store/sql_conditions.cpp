/*
 * Joins the conditions of the filters given into one WHERE text and collects their values beside
 * it, so text() and params() of the same object belong together in one statement.
 */
#include "store/sql_conditions.h"

namespace otptool {

namespace {

// Keeps an OR inside one condition from mixing with the ANDs that text() puts between them.
std::string in_parentheses(std::string_view condition) {
  std::string t;
  t.reserve(condition.size() + 2);
  t += '(';
  t += condition;
  t += ')';
  return t;
}

}  // namespace

sql_conditions& sql_conditions::add(std::string_view condition, db_value value) {
  // The value is stored first, so the size is its number counted from 1: as the second value, "a =
  // $ OR b = $" becomes "a = $2 OR b = $2".
  params_.push_back(std::move(value));
  const std::string param = std::string(1, '$').append(std::to_string(params_.size()));
  std::string text;
  for (char c : condition) {
    if (c == '$')
      text += param;
    else
      text += c;
  }
  conditions_.push_back(in_parentheses(text));
  return *this;
}

sql_conditions& sql_conditions::add(std::string_view condition) {
  conditions_.push_back(in_parentheses(condition));
  return *this;
}

std::string sql_conditions::text() const {
  std::string out;
  for (const std::string& c : conditions_) {
    if (!out.empty())
      out += " AND ";
    out += c;
  }
  return out.empty() ? "1 = 1" : out;
}

void add_same(sql_conditions& c, std::string_view column, const std::optional<std::string>& value) {
  if (value)
    c.add(std::string(column) + " = CAST($ AS TEXT)", db_value::of(*value));
  else
    c.add(std::string(column) + " IS NULL");
}

}  // namespace otptool
