#pragma once
// Conditions of the status filters of the list pages: the tab-based status filter of deliveries
// and web-shop orders, and the payment-status filter of supplier bills and expenses.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos {

// One tab of a list page: its key and the stored statuses it shows.
using StatusTab = std::pair<std::string, std::vector<std::string>>;

// The web-shop order stages, in order: new, confirmed, ready, done, cancelled.
const std::vector<StatusTab>& order_status_groups();
// The delivery tabs, in order: to_prepare, ready, on_the_way, done, problem.
const std::vector<StatusTab>& delivery_status_groups();

// A tab key gives "{status_expr} IN (...)" over its statuses; "all" (unless it is a tab) gives
// none; any other value is bound and compared with "=".
std::optional<std::string> status_filter_condition(std::string_view status_expr, const std::vector<StatusTab>& tabs,
                                                   std::string_view value, std::vector<std::string>& params);

// Over the payment status (missing counts as "unpaid"): "overdue" binds `today` and gives the
// unpaid rows due before it; "all" gives none; any other value is bound and compared with "=".
std::optional<std::string> payment_status_filter_condition(std::string_view today, std::string_view value,
                                                           std::vector<std::string>& params);

}  // namespace pos
