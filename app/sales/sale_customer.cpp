#include "app/sales/sale_customer.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "cloud/auth/session.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/sales/tender_options.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"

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
  std::optional<std::string> user_id;
  if (auto session = current_session(*app)) {
    if (auto id = session_user_id(*session); !id.empty()) user_id = std::move(id);
  }
  const ChangeContext group = make_change_context(user_id, *business);

  StoreResult<void> done = [&]() -> StoreResult<void> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // The sale and the customer must both be the open business's own.
    auto read_sale = get_row(*guard, "cloud_transactions", sale_id);
    if (!read_sale) return std::unexpected(std::move(read_sale.error()));
    auto sale = own_business_row(std::move(*read_sale), *business);
    if (!sale) return std::unexpected(store_error("That sale is not here."));
    if (auto current = json_str(*sale, "customer_id"); current && !current->empty() && *current != "walk-in") {
      return std::unexpected(store_error("This sale already has a customer."));
    }
    auto read_customer = get_row(*guard, "cloud_customers", customer_id);
    if (!read_customer) return std::unexpected(std::move(read_customer.error()));
    auto customer = own_business_row(std::move(*read_customer), *business);
    if (!customer) return std::unexpected(store_error("That customer is not here."));
    auto name = json_string(*customer, "name");
    const std::string number = json_string(*sale, "transaction_number").value_or("the sale");
    auto updated = update_row(*tx, group, "cloud_transactions", sale_id,
                              Json{{"customer_id", customer_id}, {"customer_name", name ? Json(*name) : Json(nullptr)}},
                              "Customer on " + number);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return tx->commit();
  }();
  if (!done) return command_error(done.error().text);
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

}  // namespace pos
