#include "app/customers/account_payments.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "core/customers/account_payments.hpp"

namespace pos {

CommandResult cmd_record_account_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = AccountPaymentInput::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("record_account_payment", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  if (!(input->amount > 0)) return command_error("The amount must be more than zero.");
  ChangeContext ctx = business_and_user(*app, *business);

  StoreResult<Json> customer = [&]() -> StoreResult<Json> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(tx.error());
    auto paid = record_account_payment_row(*tx, ctx, *input);
    if (!paid) return paid;
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return paid;
  }();
  if (!customer) return command_error(customer.error().text);
  app_request_full_sync(*app);
  return command_ok(*customer);
}

}  // namespace pos
