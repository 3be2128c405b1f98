// A statement's WHERE clause built from what is given: each condition on
// parameters of its own, numbered in order; a filter not given adds
// nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace otptool {

// A statement's conditions, only those of the filters given, each on a
// parameter of its own: a statement without a filter holds no test for it,
// so that the database can use the index a given one needs.
class sql_conditions {
 public:
  // A condition on one parameter, written where `condition` holds "$"
  // (every "$" the same parameter).
  sql_conditions& add(std::string_view condition, db_value value);
  // A condition of no parameter.
  sql_conditions& add(std::string_view condition);
  // "a AND b", or a condition always true where none is given.
  std::string text() const;
  const db_row& params() const { return params_; }

 private:
  std::vector<std::string> conditions_;
  db_row params_;
};

// A text column holding `value`, or NULL where there is none (a run of no
// station is the station of none).
void add_same(sql_conditions& c, std::string_view column, const std::optional<std::string>& value);

}  // namespace otptool
