/*
 * Carries out the till's receipt, kitchen ticket and test page commands. The receipt path loads
 * the business and the sale, picks a printer, fills and renders the receipt, then sends the bytes
 * through print_bytes. Each step returns its own error at once, so nothing reaches a printer
 * unless all before it worked.
 */
#include "app/printing/receipt_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/docprint/kitchen_ticket.hpp"
#include "app/docprint/printer_choice.hpp"
#include "app/docprint/receipt_data.hpp"
#include "app/printing/print_arguments.hpp"
#include "app/printing/printer_devices.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/log.hpp"
#include "print/escpos.hpp"
#include "print/pdf/language.hpp"
#include "print/slips.hpp"

namespace pos {

CommandResult cmd_print_receipt(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& sale_id = args.at(0).get_ref<const std::string&>();
  // args[2], `afterSale`, is read by the dispatch and changes nothing here.
  auto business = load_document_business(*app);
  if (!business) return command_error(business.error());
  auto sale = document_row(*app, *business, "cloud_transactions", sale_id, "That sale is not here.");
  if (!sale) return command_error(sale.error());
  // The choice comes before rendering because it also gives the paper the receipt is laid out for.
  auto choice = choose_printer(*app, target_argument(args, 1), PrinterFor::Receipt);
  if (!choice) return command_error(choice.error());
  print::paper_language(json_string(*business, "language"));

  print::ReceiptData receipt = receipt_data(*business, *sale);
  // Settings that cannot be read print the logo.
  const bool logo = [&] {
    // The lock ends with this lambda, so it is not held by this command while the logo is loaded
    // or the printer is written to.
    auto guard = lock_db(*app->store);
    auto settings = load_till_settings(*guard);
    return !settings || settings->receipt_logo;
  }();
  if (logo) receipt.logo = document_logo(*app, *business);
  receipt.verification_code = document_verify_code(*app, *business, "sale", "cloud_transactions", sale_id);
  const std::string bytes = print::render_receipt_escpos(receipt, choice->paper);

  // Logged before the send, so a job the printer refuses leaves this line too.
  log_info(kPrintingLog, "printing a receipt number={} target={}", receipt.transaction_number,
           dump_json(print_target_json(choice->target)));
  auto sent = print_bytes(app.get(), choice->target, bytes);
  if (!sent) return command_error(sent.error());
  return command_ok(Json(nullptr));
}

// Choosing the printer, rendering and sending are all left to print_kot; this command only checks
// the ticket and passes on the target and text arguments.
CommandResult cmd_print_kot(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto kot = read_kot(args.at(0));
  if (!kot) return command_error(argument_error("print_kot", "kot", kot.error().message).message);
  auto printed = print_kot(*app, *kot, target_argument(args, 1), text_argument(args, 2));
  if (!printed) return command_error(printed.error());
  return command_ok(Json(nullptr));
}

// The target has to be in the arguments: unlike the receipt, the test page does not go through
// choose_printer.
CommandResult cmd_print_test(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto target = read_print_target(args.at(0));
  if (!target) return command_error(argument_error("print_test", "target", target.error().message).message);
  const auto& paper = args.at(1).get_ref<const std::string&>();
  auto sent = print_bytes(app.get(), *target, print::printer_width_test(paper));
  if (!sent) return command_error(sent.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
