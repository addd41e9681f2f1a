#pragma once
// One payment recorded against an issued invoice (`cloud_invoice_payments`), with the invoice's paid
// figures kept in step, and the small rules other work applies to payment rows: a payment's amount
// in its invoice's currency and in the business's currency, and whether an invoice may be removed.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

// The `record_payment` input. Array form: amount, invoiceId, method, emailReceipt, notes,
// bankAccountId, currency, reference, exchangeRate, paidAt, userId. A key given twice is refused
// when the reader is handed the text's repeated keys, as `record_payment` does.
struct PaymentInput {
  double amount = 0;
  std::string invoice_id;
  std::string method;
  std::optional<bool> email_receipt;  // absent: no receipt
  std::optional<std::string> notes;
  std::optional<std::string> bank_account_id;
  std::optional<std::string> currency;  // blank: the invoice's
  std::optional<std::string> reference;
  std::optional<double> exchange_rate;  // read only for a third currency
  std::optional<std::string> paid_at;   // absent: now
  std::optional<std::string> user_id;   // the acting user; set by the command, never by the page

  static const RecordReader<PaymentInput>& json_reader();
};

// Records the payment on the invoice `input.invoice_id` of `business_id` ("That invoice is not
// here." for another business's) and gives the invoice as updated. The amount converted into the
// invoice's currency may pass the balance by 0.01; 0.01 or less left marks it "paid", else
// "partial". An e-mailed receipt needs the invoice's customer e-mail. Every refusal is one sentence.
// Requires: the caller's transaction; a refusal after the payment row was written rolls back there.
StoreResult<Json> record_invoice_payment(Tx& c, std::string_view business_id, const PaymentInput& input);

// A payment row's amount in its invoice's currency (currency codes compared without case): as it is
// in the invoice's currency, divided by the invoice's rate in the base currency, else converted
// through the payment's own rate when it has one.
double amount_in_invoice_currency(const Json& payment, std::string_view invoice_currency,
                                  std::string_view base_currency, double invoice_rate);

// A payment row's amount in the base currency: as it is in that currency; else through the
// payment's rate, the document's rate, or its stored base amount, the first above zero.
double base_currency_amount(const Json& payment, const Json* document, std::string_view base_currency);

// A draft may be removed; a cancelled invoice only with no payment rows and nothing paid.
StoreResult<bool> invoice_removable(Connection& c, const Json& invoice);

}  // namespace pos
