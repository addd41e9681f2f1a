/*
 * Turns an invoice and its payments into a receipt, for one payment or for all that stand. It
 * first picks the payments covered and their place in the list, and returns an error before
 * building the paper if there are none. Amounts are then taken in the invoice's currency and added
 * up twice: the payments covered give the paid figure, and all those up to the last one covered
 * give what was left to pay. That remainder decides the stamp and the closing note.
 */
#include "app/papers/receipt_papers.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "print/papers/paper_times.hpp"
#include "app/papers/paper_blocks.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/country/country_defaults.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"
#include "print/pdf/language.hpp"
#include "print/print_services.hpp"

namespace pos {

std::expected<print::ReceiptPaper, std::string> payment_receipt_paper(const Json& business, const Json& invoice,
                                                                      const std::vector<Json>& payments,
                                                                      const std::optional<std::string>& payment_id,
                                                                      std::string_view today) {
  // Pointers into `payments`, in its order. That order numbers a single receipt and decides which
  // payments count as earlier, so the caller must pass them oldest first.
  std::vector<const Json*> standing;
  for (const Json& p : payments) {
    if (!json_str(p, "reversed_at")) standing.push_back(&p);
  }
  std::vector<const Json*> covered;
  std::size_t place = 0;
  if (payment_id) {
    for (std::size_t i = 0; i < standing.size(); ++i) {
      if (json_str(*standing[i], "id") == *payment_id) {
        covered.push_back(standing[i]);
        // Counted from 1 among the standing payments, undone ones taking no place. It serves both
        // as the n in the receipt's number and as how many payments the balance takes off.
        place = i + 1;
        break;
      }
    }
    if (covered.empty()) return std::unexpected(std::string("That payment is not on this invoice, or it was undone."));
  } else {
    covered = standing;
    place = standing.size();
  }
  if (covered.empty()) {
    return std::unexpected(std::string("Nothing has been paid on this invoice yet, so there is no receipt."));
  }

  const auto zone = json_string(business, "timezone");
  const auto zone_view = zone ? std::optional<std::string_view>(*zone) : std::nullopt;
  const std::string number = json_string(invoice, "invoice_number").value_or("");
  auto language = json_string(invoice, "language");
  if (!language) language = json_string(business, "language");
  print::paper_language(language);

  print::ReceiptPaper receipt;
  print::DocumentPaper& paper = receipt.document;
  paper.language = language;
  paper.title = "RECEIPT";
  paper.number = payment_id ? fmt::format("RCP-{}-{}", number, place) : fmt::format("RCP-{}", number);
  paper.date = std::string(today);
  paper.business = business_block(business);
  const std::string base = json_str_owned(business, "currency").value_or(default_currency());
  paper.currency = json_str_owned(invoice, "currency").value_or(base);
  if (auto name = json_str_owned(invoice, "customer_name")) {
    // Copies the name, which is moved into received_from only once the contact is filled.
    paper.customer = print::PartyContact{*name};
    paper.customer->address = json_str_owned(invoice, "customer_address");
    paper.customer->phone = json_str_owned(invoice, "customer_phone");
    paper.customer->email = json_str_owned(invoice, "customer_email");
    receipt.received_from = std::move(name);
  }
  receipt.for_text = fmt::format("Invoice {}", number);

  // Payments are kept in the currency they were made in; the receipt adds them up in the
  // invoice's, as the invoice's own paid figure does.
  const double rate = json_f64(invoice, "exchange_rate").value_or(0);
  const auto in_invoice = [&](const Json& p) { return amount_in_invoice_currency(p, paper.currency, base, rate); };
  double paid = 0;
  for (const Json* p : covered) {
    print::DocumentPayment row = paper_payment(*p, paper.currency, base, rate);
    if (const auto at = json_str_owned(*p, "paid_at")) {
      row.date = date_in_zone(*at, zone_view);
      row.date_time = format_date_time_long(*at, zone_view);
    }
    paid += row.amount;
    paper.payments.push_back(std::move(row));
  }
  // What was left to pay right after the last payment this receipt covers: the payments before it
  // and it, never those made later.
  double paid_by_then = 0;
  // With a total of 100 and payments of 40, 30 and 30, the second payment's receipt has place 2:
  // total paid is 30, paid_by_then 70 and the balance 30.
  for (std::size_t i = 0; i < place; ++i) paid_by_then += in_invoice(*standing[i]);
  receipt.invoice_total = number_or_zero(invoice, "total");
  receipt.total_paid = round_money(paid);
  // An overpaid invoice shows 0 left to pay, not a negative amount.
  receipt.balance_due = round_money(std::max(0.0, receipt.invoice_total - paid_by_then));
  paper.total = receipt.invoice_total;
  paper.paid = receipt.total_paid;
  paper.balance_due = receipt.balance_due;
  // The balance is a double already rounded to cents, so this tolerance of half a cent lets only a
  // zero balance through; one cent owing still gets the other note.
  if (receipt.balance_due <= 0.005) {
    receipt.stamp_text = "PAID";
    paper.stamp = "PAID";
    paper.notes = "Thank you: this invoice is paid in full.";
  } else {
    paper.notes = fmt::format("Thank you. {} is still to pay on this invoice.",
                              print::format_money(receipt.balance_due, paper.currency));
  }
  return receipt;
}

}  // namespace pos
