#pragma once
// Data migrations run at start, after the store has opened.
#include <cstdint>

#include "core/store/store.hpp"

namespace pos {

// Gives every stored product's selling units a numeric `baseQty`; the number of products changed.
// Local only: no stamp, no outbox entry.
StoreResult<std::int64_t> migrate_selling_units(Connection& c);

}  // namespace pos
