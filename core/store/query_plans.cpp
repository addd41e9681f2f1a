/*
 * Asks SQLite how it would run a statement, without running it, and matches the plan's text
 * against one expected step.
 */
#include "core/store/query_plans.hpp"

#include <utility>

namespace pos {

std::optional<std::vector<std::string>> query_plan_steps(Connection& c, const std::string& sql) {
  auto plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!plan) return std::nullopt;
  std::vector<std::string> details;
  for (;;) {
    auto more = plan->step();
    if (!more) return std::nullopt;
    if (!*more) return details;
    // Columns 0 to 2 are id, parent and an unused one; 3 is the step's text.
    auto detail = plan->text(3);
    if (!detail) return std::nullopt;
    details.push_back(std::move(*detail));
  }
}

bool query_plan_is(Connection& c, const std::string& sql, const std::string& step) {
  const auto steps = query_plan_steps(c, sql);
  // A failed plan gives false, as does an extra step such as a sort for ORDER BY.
  return steps && steps->size() == 1 && steps->front() == step;
}

}  // namespace pos
