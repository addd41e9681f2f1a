#pragma once
// What putting stock counts right after a pull keeps beside the movements, so each pull looks only
// at the movements that could change a count: the index of this till's count movements, the
// movements to look at again (changed in place, or waiting for their product), and the meta key of
// the last movement looked at.
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The movements looked at again by the next settle, by rowid.
inline constexpr std::string_view kCountRechecksTable = "stock_count_rechecks";

// The term of a count movement as the index of the counts has it: the planner takes a partial
// index only for a query that says its term word for word. `row` is "" or an alias with its dot.
std::string count_movement_term(std::string_view row);

// The meta key holding the rowid of the last movement of `business_id` the settle looked at.
std::string counts_settled_key(std::string_view business_id);

// The index of this till's count movements by product and time, and its CREATE statement. It is
// made with the movements' other late index (core/kept/movement_indexes.hpp): until it is there
// the settles find the counts through the movements' index by reference, with the same answers.
inline constexpr std::string_view kCountMovementsIndex = "cloud_stock_adjustments_counts";
std::string count_movements_index_sql();

// The table and the trigger that fills it. Requires: the movements' table made.
StoreResult<void> create_count_settles(Connection& c);

}  // namespace pos
