/*
 * Records one customer payment against several invoices and lists the bills such a payment could
 * go to. The payment runs in a fixed order: read the input, check the invoices permission, put the
 * session's user in place of the page's, write inside one transaction, then ask for a sync and
 * build the answer. The listing needs an open business and a read lock, nothing more.
 */
#include "app/customers/payment_allocation.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "core/lists/customer_bills.hpp"

namespace pos {

// A payment that touched no invoice still gives `payments` as an empty array, never null.
OrderedJson write_recorded_customer_payment(const RecordedCustomerPayment& recorded) {
  OrderedJson payments = OrderedJson::array();
  for (const auto& p : recorded.payments) {
    OrderedJson item = OrderedJson::object();
    item["invoiceId"] = p.invoice_id;
    item["invoiceNumber"] = p.invoice_number;
    item["paymentId"] = p.payment_id;
    item["status"] = p.status;
    payments.push_back(std::move(item));
  }
  OrderedJson out = OrderedJson::object();
  out["customerPaymentId"] = recorded.customer_payment_id;
  out["payments"] = std::move(payments);
  return out;
}

CommandResult cmd_apply_customer_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = CustomerPaymentInput::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("apply_customer_payment", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Invoices);
  if (!business) return command_error(business.error());
  // The acting user is the session's, never one the page names.
  input->user_id.reset();
  if (auto session = current_session(*app)) {
    std::string user = session_user_id(*session);
    if (!user.empty()) input->user_id = std::move(user);
  }

  // The lambda bounds the lock and the transaction, so both have ended before the sync is asked
  // for. An error from begin, record or commit comes out in `recorded`, and a refused payment
  // returns before commit is reached.
  StoreResult<RecordedCustomerPayment> recorded = [&]() -> StoreResult<RecordedCustomerPayment> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(tx.error());
    auto done = record_customer_payment(*tx, *business, *input);
    if (!done) return done;
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return done;
  }();
  if (!recorded) return command_error(recorded.error().text);
  app_request_full_sync(*app);
  return command_ok(write_recorded_customer_payment(*recorded));
}

CommandResult cmd_customer_open_bills(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // The lock covers the query alone; the rows become JSON after it is released.
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return query_customer_open_bills(*guard, *business, text_arg_at(args, 0));
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

}  // namespace pos
