/*
 * Serves two till commands: one reads the tender options, the other changes a recorded sale and
 * asks for a sync. The read takes just the store lock. The change also needs the till permission
 * and runs in a transaction.
 */
#include "app/sales/sale_customer.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "cloud/auth/session.hpp"
#include "core/sales/sale_customer.hpp"
#include "core/sales/tender_options.hpp"
#include "core/store/row_writes.hpp"

namespace pos {

CommandResult cmd_tender_options(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto options = [&] {
    auto guard = lock_db(*app->store);
    return load_tender_options(*guard, *business);
  }();
  if (!options) return command_error(options.error().text);
  return command_ok(*options);
}

CommandResult cmd_set_sale_customer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  const auto& sale_id = args.at(0).get_ref<const std::string&>();
  const auto& customer_id = args.at(1).get_ref<const std::string&>();
  // Stays empty when nobody is signed in or the session has no user id; the change still goes
  // ahead without a name.
  std::optional<std::string> user_id;
  if (auto session = current_session(*app)) {
    if (auto id = session_user_id(*session); !id.empty()) user_id = std::move(id);
  }
  // Made before the lock is taken, as it needs nothing from the store. The row write below
  // receives it together with the transaction.
  const ChangeContext group = make_change_context(user_id, *business);

  StoreResult<void> done = [&]() -> StoreResult<void> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // A refusal from the row write returns before the commit, so its text reaches the till and no
    // sync is requested.
    if (auto r = set_sale_customer_row(*tx, group, *business, sale_id, customer_id); !r) return r;
    return tx->commit();
  }();
  if (!done) return command_error(done.error().text);
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

}  // namespace pos
