#pragma once
// What putting stock counts right after a pull keeps beside the movements, so each pull looks only
// at the movements that could change a count: the movements to look at again (changed in place, or waiting for their product), and the meta key of
// the last movement looked at.
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The movements looked at again by the next settle, by rowid.
inline constexpr std::string_view kCountRechecksTable = "stock_count_rechecks";

// The condition that a movement is a count, as the counts' kept keys take it. `row` is "" or an alias with its dot.
std::string count_movement_term(std::string_view row);

// The meta key holding the rowid of the last movement of `business_id` the settle looked at.
std::string counts_settled_key(std::string_view business_id);

// The rowid of the first count of this till (?2) of the business (?1) of the product of movement
// `a`, after a's time and here before it (by time, then place): from the counts' kept keys by
// product and time (core/kept/movement_keys.hpp) when `kept`, else from the documents, with the
// same answer, while those keys are made in the background.
std::string first_count_after_sql(bool kept);

// The table and the trigger that fills it. Requires: the movements' table made.
StoreResult<void> create_count_settles(Connection& c);

}  // namespace pos
