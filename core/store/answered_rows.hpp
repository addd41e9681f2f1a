// Rows a command stored from the cloud's own answer, for the pull running beside it.
//
// A pull asks the cloud for a page, then waits for the store's lock to write it. A command that
// changed a row in the cloud and stored the answer in that gap holds a newer copy than the page:
// writing the page would put the older copy back (a switched-off permission switched on again
// until the next pull), and a pull that drops the rows it did not see would drop a row the cloud
// has just made. So each such row is marked, and the pull leaves alone the rows marked after it
// sent its request. The marks live on the write connection only (a temporary table) and in its
// transactions: a command that rolls back leaves no mark.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// Marks the row as stored from a cloud answer now.
StoreResult<void> note_answered_row(Connection& c, std::string_view table, std::string_view id);

// The latest mark: a pull takes it before it sends a request.
StoreResult<std::int64_t> answered_rows_mark(Connection& c);

// The ids of `table` marked after `mark`.
StoreResult<std::set<std::string>> rows_answered_after(Connection& c, std::string_view table, std::int64_t mark);

}  // namespace pos
