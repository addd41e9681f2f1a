/*
 * Sorts stored invoice rows into quotes and issued invoices from their `type` and `status` text,
 * finds the next date of a recurring invoice, and filters payments by invoice. The issued test
 * starts from the quote test, so a status added to the quote list also stops counting as issued.
 */
#include "core/documents/invoice_kinds.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/time/days.hpp"

namespace pos {

std::string stored_invoice_number(const Json& row) { return json_string(row, "invoice_number").value_or(""); }

bool is_quotation(const Json& row) {
  if (json_str(row, "type") == "quotation") return true;
  const auto status = json_str(row, "status");
  if (!status) return false;
  static constexpr std::array<std::string_view, 5> kQuoteStatuses = {"quoted", "expired", "accepted", "rejected",
                                                                     "converted"};
  return std::ranges::find(kQuoteStatuses, *status) != kQuoteStatuses.end();
}

bool is_issued_invoice(const Json& row) {
  if (is_quotation(row)) return false;
  const auto status = json_str(row, "status");
  if (!status) return true;
  return *status != "draft" && *status != "cancelled";
}

std::optional<std::string> recurring_next_run_date(std::string_view today, std::uint32_t day) {
  using namespace std::chrono;
  const auto date = parse_day(today);
  if (!date) return std::nullopt;
  // With the day held to 1 to 28, the date exists in each month, February included.
  const unsigned d = std::clamp<std::uint32_t>(day, 1, 28);
  year_month_day run{date->year(), date->month(), std::chrono::day(d)};
  // Today's own day is not later, so "2024-01-15" with day 15 gives 2024-02-15; day 20 gives
  // 2024-01-20. From December the month addition carries into the next year.
  if (!(*date < run)) {
    const year_month next = year_month(date->year(), date->month()) + months(1);
    run = year_month_day(next.year(), next.month(), std::chrono::day(d));
  }
  if (static_cast<int>(run.year()) > 9999) return std::nullopt;
  return day_text(run);
}

std::vector<Json> payments_of_invoices(std::vector<Json> payments, const std::set<std::string, std::less<>>& invoice_ids) {
  std::vector<Json> kept;
  if (invoice_ids.empty()) return kept;
  for (auto& payment : payments) {
    const auto invoice_id = json_str(payment, "invoice_id");
    if (invoice_id && invoice_ids.contains(*invoice_id)) kept.push_back(std::move(payment));
  }
  return kept;
}

}  // namespace pos
