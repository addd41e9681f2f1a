// Payments against one invoice, and its reminders and recurrence.
#include <nlohmann/json.hpp>

#include "app/documents/document_commands.hpp"
#include "app/documents/document_frame.hpp"
#include "core/documents/document_marks.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/documents/invoice_rows.hpp"
#include "core/documents/payment_moves.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/util/text.hpp"

namespace pos {

// The input is read before the role is asked, so a malformed payment is answered as an argument
// error naming "input", whoever is signed in. The gate comes before the transaction, so a refused
// call never opens one.
CommandResult cmd_record_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = PaymentInput::json_reader().read(args.at(0), args.repeated);
  if (!input) return command_error(argument_error("record_payment", "input", input.error().message).message);
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  input->user_id = signed_in_user_id(*app);  // never the page's
  auto done = in_store_transaction(*app, [&](Tx& c) { return record_invoice_payment(c, *business, *input); });
  return change_answer(*app, done);
}

CommandResult cmd_reverse_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  auto done = in_store_transaction(*app, [&](Tx& c) {
    return reverse_invoice_payment(c, *business, text_arg_at(args, 0), text_arg_at(args, 1), user);
  });
  // With no writer given, change_answer takes a StoreResult<Json>, so the routine's row is the
  // answer itself. An error is answered as its text and leaves the sync loop asleep.
  return change_answer(*app, done);
}

CommandResult cmd_move_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  auto done = in_store_transaction(*app, [&](Tx& c) {
    return move_invoice_payment(c, *business, text_arg_at(args, 0), text_arg_at(args, 1), user);
  });
  return change_answer(*app, done);
}

// No role is asked: it only reads. The payment must still be the open business's.
CommandResult cmd_payment_move_targets(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // The read guard lives only inside this lambda, so the store is released before the rows are
  // checked and built into the answer.
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return move_target_invoices(*guard, *business, text_arg_at(args, 0));
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_send_invoice_reminder(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const std::string& id = text_arg_at(args, 0);
  // Reading the invoice and queueing its job share one lock, so the invoice cannot change in this
  // store between the check and the job. The return type is spelled out because the branches
  // return either an unexpected error or a plain string.
  StoreResult<std::string> sent = [&]() -> StoreResult<std::string> {
    auto guard = lock_db(*app->store);
    auto row = business_document(*guard, *business, id);
    if (!row) return std::unexpected(std::move(row.error()));
    // Two failures are kept apart: the outer result is a failed read, the inner optional a
    // document that was not found for this business.
    if (!*row) return std::unexpected(store_error("That invoice is not here."));
    // A missing address and one of spaces alone both end as an empty string here, so one test
    // refuses both before a job is queued.
    const std::string email(trim_ws(json_str(**row, "customer_email").value_or("")));
    if (email.empty()) return std::unexpected(store_error("The invoice has no customer email."));
    const std::string owner = json_string(**row, "business_id").value_or("");
    // The payload carries only the invoice's and the business's ids; the address goes into the
    // label alone. A missing invoice number just leaves the label ending after "about ".
    auto queued = enqueue_job(*guard, owner, "invoice_reminder", Json{{"invoiceId", id}, {"businessId", owner}},
                              {{"cloud_invoices", id}},
                              "Remind " + email + " about " + json_string(**row, "invoice_number").value_or(""));
    if (!queued) return std::unexpected(std::move(queued.error()));
    return email;
  }();
  // The lambda above has returned by now, so its lock is released before the sync loop is woken.
  // The page gets the trimmed address back.
  return change_answer(*app, sent, [](const std::string& email) { return Json(email); });
}

CommandResult cmd_set_invoice_reminders(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Options left out stay an empty optional and are passed on as such, which differs from options
  // that are given but cannot be read: those end the command before the role is asked.
  std::optional<ReminderOptions> options;
  if (args.has(1)) {
    auto read = ReminderOptions::json_reader().read(args.at(1), args.repeated);
    if (!read) return command_error(argument_error("set_invoice_reminders", "options", read.error().message).message);
    options = std::move(*read);
  }
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  auto done = in_store_transaction(
      *app, [&](Tx& c) { return set_reminders_row(c, *business, text_arg_at(args, 0), options, user); });
  return change_answer(*app, done);
}

CommandResult cmd_stop_recurring_invoice(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = business_and_user(*app, *business);
  auto done = in_store_transaction(*app, [&](Tx& c) { return stop_recurring_row(c, ctx, text_arg_at(args, 0)); });
  return change_answer(*app, done);
}

}  // namespace pos
