#pragma once
// The invoices a customer still owes on, earliest due first: what a payment over several bills is
// spread across.
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The first of `due_date`, `issue_date`, `created_at` that is a text (an empty one included),
// else "9999", so undated bills sort last.
std::string bill_due_key(const Json& invoice);

// Earlier due key first (byte order); equal keys by `invoice_number`, a bill without a number
// before one with a number.
bool due_key_before(const Json& a, const Json& b);

// The business's invoices of the customer, not deleted, that are issued invoices (no quote, draft,
// void, paid, cancelled or converted one) and owe more than half a cent; as stored, in
// `due_key_before` order, equal ones in id order. Reads at most 10000 invoices.
StoreResult<std::vector<Json>> query_customer_open_bills(Connection& c, std::string_view business_id,
                                                         std::string_view customer_id);

}  // namespace pos
