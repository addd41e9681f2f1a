#pragma once
// The stock held for web-shop orders that a changes pull brought: their reservations and the
// batches of the products they hold or name. The cloud's change feed carries neither table (nor
// any row it deletes), so these rows are read by the orders and products they belong to, never
// the whole business's.
#include <atomic>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync/pull.hpp"

namespace pos {

struct HeldStockPull {
  std::deque<PullTarget> targets;          // stable: outcomes point at them
  std::vector<TablePullOutcome> outcomes;  // one a target, in order
};

// Reads the orders' reservations (a reservation of theirs the cloud no longer has leaves here)
// and then every batch of the products those reservations, before and after, and the orders'
// lines name. At most `chunk` ids a request. Without `batches_too` the reservations alone: a pull
// whose products (and the movements behind them) did not come must leave the batches to those
// movements, or a batch read from the cloud would take them once now and again when they come.
HeldStockPull pull_held_stock(const std::vector<std::string>& order_ids, const std::string& business_id,
                              std::atomic<bool>& network_lost, Store& store, const CloudClient& client,
                              std::string_view access_token, const PullOptions& options, std::size_t chunk = 100,
                              bool batches_too = true);

}  // namespace pos
