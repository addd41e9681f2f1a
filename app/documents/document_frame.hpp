#pragma once
// What the document commands share: the signed-in user who acts, and the one transaction that
// holds a store routine's writes together.
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"
#include "core/store/store.hpp"

namespace pos {

// The signed-in user's id, or none (nobody signed in, or a session without a user id).
std::optional<std::string> signed_in_user_id(const App& app);

// The text argument at `index` of the command's list; none when absent or null.
std::optional<std::string> optional_text_arg(const CommandArgs& args, std::size_t index);
// The required text argument at `index`.
const std::string& text_arg_at(const CommandArgs& args, std::size_t index);

// The role gate of the document changes ("invoices"), then the open business.
Gate<std::string> invoices_business_id(const App& app);

// The answer of a change: its error's text, or `write(result)` after waking the sync loop.
template <class T, class Write>
CommandResult change_answer(const App& app, const StoreResult<T>& done, Write&& write) {
  if (!done) return command_error(done.error().text);
  app_request_full_sync(app);
  return command_ok(std::forward<Write>(write)(*done));
}

// Runs `work(connection)` between "BEGIN IMMEDIATE" and "COMMIT" under the store lock; an error
// of the work or of the commit rolls everything back. Nothing is awaited while the lock is held.
template <class Work>
auto in_store_transaction(const App& app, Work&& work) -> decltype(work(std::declval<Connection&>())) {
  auto guard = lock_db(*app.store);
  auto tx = Tx::begin(*guard);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto done = std::forward<Work>(work)(*guard);
  if (!done) return done;
  if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return done;
}

}  // namespace pos
