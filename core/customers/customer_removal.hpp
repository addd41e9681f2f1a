#pragma once
// Removing a customer: refused while a record of the business still points at them or their
// account is not settled.
#include <string_view>

#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Deletes the customer of `business_id` and queues the deletion ("Customer {name} deleted").
// Refuses, with the user's sentence: a customer missing or of another business ("That customer
// is not here."); one that a sale, document, order, instalment plan, payment or loyalty entry
// names; one owing or holding more than half a cent. Requires: the caller's transaction open (a
// refusal writes nothing, but the caller rolls back).
StoreResult<void> customer_delete_check(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                        std::string_view customer_id);

}  // namespace pos
