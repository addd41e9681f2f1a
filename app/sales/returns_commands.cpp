/*
 * Records goods coming back and reports what has come back so far. A return passes the same
 * register gate as a sale, is written in one transaction, and is followed by a sync request once
 * that has committed. The answer reuses the sale's result record, so the page can read both alike.
 */
#include "app/sales/returns_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/sales/commit_result.hpp"
#include "app/sales/commit_sale.hpp"
#include "app/support/command_context.hpp"
#include "cloud/auth/tokens.hpp"
#include "core/json/record.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sale_returns.hpp"

namespace pos {

namespace {

// Who takes the return: what the page sent, else the signed-in user.
void fill_return_cashier(const App& app, ReturnInput& input) {
  // With nobody signed in, the input keeps whatever the page sent, and a missing cashier stays
  // missing.
  const auto session = current_session(app);
  if (!session) return;
  if (!input.cashier_id) {
    std::string id = session_user_id(*session);
    // An empty id is left out, so the field is either absent or holds a real value.
    if (!id.empty()) input.cashier_id = std::move(id);
  }
  if (!input.cashier_name) input.cashier_name = current_user_name(app);
}

}  // namespace

CommandResult cmd_return_sale(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = ReturnInput::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("return_sale", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  // Checked before the store lock is taken below and before anything is written.
  if (auto open = open_register_for_sale(*app, *business); !open) return command_error(open.error());
  fill_return_cashier(*app, *input);

  // The lambda holds both the lock and the transaction, so both have ended before the sync is
  // requested. A step that fails returns ahead of the commit, and the return is reported as
  // recorded only when the commit has succeeded.
  StoreResult<RecordedSale> recorded = [&]() -> StoreResult<RecordedSale> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(tx.error());
    auto r = record_return(*tx, *business, *input);
    if (!r) return r;
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return r;
  }();
  if (!recorded) return command_error(recorded.error().text);
  app_request_full_sync(*app);

  CommitResult result;
  result.transaction = recorded->transaction();
  result.totals = recorded->totals;
  result.change_due = 0.0;
  // This command asks the cloud for no number, so the result is marked as numbered locally.
  result.numbered_locally = true;
  return command_ok(write_commit_result(result));
}

CommandResult cmd_returned_so_far(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& sale_id = args.at(0).get_ref<const std::string&>();
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  StoreResult<std::vector<double>> returned = [&] {
    auto guard = lock_db(*app->store);
    return returned_quantities(*guard, *business, sale_id);
  }();
  if (!returned) return command_error(returned.error().text);
  Json out = Json::array();
  // One entry for each quantity, in the order given: [0, 2] means none of the first line and 2 of
  // the second. JSON has no form for NaN or infinity, so such a value goes out as null to keep its
  // place.
  for (double q : *returned) out.push_back(finite_or_null(q));
  return command_ok(out);
}

}  // namespace pos
