#pragma once
// The local web shop shows an order by its number only to the signed-in shop customer it
// belongs to.
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// Whether the business holds an order with exactly that number (of several, the one with the
// smallest id) and it is `customer`'s.
StoreResult<bool> webshop_order_by_number(Connection& c, std::string_view business_id, std::string_view order_number,
                                          const Json& customer);

}  // namespace pos
