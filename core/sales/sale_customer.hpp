#pragma once
// A customer put on a sale rung up without one.
#include <string_view>

#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Puts the customer `customer_id` on the sale `sale_id`, both the business's own. The sale goes
// on the version this till read: given a customer on another till first, it is refused there
// with "This sale already has a customer." and undone here.
// Refuses "That sale is not here.", "This sale already has a customer." and "That customer is not
// here." before writing anything.
// Requires: the caller's transaction open.
StoreResult<void> set_sale_customer_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                        std::string_view sale_id, std::string_view customer_id);

}  // namespace pos
