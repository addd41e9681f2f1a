#pragma once
// The invoices a customer still owes on, earliest due first: what a payment over several bills is
// spread across.
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The business's invoices of the customer, not deleted, that are issued invoices (no quote, draft,
// void, paid, cancelled or converted one) and owe more than half a cent; as stored, in
// `due_key_before` order, equal ones in id order. Reads every invoice of the customer.
StoreResult<std::vector<Json>> query_customer_open_bills(Connection& c, std::string_view business_id,
                                                         std::string_view customer_id);

}  // namespace pos
