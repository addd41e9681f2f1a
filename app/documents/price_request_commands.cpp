// Price requests to suppliers: made from a quote or invoice, listed, answered and confirmed.
#include <nlohmann/json.hpp>

#include "app/documents/document_commands.hpp"
#include "app/documents/document_frame.hpp"
#include "app/docprint/email_jobs.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/po_lines.hpp"
#include "core/purchasing/price_requests.hpp"

namespace pos {
namespace {

// The role gate of the purchasing changes, then the open business.
Gate<std::string> purchasing_business_id(const App& app) {
  return permitted_business_id(app, PermissionArea::PurchaseOrders);
}

ChangeContext purchasing_change(const App& app, const std::string& business) {
  return make_change_context(signed_in_user_id(app), business);
}

}  // namespace

CommandResult cmd_create_price_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = purchasing_business_id(*app);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = purchasing_change(*app, *business);
  auto made = in_store_transaction(*app, [&](Tx& c) {
    return price_request_from_document(c, ctx, *business, text_arg_at(args, 0), text_arg_at(args, 1));
  });
  if (!made) return command_error(made.error().text);
  if (args.at(2).get<bool>()) {
    // The request is committed either way; an e-mail that cannot be queued is the answer, and the
    // request goes up with the next timed round.
    const std::string id(json_str(*made, "id").value_or(""));
    if (auto queued = queue_purchase_order_email(*app, *business, id); !queued) return command_error(queued.error());
  }
  app_request_full_sync(*app);
  return command_ok(*made);
}

// No role is asked: it only reads.
CommandResult cmd_price_requests(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return open_price_requests(*guard, *business);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_answer_price_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto answers = JsonRead<std::vector<PriceAnswer>>::read(args.at(1), ReadContext{&args.repeated});
  if (!answers) return command_error(argument_error("answer_price_request", "answers", answers.error().message).message);
  auto business = purchasing_business_id(*app);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = purchasing_change(*app, *business);
  auto done = in_store_transaction(*app, [&](Tx& c) {
    return answer_price_request_row(c, ctx, *business, text_arg_at(args, 0), *answers);
  });
  return change_answer(*app, done, [](const Json& row) { return po_line_items(row); });
}

CommandResult cmd_confirm_price_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = purchasing_business_id(*app);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = purchasing_change(*app, *business);
  auto done = in_store_transaction(
      *app, [&](Tx& c) { return confirm_price_request_row(c, ctx, *business, text_arg_at(args, 0)); });
  return change_answer(*app, done, [](const Json& row) { return po_line_items(row); });
}

}  // namespace pos
