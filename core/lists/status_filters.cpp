/*
 * Turns the value of a list page's filter into one SQL condition, or into none when the list is
 * not to be narrowed. Condition and `params` belong together: a value taken from the filter is
 * bound and its placeholder written into the text, while a tab's fixed statuses are written in
 * directly.
 */
#include "core/lists/status_filters.hpp"

#include <fmt/core.h>

#include "core/lists/list_filters.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/store/rows.hpp"

namespace pos {

const std::vector<StatusTab>& order_status_groups() {
  static const std::vector<StatusTab> groups = {
      {"new", {"pending", "awaiting_payment", "paid"}},
      {"confirmed", {"confirmed", "processing"}},
      {"ready", {"ready", "ready_for_pickup", "shipped", "out_for_delivery"}},
      {"done", {"delivered", "completed"}},
      {"cancelled", {"cancelled", "rejected", "expired"}},
  };
  return groups;
}

const std::vector<StatusTab>& delivery_status_groups() {
  static const std::vector<StatusTab> groups = {
      {"to_prepare", {"pending", "preparing"}},
      {"ready", {"packed", "ready_to_dispatch"}},
      {"on_the_way", {"shipped", "out_for_delivery", "picking"}},
      {"done", {"delivered"}},
      {"problem", {"failed", "cancelled"}},
  };
  return groups;
}

std::optional<std::string> status_filter_condition(std::string_view status_expr, const std::vector<StatusTab>& tabs,
                                                   std::string_view value, std::vector<std::string>& params) {
  // Tabs are tried first, so a key that is also a stored status means its whole tab: "ready" over
  // the order stages finds "shipped" too, while "packed" over the deliveries finds that status
  // alone.
  for (const auto& [key, statuses] : tabs) {
    if (key == value) return fmt::format("{} IN {}", status_expr, sql_quoted_list(statuses));
  }
  if (value == "all") return std::nullopt;
  return fmt::format("{} = {}", status_expr, bind_list_param(params, std::string(value)));
}

std::optional<std::string> payment_status_filter_condition(std::string_view today, std::string_view value,
                                                           std::vector<std::string>& params) {
  // Without the coalesce a missing status would be NULL, and `<> 'paid'` would drop the row from
  // the overdue ones.
  const std::string status =
      fmt::format("coalesce({}, 'unpaid')", fmt::format("json_extract(data, '$.{}')", "payment_status"));
  // Every status but "paid" can be overdue, a partly paid one included.
  if (value == "overdue") {
    // A row without a due date, or with a blank one, is never overdue.
    return fmt::format("{} <> 'paid' AND {}", status,
                       due_before_sql(list_field("due_date"), bind_list_param(params, std::string(today))));
  }
  if (value == "all") return std::nullopt;
  return fmt::format("{} = {}", status, bind_list_param(params, std::string(value)));
}

}  // namespace pos
