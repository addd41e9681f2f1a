/*
 * Sorts loaded JSON rows by keys read from their members at each comparison; a default stands in
 * for an absent key, so an incomplete row still has a defined place.
 */
#include "core/lists/row_order.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"

namespace pos {
namespace {

// Only a whole number that fits counts; 3.0 or a huge unsigned value is not an instalment number.
std::int64_t installment_number(const Json& row) {
  if (!row.is_object()) return 0;
  const auto it = row.find("installment_number");
  if (it == row.end()) return 0;
  // This test must come first, because is_number_integer is also true for unsigned values and
  // would skip the range check. Without that check a value above INT64_MAX could turn negative and
  // sort ahead of instalment 1.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(v) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

}  // namespace

ScheduleSortKey schedule_sort_key(const Json& row) {
  return {std::string(json_str(row, "due_date").value_or("")), installment_number(row)};
}

void sort_schedule_rows(std::vector<Json>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return schedule_sort_key(a) < schedule_sort_key(b); });
}

bool verify_list_priority(const Json& entry) {
  return json_str(entry, "status") == std::optional<std::string_view>("open") || json_bool(entry, "today");
}

void sort_verify_list(std::vector<Json>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const bool pa = verify_list_priority(a), pb = verify_list_priority(b);
    if (pa != pb) return pa;
    // An entry without an `openedAt` text reads as "" and so goes last within its priority group.
    return json_str(a, "openedAt").value_or("") > json_str(b, "openedAt").value_or("");
  });
}

}  // namespace pos
