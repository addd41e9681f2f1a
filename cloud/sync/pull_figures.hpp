#pragma once
// After a pull: the paid figures of every bill and invoice the pull touched, worked out again from
// the payment rows, and sent on where the stored row says otherwise.
#include <cstdint>

#include "core/store/paid_figures.hpp"
#include "core/store/store.hpp"

namespace pos {

// Works out the figures of each row queued for `entry` from its payment rows; a row whose stored
// figures differ takes the worked-out ones with an outbox entry of those keys, so the cloud's copy
// agrees with its payment rows. An invoice without a single payment row keeps the figures it came
// with (they were not made from payment rows here). Gives how many rows changed. Only for a pull
// that brought `entry`'s payment rows whole. Requires: the caller's transaction.
StoreResult<std::int64_t> refigure_pulled_rows(Connection& c, const PaidFiguresTable& entry);

}  // namespace pos
