#pragma once
// Payments against one supplier bill: recorded with their ledger posting job, taken back with the
// reversal of that posting, and the bill's paid figures worked out again from its payments after
// every change. The bill's figures are this computer's own, worked out from the payment rows.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

struct BillPaymentInput {
  std::string bill_id;
  double amount = 0;
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> bank_account_id;
  std::optional<std::string> payment_date;  // none: today (UTC)
  std::optional<std::string> notes;
  std::optional<std::string> user_id;
  std::optional<double> exchange_rate;
  std::optional<double> bank_charges;
  std::optional<std::string> stage;
  static const RecordReader<BillPaymentInput>& json_reader();
};

// "cash", "card" and "transfer" (also "bank_transfer" and "mobile_wallet"); anything else "other".
std::string payment_method_name(std::string_view method);

// The payment's rate, bank charges and stage, checked.
struct BillPaymentExtras {
  bool rate_differs = false;
  double rate = 1;
  double bank_charges = 0;
  std::optional<std::string> stage;
};
StoreResult<BillPaymentExtras> bill_payment_extras(const Json& bill, const BillPaymentInput& input);

// The bill's amount_paid, balance_due and payment_status as its payment rows make them.
StoreResult<Json> bill_paid_figures(Connection& c, const Json& bill);

// What the bill has been paid, for what a new payment may take: its payment rows' sum, and never
// less than the figure the row holds (pulled, it may count payments not pulled here yet).
StoreResult<double> bill_paid_so_far(Connection& c, const Json& bill);

// Works the bill's amount_paid, balance_due and payment_status out again from its payment rows and
// writes them to the local row only (a pull sends them on when the cloud's copy differs). Nothing
// when the bill is missing.
StoreResult<void> bill_payment_status(Connection& c, std::string_view bill_id);

// Writes the bill's amount_paid, balance_due and payment_status as its payment rows make them with
// `adding` more, on the version this till read: the payment written after them lands only on the
// bill as this till saw it, and its landing moves the bill's version, so an edit or payment
// another till made on the old one is refused. Requires: the caller's transaction.
StoreResult<void> bill_paid_on_version(Tx& c, const ChangeContext& ctx, const Json& bill, double adding);

// Records a payment on a bill of `business_id` ("That bill is not here." for any other) with its
// posting job, the bill's paid figures written first on its version (`bill_paid_on_version`).
// Refuses before the first write. Requires: the caller's
// transaction.
StoreResult<Json> pay_bill_row(Tx& c, std::string_view business_id, const BillPaymentInput& input);

// Takes back a payment of the context's business ("That payment is not here."): the bill's paid
// figures without it written on the bill's version, then the row deleted and its posting withdrawn
// or reversed, all undone together when the cloud refuses the bill's write. Requires: the
// caller's transaction.
StoreResult<void> undo_bill_payment_row(Tx& c, const ChangeContext& ctx, std::string_view payment_id);

// The keys every bill payment row holds, whoever records it.
struct BillPaymentBase {
  std::string business_id;
  std::string bill_id;
  double amount = 0;
  std::string payment_date;
  std::string method;  // a stored method name
  std::optional<std::string> bank_account_id;
  std::optional<std::string> reference;
  std::optional<std::string> created_by;
};
Json bill_payment_document(const BillPaymentBase& base);

// The payment rows of a bill of `business_id`, by id (at most 1000).
StoreResult<std::vector<Json>> bill_payment_rows(Connection& c, std::string_view business_id, std::string_view bill_id);

}  // namespace pos
