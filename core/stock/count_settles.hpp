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

// The condition that a count of this till (?2) of the business (?1) of the product of movement `a`
// was here before it: from the counts' kept keys by product and time (core/kept/movement_keys.hpp)
// when `kept`, else from the documents, with the same answer, while those keys are made in the
// background.
std::string own_count_before_sql(bool kept);

// The latest count of the product ?3 of the business ?1 by the till ?2 (by time, then id): its
// rowid, time and id. From the kept keys when `kept`, else from the documents (where ?2 is unused
// and the latest count of every till comes), so the caller asks once per till that counted.
// Without `with_fixes`, a fix to the batches' figure is no count: it supersedes only the other
// tills' fixes, never their sales or movements, which its batches had not seen either.
std::string latest_count_sql(bool kept, bool with_fixes = true);
// The tills (their device ids) that counted any product of the business ?1, from the kept keys,
// each found by one seek.
std::string counting_tills_sql();

// The id of the correction this till (`till`, its device id) makes of the movement `movement_id`:
// the same for the same two, so a till knows its own corrections among those other tills made of
// the same movement, and never makes two of one. Shaped as a UUID (version 8).
std::string count_correction_id(std::string_view till, std::string_view movement_id);

// The table and the trigger that fills it. Requires: the movements' table made.
StoreResult<void> create_count_settles(Connection& c);

}  // namespace pos
