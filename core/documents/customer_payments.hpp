#pragma once
// One customer payment spread over several of the customer's invoices: the customer payment row,
// one invoice payment per invoice, the invoices' paid figures and the optional receipt e-mails.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/sales/command_lines.hpp"
#include "core/store/store.hpp"

namespace pos {

// The `apply_customer_payment` input. Array form: the fields in this order; customerId, amount,
// method and allocations required.
struct CustomerPaymentInput {
  std::string customer_id;
  double amount = 0;
  std::optional<std::string> currency;  // blank: the business currency
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> bank_account_id;
  std::vector<Allocation> allocations;
  bool email_receipts = false;
  std::optional<std::string> user_id;  // the acting user; set by the command, never by the page
  static const RecordReader<CustomerPaymentInput>& json_reader();
};

struct AppliedPayment {
  std::string invoice_id;
  std::string invoice_number;  // empty when the invoice has none
  std::string payment_id;      // the new invoice payment row
  std::string status;          // "paid" or "partial"
};

struct RecordedCustomerPayment {
  std::string customer_payment_id;
  std::vector<AppliedPayment> payments;  // in the order of the allocations
};

// What an invoice still owes in its own currency: its numeric `balance_due`, else `total` less
// `amount_paid` (missing as 0); never below 0.
double invoice_balance_due(const Json& invoice);

// Checks every allocation first (no invoice is over-paid, the allocations add up to the payment,
// a payment in another currency than the invoice's only from the business currency through the
// invoice's rate), then writes the rows. The customer must be of `business_id`, the business
// open on this computer ("That customer is not here."). Refusals are the user's sentences.
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<RecordedCustomerPayment> record_customer_payment(Tx& c, std::string_view business_id,
                                                             const CustomerPaymentInput& input);

// The distinct text `customer_payment_id`s of these invoice payments: the customer payments that
// already show as payments on invoices, so the same money is not listed twice.
std::set<std::string, std::less<>> customer_payment_ids(std::span<const Json> invoice_payments);

// The same over every invoice payment of the business.
StoreResult<std::set<std::string, std::less<>>> customer_payment_allocations(Connection& c,
                                                                             std::string_view business_id);

}  // namespace pos
