/*
 * Maps a stored sale and its business onto the fields a receipt prints, without touching the
 * store. Lines and payments are pulled one at a time until their readers run out, then the single
 * fields are copied. The sale supplies the figures and the people, the business the heading,
 * footer, language and time zone.
 */
#include "app/docprint/receipt_data.hpp"

#include <nlohmann/json.hpp>

#include "print/papers/paper_times.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/pickers/record_pickers.hpp"
#include "print/pdf/language.hpp"
#include "print/sale_fees.hpp"

namespace pos {

print::ReceiptData receipt_data(const Json& business, const Json& sale) {
  print::ReceiptData r;
  // The reader gives an empty result at the end, which stops the loop; texts are moved out because
  // each item is used once.
  auto items = write_receipt_items(json_array_under(sale, "items"));
  while (auto item = items.next()) {
    r.items.push_back(
        print::ReceiptItem{std::move(item->name), item->quantity, item->price, std::move(item->note), {}});
  }
  auto payments = write_receipt_payments(json_array_under(sale, "payments"));
  while (auto payment = payments.next()) r.payments.push_back({std::move(payment->method), payment->amount});

  r.language = print::document_language(json_string(business, "language"));
  r.name = owned_text(business, "name");
  r.address = owned_text(business, "address");
  r.phone = owned_text(business, "phone");
  r.transaction_number = json_string(sale, "transaction_number").value_or("");
  // The stored time is turned into text with the business's time zone, not the machine's.
  r.date_text = session_time_text(json_str(sale, "created_at").value_or(""), json_str(business, "timezone"));
  r.cashier_name = owned_text(sale, "cashier_name");
  r.customer_name = owned_text(sale, "customer_name");
  // The placeholder customer is dropped, so the receipt carries no customer name; only this exact
  // spelling matches.
  if (r.customer_name == "Walk-in") r.customer_name.reset();
  r.subtotal = number_or_zero(sale, "subtotal");
  r.discount_amount = number_or_zero(sale, "discount_amount");
  r.coupon_code = owned_text(sale, "coupon_code");
  r.coupon_discount = number_or_zero(sale, "coupon_discount");

  // This assignment replaces the whole list, so the rounding line has to be appended after it.
  r.fee_lines = print::paper_fee_lines(sale);
  // The cash rounding is always the last line.
  if (const double rounding = print::receipt_adjustments(sale); rounding != 0)
    r.fee_lines.push_back({"Rounding", rounding});

  r.delivery_fee = number_or_zero(sale, "delivery_fee");
  r.tax_amount = number_or_zero(sale, "tax_amount");
  r.total = number_or_zero(sale, "total");
  // The sale's own currency wins, then the business's, then the default: a sale without one in a
  // business set to "EUR" prints in EUR.
  if (auto currency = owned_text(sale, "currency")) {
    r.currency = std::move(*currency);
  } else {
    r.currency = owned_text(business, "currency").value_or(default_currency());
  }
  r.change_given = number_or_zero(sale, "change_given");
  r.receipt_footer = owned_text(business, "receipt_footer");
  return r;
}

}  // namespace pos
