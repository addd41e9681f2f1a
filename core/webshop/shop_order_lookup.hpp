#pragma once
// Opening one web-shop order by its number: for anyone who also knows its phone or e-mail, and
// for the signed-in customer it belongs to.
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The public page of the business's first order (by row id) with exactly that number:
// {`deliveryOrder`: null, `deliveryUpdates`: [], `fulfillmentRuns`: [], `order`: its view}, the view
// showing collection from the shop. None, exactly as for a number no order has, unless the phone
// matches (both numbers of at least 6 digits, one ending with the other) or the e-mail does (ASCII
// case aside). Refuses "This shop is not on this computer." without the business row.
// Requires: a connection of the store; it writes nothing.
StoreResult<std::optional<Json>> find_shop_order(Connection& c, std::string_view business_id,
                                                 std::string_view order_number, std::string_view phone,
                                                 std::string_view email);

// Whether the business's first order (by row id) with exactly that number is the customer's
// (`order_customer_match`); false when there is none.
StoreResult<bool> order_belongs_to_customer(Connection& c, std::string_view business_id,
                                            std::string_view order_number, const Json& customer);

}  // namespace pos
