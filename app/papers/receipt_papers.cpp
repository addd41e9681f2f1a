#include "app/papers/receipt_papers.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "print/papers/paper_times.hpp"
#include "app/papers/paper_blocks.hpp"
#include "core/lists/country_defaults.hpp"
#include "core/util/money.hpp"
#include "print/pdf/language.hpp"

namespace pos {
namespace {

// "bank_transfer" prints "Bank_transfer": the first letter raised; the slip turns "_" to spaces.
std::string payment_method_label(const Json& payment) {
  auto method = json_str_owned(payment, "payment_method");
  if (!method) return "Other";
  if ((*method)[0] >= 'a' && (*method)[0] <= 'z') (*method)[0] = static_cast<char>((*method)[0] - 32);
  return *method;
}

}  // namespace

std::expected<print::ReceiptPaper, std::string> payment_receipt_paper(const Json& business, const Json& invoice,
                                                                      const std::vector<Json>& payments,
                                                                      const std::optional<std::string>& payment_id,
                                                                      std::string_view today) {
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
        place = i + 1;
        break;
      }
    }
    if (covered.empty()) return std::unexpected(std::string("That payment is not on this invoice, or it was undone."));
  } else {
    covered = standing;
  }
  if (covered.empty()) {
    return std::unexpected(std::string("Nothing has been paid on this invoice yet, so there is no receipt."));
  }

  const auto zone = json_string(business, "timezone");
  const std::string number = json_string(invoice, "invoice_number").value_or("");
  auto language = json_string(invoice, "language");
  if (!language) language = json_string(business, "language");
  print::paper_language(language);

  print::ReceiptPaper receipt;
  print::DocumentPaper& paper = receipt.document;
  paper.language = language;
  paper.title = "RECEIPT";
  paper.number = place ? fmt::format("RCP-{}-{}", number, place) : fmt::format("RCP-{}", number);
  paper.date = std::string(today);
  paper.business = business_block(business);
  paper.currency =
      json_str_owned(invoice, "currency").value_or(json_str_owned(business, "currency").value_or(default_currency()));
  if (auto name = json_str_owned(invoice, "customer_name")) {
    paper.customer = print::PartyContact{*name};
    paper.customer->address = json_str_owned(invoice, "customer_address");
    paper.customer->phone = json_str_owned(invoice, "customer_phone");
    paper.customer->email = json_str_owned(invoice, "customer_email");
    receipt.received_from = std::move(name);
  }
  receipt.for_text = fmt::format("Invoice {}", number);

  double paid = 0;
  for (const Json* p : covered) {
    print::DocumentPayment row;
    row.label = payment_method_label(*p);
    if (const auto at = json_str_owned(*p, "paid_at")) row.date = format_date_time_long(*at, zone);
    row.reference = json_str_owned(*p, "reference");
    row.amount = number_or_zero(*p, "amount");
    paid += row.amount;
    paper.payments.push_back(std::move(row));
  }
  double all_standing = 0;
  for (const Json* p : standing) all_standing += number_or_zero(*p, "amount");
  receipt.invoice_total = number_or_zero(invoice, "total");
  receipt.total_paid = round_money(paid);
  receipt.balance_due = round_money(std::max(0.0, receipt.invoice_total - all_standing));
  paper.total = receipt.invoice_total;
  paper.paid = receipt.total_paid;
  paper.balance_due = receipt.balance_due;
  if (receipt.balance_due <= 0.005) {
    receipt.stamp_text = "PAID";
    paper.stamp = "PAID";
    paper.notes = "Thank you: this invoice is paid in full.";
  } else {
    paper.notes = fmt::format("Thank you. {} {:.2f} is still to pay on this invoice.", paper.currency, receipt.balance_due);
  }
  return receipt;
}

}  // namespace pos
