#pragma once
// The id of a row a business holds once by its natural key while the row lives (one delivery area
// of a kind and name): two tills making it offline make it with one id. A key is freed when its
// row is switched off or deleted; the row made for it then is a new one, never the old row
// written over (an old area brought back on, with its old methods and fees).
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The first id of `key`'s line that no row of `table` here holds and no change of this till ever
// named: `named_id(key)` for the key's first row, then one made from the key and the id before it.
// Two tills that hold the same rows of the key so reach the same id.
// Requires: no living row of the key (the caller refuses that first). The row made with it is
// queued with `push_as_new` (core/store/push_conditions.hpp): a till that never saw the key's
// freed row reaches its id too, and must not send its new row over it.
StoreResult<std::string> unused_named_id(Connection& c, std::string_view table, std::string_view key);

// The row `row_id` of `key`, not yet in the cloud, whose id the cloud holds for a freed row of the
// key (switched off, or of another life): the row takes the next id of the key's line that no row
// here holds, and so does every waiting change of it and every row and change here that names it
// (a method added under a new area). Two tills that meet the same freed row so reach the same
// next id. The new id.
// Requires: `c` in a transaction.
StoreResult<std::string> take_next_named_id(Connection& c, std::string_view table, std::string_view row_id,
                                            std::string_view key);

}  // namespace pos
