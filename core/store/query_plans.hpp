#pragma once
// SQLite's plan for a statement, for the reads that take a kept walk only when SQLite would read the
// rows in the order that walk gives.
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

// The steps of SQLite's plan for `sql`, as EXPLAIN QUERY PLAN names them, in order; none when it
// fails.
std::optional<std::vector<std::string>> query_plan_steps(Connection& c, const std::string& sql);

// Whether SQLite's plan for `sql` is the one step `step`.
bool query_plan_is(Connection& c, const std::string& sql, const std::string& step);

}  // namespace pos
