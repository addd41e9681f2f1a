/*
 * Queues e-mails of documents, sale invoices and purchase orders, and answers with the queued job
 * as JSON or the error that stopped it.
 */
#include "app/printing/email_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/email_jobs.hpp"

namespace pos {
namespace {

// The writer returns JSON text, so it is parsed again to be answered as an object rather than as a
// quoted string.
CommandResult queued_email_answer(const Gate<EmailQueued>& queued) {
  if (!queued) return command_error(queued.error());
  return command_ok(OrderedJson::parse(write_queued_email(*queued)));
}

}  // namespace

CommandResult cmd_email_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return queued_email_answer(queue_document_email(*app, text_arg_at(args, 0)));
}

CommandResult cmd_email_sale_invoice(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The gate yields the business id the queueing needs, so a refusal ends the command before
  // anything is queued.
  auto gate = permitted_business_id(*app, PermissionArea::Pos);
  if (!gate) return command_error(gate.error());
  return queued_email_answer(queue_sale_invoice_email(*app, *gate, text_arg_at(args, 0)));
}

CommandResult cmd_email_purchase_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto gate = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!gate) return command_error(gate.error());
  return queued_email_answer(queue_purchase_order_email(*app, *gate, text_arg_at(args, 0)));
}

}  // namespace pos
