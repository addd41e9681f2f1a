#pragma once
// What kind of document a `cloud_invoices` row is (quote, issued invoice), and which invoice
// payments belong to a set of invoices.
#include <set>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// A quote: `type` "quotation", or a quote status ("quoted", "expired", "accepted", "rejected",
// "converted").
bool is_quotation(const Json& row);

// An invoice that counts in a customer's figures: not a quote, and not "draft" or "cancelled".
// A missing or non-text status counts as issued.
bool is_issued_invoice(const Json& row);

// The payments, in their order, whose text `invoice_id` is one of `invoice_ids`; an empty set
// keeps none.
std::vector<Json> payments_of_invoices(std::vector<Json> payments, const std::set<std::string, std::less<>>& invoice_ids);

}  // namespace pos
