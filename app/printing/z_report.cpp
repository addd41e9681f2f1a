/*
 * Builds the cash-up slip of a till session and prints it. The command loads the business, the
 * session row and the session's summary, then picks the receipt printer. register_report_slip
 * turns these into labelled rows without touching the store or a printer, and the result is
 * rendered for the chosen paper and sent. Sales, movements and expected amounts come from the
 * summary, while counted amounts and differences are read from the session row.
 */
#include "app/printing/z_report.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "print/papers/paper_times.hpp"
#include "app/docprint/printer_choice.hpp"
#include "app/printing/print_arguments.hpp"
#include "app/printing/printer_devices.hpp"
#include "core/json/row_read.hpp"
#include "core/pickers/record_pickers.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "print/print_text.hpp"

namespace pos {
namespace {

// A label of "-" with no value is how this slip marks a dividing line.
print::SlipRow slip_divider() { return {"-", std::nullopt, false}; }

print::SlipRow amount_row(std::string label, double amount, bool bold = false) {
  return {std::move(label), two_decimals(amount), bold};
}

// "bank_transfer" prints as "BANK TRANSFER".
std::string z_report_method_label(std::string_view key) {
  std::string label(key);
  for (char& c : label) {
    if (c == '_') c = ' ';
  }
  return print::unicode_upper(label);
}

// A method with no entry in the session counts as 0, so callers can add methods up without
// checking first.
double method_amount(const SessionSummary& summary, const std::string& key) {
  const auto it = summary.by_method.find(key);
  return it == summary.by_method.end() ? 0 : it->second;
}

}  // namespace

RegisterSlip register_report_slip(const Json& business, const Json& session, std::string_view session_id,
                                  const SessionSummary& summary) {
  // Only the exact status "closed" makes a Z report; a missing or different status gives an X
  // report without the closing rows.
  const bool closed = json_str(session, "status") == std::optional<std::string_view>("closed");
  const auto zone = json_str(business, "timezone");
  const auto time_of = [&](std::string_view key) {
    // A missing time is passed on as empty text rather than stopping the slip.
    return session_time_text(json_str(session, key).value_or(""), zone);
  };

  RegisterSlip slip;
  slip.title = std::string(json_str(business, "name").value_or("")) + " \u2014 " + (closed ? "Z REPORT" : "X REPORT");
  slip.subtitle = "Till session " + std::string(leading_chars(session_id, 8));

  auto& rows = slip.rows;
  rows.push_back({"Opened " + time_of("opened_at"), std::nullopt, false});
  rows.push_back({"By " + std::string(json_str(session, "opened_by").value_or("")), std::nullopt, false});
  if (closed) rows.push_back({"Closed " + time_of("closed_at"), std::nullopt, false});
  rows.push_back(slip_divider());
  rows.push_back(amount_row("Opening float", summary.opening_cash));
  rows.push_back(amount_row("Sales (" + std::to_string(summary.sales) + ")", summary.sales_total));
  // returns_total is held as a positive amount and negated for the slip: 12.5 is passed on as
  // -12.5. Without returns the row is left out.
  if (summary.returns > 0) {
    rows.push_back(
        {"Returns (" + std::to_string(summary.returns) + ")", two_decimals(-summary.returns_total), false});
  }
  rows.push_back(slip_divider());
  for (const auto& [method, amount] : summary.by_method) rows.push_back(amount_row(z_report_method_label(method), amount));
  // Payments on account get rows of their own, so cash sales and cash received on account are
  // never merged into one figure.
  for (const auto& [method, amount] : summary.account_payments) {
    rows.push_back(amount_row("On account " + z_report_method_label(method), amount));
  }
  // The divider depends on movements alone; the drawer row further down adds none of its own.
  if (!summary.movements.empty()) rows.push_back(slip_divider());
  for (const auto& movement : summary.movements) {
    // Every kind other than "in" is treated as money out: a movement of 20 prints as 20 under "In"
    // and as -20 under "Out".
    const bool in = movement.kind == "in";
    rows.push_back({std::string(in ? "In " : "Out ") + std::string(leading_chars(movement.reason, 18)),
                    two_decimals(in ? movement.amount : -movement.amount), false});
  }
  if (!summary.drawer_events.empty()) {
    rows.push_back({"Drawer opened " + std::to_string(summary.drawer_events.size()) + " times",
                    std::to_string(count_no_sale(summary.drawer_events)) + " no sale", false});
  }
  rows.push_back(slip_divider());
  rows.push_back(amount_row("EXPECTED CASH", summary.expected_cash, true));
  if (closed) {
    // The stored figures are printed as they are, not worked out again from the expected cash; a
    // missing one prints as 0.
    rows.push_back(amount_row("Counted", json_f64(session, "closing_cash").value_or(0)));
    rows.push_back(amount_row("Difference", json_f64(session, "cash_difference").value_or(0), true));
  }
  const auto received = [&](const char* method) {
    const auto it = summary.account_payments.find(method);
    return it == summary.account_payments.end() ? 0.0 : it->second;
  };
  // Sales and account payments are both counted, for card and bank transfer only. Rounding comes
  // before the comparison with 0 below, because a sum of doubles such as 0.3 - 0.1 - 0.2 leaves a
  // tiny remainder that would otherwise bring up the bank rows.
  const double card_and_transfers = round_money(method_amount(summary, "card") + method_amount(summary, "bank_transfer") +
                                                received("card") + received("bank_transfer"));
  // A session that began with nothing in the bank and took no card or transfer money ends at the
  // cash rows.
  if (summary.opening_bank != 0 || card_and_transfers != 0) {
    rows.push_back(slip_divider());
    rows.push_back(amount_row("Opening bank", summary.opening_bank));
    rows.push_back(amount_row("Card and transfers", card_and_transfers));
    rows.push_back(amount_row("EXPECTED BANK", summary.expected_bank, true));
    if (closed) {
      rows.push_back(amount_row("In the bank", json_f64(session, "closing_bank").value_or(0)));
      rows.push_back(amount_row("Difference", json_f64(session, "bank_difference").value_or(0), true));
    }
  }
  return slip;
}

CommandResult cmd_print_z_report(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& session_id = args.at(0).get_ref<const std::string&>();
  auto business = load_document_business(*app);
  if (!business) return command_error(business.error());
  auto session = document_row(*app, *business, "cloud_register_sessions", session_id, "That session is not here.");
  if (!session) return command_error(session.error());
  // The read guard is released when the lambda returns, before a printer is chosen or written to,
  // so a slow printer does not hold this read open.
  auto summary = [&] {
    auto guard = read_db(*app->store);
    return register_session_summary(*guard, *session);
  }();
  if (!summary) return command_error(summary.error().text);
  auto choice = choose_printer(*app, target_argument(args, 1), PrinterFor::Receipt);
  if (!choice) return command_error(choice.error());

  const RegisterSlip slip = register_report_slip(*business, *session, session_id, *summary);
  // The paper comes from the printer choice, so the rows themselves hold no widths or line breaks.
  const std::string bytes = print::slip_escpos(slip.title, slip.subtitle, slip.rows, choice->paper);
  auto sent = print_bytes(app.get(), choice->target, bytes);
  if (!sent) return command_error(sent.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
