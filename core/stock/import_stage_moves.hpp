#pragma once
// Purchase orders moving with their import shipment: orders not yet sent become "sent", sent
// orders become "in_transit", each as a local change with its outbox entry.
#include <span>
#include <string>
#include <vector>

#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Marks the `to_sent` orders "sent" (with one `sent_at` for the call), then the `to_in_transit`
// orders "in_transit"; orders whose status does not allow the move are left alone. Gives the ids
// of either list that have no stored order. A store error ends the call at once.
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<std::vector<std::string>> move_po_status(Tx& c, const ChangeContext& ctx,
                                                     std::span<const std::string> to_sent,
                                                     std::span<const std::string> to_in_transit);

}  // namespace pos
