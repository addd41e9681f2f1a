#pragma once
// After a pull: the paid figures of every bill and invoice the pull touched, worked out again from
// the payment rows, and sent on where the stored row says otherwise.
#include <cstddef>
#include <cstdint>

#include "core/store/paid_figures.hpp"
#include "core/store/store.hpp"

namespace pos {

// Works out the figures of up to `limit` rows queued for `entry` from their payment rows; a row
// whose stored figures differ takes the worked-out ones with an outbox entry of those keys, so the
// cloud's copy agrees with its payment rows. An invoice without a single payment row keeps the
// figures it came with (they were not made from payment rows here). Only for a pull that brought
// `entry`'s payment rows whole. Requires: the caller's transaction.
struct Refigured {
  std::int64_t seen = 0;     // queued rows taken off the queue
  std::int64_t changed = 0;  // rows that took new figures
};
StoreResult<Refigured> refigure_pulled_rows(Tx& c, const PaidFiguresTable& entry, std::size_t limit);

}  // namespace pos
