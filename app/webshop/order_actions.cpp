#include "app/webshop/order_actions.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/webshop/order_actions.hpp"

namespace pos {
namespace {

// Whether the stored order of the business is still waiting to be confirmed; decides only
// whether a delivery number is asked for, the store routine rules on the step itself.
StoreResult<bool> order_awaits_confirmation(Store& store, std::string_view business_id, std::string_view order_id) {
  auto guard = lock_db(store);
  auto row = get_row(*guard, "cloud_webshop_orders", order_id);
  if (!row) return std::unexpected(row.error());
  if (!*row || json_str(**row, "business_id") != business_id) return false;
  const auto status = json_str(**row, "status");
  return status && is_awaiting_order_status(*status);
}

}  // namespace

CommandResult cmd_order_action(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = OrderAction::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("order_action", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Orders);
  if (!business) return command_error(business.error());

  if (auto session = current_session(*app)) {
    const std::string user = session_user_id(*session);
    input->by_user_id = user.empty() ? std::nullopt : std::optional<std::string>(user);
    if (!input->by) input->by = current_user_name(*app);
  }

  auto awaiting = order_awaits_confirmation(*app->store, *business, input->order_id);
  if (!awaiting) return command_error(awaiting.error().text);
  // Only the cloud numbers delivery orders; a number from the page is never used.
  input->delivery_number.reset();
  if (input->action == "confirm" || (input->action == "paid" && *awaiting)) {
    input->delivery_number =
        cloud_document_number(*app, "generate_delivery_order_number", Json{{"p_business_id", *business}});
  }

  StoreResult<Json> order = [&]() -> StoreResult<Json> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(tx.error());
    auto applied = apply_order_action(*tx, *business, *input);
    if (!applied) return applied;
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return applied;
  }();
  if (!order) return command_error(order.error().text);
  app_request_full_sync(*app);
  return command_ok(*order);
}

}  // namespace pos
