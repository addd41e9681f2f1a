#pragma once
// A customer's latest till sales and web-shop orders as the customer views receive them.
#include <optional>
#include <span>
#include <string>

#include "core/json/json.hpp"

namespace pos {

struct RecentActivity {
  std::string kind;  // "sale" (a till sale) or "order" (a web-shop order)
  std::string id;
  std::optional<std::string> number;
  std::optional<std::string> at;
  double total = 0;
  std::optional<std::string> status;
};

// Adds "recent": [{kind, id, number, at, total, status}] to the answer object, [] for no rows.
void write_recent_activity(OrderedJson& answer, std::span<const RecentActivity> rows);

}  // namespace pos
