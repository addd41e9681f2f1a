#include "core/sales/transaction_list.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

constexpr std::string_view kCreatedAt = "json_extract(data, '$.created_at')";

// Adds the condition of one end of the period: `upper` for the "to" end.
void add_bound(WhereClause& w, const ListBound& bound, bool upper, const std::optional<std::string>& zone) {
  if (bound.is_time) {
    const std::string p = add_param(w, bound.text);
    where_and(w, std::string(kCreatedAt) + (upper ? " <= " : " >= ") + p);
    return;
  }
  if (auto day = parse_day(bound.text)) {
    std::optional<std::string_view> z;
    if (zone) z = *zone;
    if (!upper) {
      const std::string p = add_param(w, day_start_in_zone(bound.text, z));
      where_and(w, std::string(kCreatedAt) + " >= " + p);
    } else {
      const auto next = std::chrono::year_month_day(std::chrono::sys_days(*day) + std::chrono::days(1));
      // The day after 9999-12-31 has no four-digit year ("10000-01-01" sorts before every stored
      // time as text): every stored time is before it.
      if (next.year() > std::chrono::year(9999)) return;
      const std::string p = add_param(w, day_start_in_zone(day_text(next), z));
      where_and(w, std::string(kCreatedAt) + " < " + p);
    }
    return;
  }
  const std::string p = add_param(w, bound.text);
  where_and(w, "substr(" + std::string(kCreatedAt) + ", 1, 10) " + (upper ? "<= " : ">= ") + p);
}

}  // namespace

StoreResult<std::vector<Json>> list_transactions(Connection& c, const TransactionQuery& q) {
  const std::optional<std::string> zone = business_timezone(c, q.business_id);
  WhereClause w = where_business(q.business_id);
  // Keeps rows without a time stamp out even when both ends are open.
  where_and(w, std::string(kCreatedAt) + " IS NOT NULL");
  add_bound(w, q.from, false, zone);
  add_bound(w, q.to, true, zone);
  if (q.search_pattern) {
    const std::string p = add_param(w, *q.search_pattern);
    where_and(w, "(json_extract(data, '$.transaction_number') LIKE " + p +
                     " ESCAPE '\\' OR json_extract(data, '$.customer_name') LIKE " + p + " ESCAPE '\\')");
  }
  if (q.customer_id) {
    const std::string p = add_param(w, *q.customer_id);
    where_and(w, "json_extract(data, '$.customer_id') = " + p);
  }
  // One customer's sales are few beside the whole history: find them by the customer index and
  // sort them, rather than walk the time index past every other sale ("+" keeps the planner off
  // the time index for the order).
  const std::string order = (q.customer_id ? "+" : "") + std::string(kCreatedAt) + " DESC";
  return select_rows(c, "cloud_transactions", w.sql, w.params, order, q.limit, 0);
}

}  // namespace pos
