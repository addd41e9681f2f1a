#pragma once
// The one store transaction of a writing command.
#include <utility>

#include "app/app_state.hpp"
#include "core/store/store.hpp"

namespace pos {

// Runs `op` (Connection& -> StoreResult<T>) in one "BEGIN IMMEDIATE" transaction under the store
// lock and commits; rolled back on any failure of `op` or of the commit. The lock is released
// when this returns, before the caller answers or asks for a sync round.
template <class Op>
auto in_one_transaction(const App& app, Op op) -> decltype(op(std::declval<Connection&>())) {
  auto guard = lock_db(*app.store);
  auto tx = Tx::begin(*guard);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto done = op(*guard);
  if (!done) return done;  // the Tx rolls back as it goes
  if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return done;
}

}  // namespace pos
