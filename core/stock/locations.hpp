#pragma once
// Stock locations of a business: reading one that must be the business's own, and the stock
// history that keeps a location from being deleted.
#include <cstdint>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The location's row; "That location is not here." when there is none or it belongs to
// another business.
StoreResult<Json> business_location_row(Connection& c, std::string_view business_id, std::string_view location_id);

// How many of the business's stock movements brought stock into the location.
StoreResult<std::int64_t> count_transfers_into_location(Connection& c, std::string_view business_id,
                                                        std::string_view location_id);

}  // namespace pos
