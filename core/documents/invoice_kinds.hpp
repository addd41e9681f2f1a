#pragma once
// What kind of document a `cloud_invoices` row is (quote, issued invoice), and which invoice
// payments belong to a set of invoices.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// The mirror table of quotes and invoices.
inline constexpr std::string_view kInvoicesTable = "cloud_invoices";

// The document's `invoice_number`; empty when it has none.
std::string stored_invoice_number(const Json& row);

// A quote: `type` "quotation", or a quote status ("quoted", "expired", "accepted", "rejected",
// "converted").
bool is_quotation(const Json& row);

// An invoice that counts in a customer's figures: not a quote, and not "draft" or "cancelled".
// A missing or non-text status counts as issued.
bool is_issued_invoice(const Json& row);

// The next monthly run of a recurring invoice after `today` ("YYYY-MM-DD", the whole text): day
// `day` of this month when that is later than today, else of the next month; day 0 counts as 1
// and any day above 28 as 28. None when `today` does not read or the result leaves year 9999.
std::optional<std::string> recurring_next_run_date(std::string_view today, std::uint32_t day);

// The payments, in their order, whose text `invoice_id` is one of `invoice_ids`; an empty set
// keeps none.
std::vector<Json> payments_of_invoices(std::vector<Json> payments, const std::set<std::string, std::less<>>& invoice_ids);

}  // namespace pos
