/*
 * Records a later payment on a sale and, if that leaves the sale paid, queues a message to its
 * customer. Both writes share one transaction. The sync request follows the commit, so it can pick
 * up what was just written.
 */
#include "app/sales/sale_payment_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "cloud/auth/tokens.hpp"
#include "core/json/record.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/sales/sale_payments.hpp"
#include "core/store/jobs.hpp"

namespace pos {

namespace {

// Tells a named customer that the sale is paid, once the sale's change has reached the cloud.
StoreResult<void> queue_paid_notice(Connection& c, const Json& sale, const std::string& sale_id) {
  // The status is read from the sale as it stands after the payment. Any other status, or none,
  // queues nothing and is not an error.
  if (json_str(sale, "payment_status") != std::optional<std::string_view>("paid")) return {};
  // A sale with no customer to tell ends here, also without an error.
  if (!payment_customer_id(json_string(sale, "customer_id"))) return {};
  const std::string business(json_str(sale, "business_id").value_or(""));
  const auto number = json_str(sale, "transaction_number");
  Json payload = Json::object();
  payload["businessId"] = business;
  payload["orderId"] = sale_id;
  payload["eventType"] = "order_confirmed";
  // The label falls back when the sale has no number: "Tell the customer T-17 is paid", or else
  // "Tell the customer the sale is paid".
  const std::string label =
      "Tell the customer " + (number ? std::string(*number) : std::string("the sale")) + " is paid";
  // The dependency names the sale's own row, which ties the message to that change. The last
  // argument is the same each time for one sale: sale "s1" gives "paid:s1".
  auto queued = enqueue_job(c, business, "notify_order", payload, {JobDependency{"cloud_transactions", sale_id}},
                            label, "paid:" + sale_id);
  if (!queued) return std::unexpected(queued.error());
  return {};
}

}  // namespace

CommandResult cmd_take_sale_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = SalePayment::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("take_sale_payment", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  // Only a sale of the open business takes payments from here.
  // Who took the payment is the signed-in user, never what the page says.
  input->by_user_id.reset();
  // The field was cleared just above, so with no session or an empty user id the payment is
  // recorded without a taker, even if the page named one.
  if (const auto session = current_session(*app)) {
    std::string id = session_user_id(*session);
    if (!id.empty()) input->by_user_id = std::move(id);
  }

  StoreResult<Json> paid = [&]() -> StoreResult<Json> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(tx.error());
    auto r = record_sale_payment(*tx, *business, *input);
    if (!r) return r;
    // The guard's connection is the one the transaction was begun on, so the job belongs to the
    // same commit as the payment. If queueing fails, the function returns before the commit and
    // the payment is reported as failed too.
    if (auto queued = queue_paid_notice(*guard, *r, input->transaction_id); !queued) {
      return std::unexpected(queued.error());
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return r;
  }();
  if (!paid) return command_error(paid.error().text);
  app_request_full_sync(*app);
  // Answers the sale as the payment step returned it, so the page need not read it again.
  return command_ok(*paid);
}

}  // namespace pos
