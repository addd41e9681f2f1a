#pragma once
// What the document commands share: their role gate and the answer of a change. The signed-in
// user, the text arguments and the one transaction come from command support and the dispatch.
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/store/store.hpp"

namespace pos {

// The role gate of the document changes ("invoices"), then the open business.
Gate<std::string> invoices_business_id(const App& app);

// The answer of a change: its error's text, or `write(result)` after waking the sync loop.
template <class T, class Write>
CommandResult change_answer(const App& app, const StoreResult<T>& done, Write&& write) {
  if (!done) return command_error(done.error().text);
  app_request_full_sync(app);
  return command_ok(std::forward<Write>(write)(*done));
}

// The answer of a change whose stored row is the answer itself.
inline CommandResult change_answer(const App& app, const StoreResult<Json>& done) {
  return change_answer(app, done, [](const Json& row) -> const Json& { return row; });
}

}  // namespace pos
