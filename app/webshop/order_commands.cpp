/*
 * Serves the order pages from the local store with two reads and two writes. The reads hold a read
 * guard for one query and let it go before the answer is built. The writes parse the page's JSON,
 * check the Orders permission, put the signed-in user on the input and run one core routine inside
 * in_store_transaction. A failure at any step ends the command with its error text, so a full sync
 * is requested only after a write that succeeded.
 */
#include "app/webshop/order_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/rows.hpp"
#include "core/webshop/order_change.hpp"
#include "core/webshop/order_edit.hpp"
#include "core/webshop/order_list.hpp"

namespace pos {

CommandResult cmd_orders(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  WebshopOrdersQuery q;
  q.business_id = *business;
  q.status = optional_text_arg(args, 0);
  q.search = optional_text_arg(args, 1);
  // With no third argument the query keeps the limit it was constructed with.
  if (args.has(2)) q.limit = args.at(2).get<std::uint64_t>();
  // The lambda bounds the guard's life: the store is free again before the rows are moved into the
  // JSON answer.
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return list_webshop_orders(*guard, q);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // An order of another business, or any order while none is open, reads as not found.
  auto business = readable_business_id(*app);
  if (!business) return command_error(business.error());
  if (!*business) return command_ok(Json(nullptr));
  auto row = [&] {
    auto guard = read_db(*app->store);
    return get_row(*guard, "cloud_webshop_orders", text_arg_at(args, 0));
  }();
  if (!row) return command_error(row.error().text);
  // The lookup goes by id alone, so the row's business is compared here, before anything leaves
  // the command. A missing row and another business's row both end as null.
  auto own = own_business_row(std::move(*row), **business);
  return command_ok(own ? std::move(*own) : Json(nullptr));
}

CommandResult cmd_edit_order_items(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = ItemsEdit::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("edit_order_items", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Orders);
  if (!business) return command_error(business.error());
  // The signed-in user is who acts, whoever the page names.
  if (auto user = signed_in_user_id(*app)) {
    input->by_user_id = std::move(user);
    // Id and name are replaced together, so the record can't pair one person's id with another's
    // name. With nobody signed in, both stay as the reader left them.
    input->by = current_user_name(*app);
  }
  auto order = in_store_transaction(*app, [&](Tx& c) { return edit_webshop_order_items(c, *business, *input); });
  if (!order) return command_error(order.error().text);
  app_request_full_sync(*app);
  return command_ok(*order);
}

CommandResult cmd_change_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = OrderChange::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("change_order", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Orders);
  if (!business) return command_error(business.error());
  // Only the id is replaced here, and only when someone is signed in.
  if (auto user = signed_in_user_id(*app)) input->by_user_id = std::move(user);
  auto order = in_store_transaction(*app, [&](Tx& c) { return change_webshop_order(c, *business, *input); });
  if (!order) return command_error(order.error().text);
  app_request_full_sync(*app);
  return command_ok(*order);
}

}  // namespace pos
