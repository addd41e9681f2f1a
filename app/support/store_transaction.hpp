#pragma once
// The one store transaction of a writing command.
#include <utility>

#include "app/app_state.hpp"
#include "core/store/store.hpp"

namespace pos {

// Runs `work(transaction)` between "BEGIN IMMEDIATE" and "COMMIT" under the store lock; an error
// of the work or of the commit rolls everything back. The lock is released when this returns, so
// nothing is awaited while it is held.
template <class Work>
auto in_store_transaction(const App& app, Work&& work) -> decltype(work(std::declval<Tx&>())) {
  auto guard = lock_db(*app.store);
  auto tx = Tx::begin(*guard);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto done = std::forward<Work>(work)(*tx);
  if (!done) return done;  // the Tx rolls back as it goes
  if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return done;
}

}  // namespace pos
