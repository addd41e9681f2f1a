/*
 * One payment is split over several invoices in two passes: the first reads and checks every
 * allocation into a plan without writing, the second turns the plan into rows. Each planned entry
 * carries its amount in three currencies' terms: as paid, as applied to the invoice, and as worth
 * in the business currency. The second pass updates the invoices first, then inserts the customer
 * payment, then the invoice payments and any receipt jobs. The plan and the list of payment rows
 * share one index, so their order must stay the same. An error at any point is returned at once
 * and relies on the caller to roll the transaction back.
 */
#include "core/documents/customer_payments.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "core/documents/document_rows.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/documents/payment_moves.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/jobs.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Six decimals, halves away from zero: the precision of an amount converted into another currency.
double round_six(double value) { return std::round(value * 1e6) / 1e6; }

// Blank text becomes none, so callers can fall back with value_or instead of storing spaces.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(trim_ws(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// A failed read is an error, but a missing business row or an empty currency falls back to the
// default currency.
StoreResult<std::string> payment_business_currency(Connection& c, std::string_view business_id) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());
  if (*business) {
    if (auto currency = json_str(**business, "currency"); currency && !currency->empty()) return std::string(*currency);
  }
  return default_currency();
}

// One allocation as the checks worked it out, kept for the writes.
struct Planned {
  // The invoice as read during the checks; its payment list and customer email are taken from here
  // again when writing.
  Json invoice;
  std::string invoice_id;
  std::string number;  // empty when the invoice has none
  std::string currency;
  double rate = 1;  // the invoice's rate (1 in the business currency), as stored on the payment
  // The share of the payment in the payment's own currency, rounded.
  double alloc = 0;
  double applied = 0;  // in the invoice's currency
  // What the share is worth in the business currency; these add up to the customer payment's base
  // amount.
  double base = 0;
  // Owed before this payment, in the invoice's currency.
  double balance = 0;
  double paid_before = 0;  // in the invoice's currency, before this payment
  bool settles = false;
};

}  // namespace

// Built once, on the first call, and shared afterwards. The order of the fields is also the order
// of the array form, so moving or inserting one changes which value an array input puts where.
const RecordReader<CustomerPaymentInput>& CustomerPaymentInput::json_reader() {
  static const auto reader = RecordReader<CustomerPaymentInput>("CustomerPaymentInput")
                                 .required("customerId", &CustomerPaymentInput::customer_id)
                                 .required("amount", &CustomerPaymentInput::amount)
                                 .optional("currency", &CustomerPaymentInput::currency)
                                 .required("method", &CustomerPaymentInput::method)
                                 .optional("reference", &CustomerPaymentInput::reference)
                                 .optional("bankAccountId", &CustomerPaymentInput::bank_account_id)
                                 .required("allocations", &CustomerPaymentInput::allocations)
                                 .with_default("emailReceipts", &CustomerPaymentInput::email_receipts, false)
                                 .optional("userId", &CustomerPaymentInput::user_id);
  return reader;
}

// A stored balance wins even when it is 0: with balance_due 0 and total 100 the result is 0. Only
// without a numeric balance is it worked out, so total 100 and amount_paid 30 give 70.
double invoice_balance_due(const Json& invoice) {
  const auto stored = json_f64(invoice, "balance_due");
  const double owed =
      stored ? *stored : json_f64(invoice, "total").value_or(0) - json_f64(invoice, "amount_paid").value_or(0);
  return owed > 0 ? owed : 0;
}

StoreResult<RecordedCustomerPayment> record_customer_payment(Tx& c, std::string_view business_id,
                                                             const CustomerPaymentInput& input) {
  const double amount = round_money(input.amount);
  // Checked after rounding, so an amount that rounds to nothing is refused, and written as a
  // negation so that NaN is refused too.
  if (!(amount > 0)) return std::unexpected(store_error("The amount must be more than zero."));
  if (input.allocations.empty()) {
    return std::unexpected(store_error("Choose at least one bill to apply the payment to."));
  }
  auto customer = get_row(c, "cloud_customers", input.customer_id);
  if (!customer) return std::unexpected(customer.error());
  // Another business's customer is as absent as a missing one.
  if (!*customer || json_str(**customer, "business_id") != business_id) {
    return std::unexpected(store_error("That customer is not here."));
  }
  auto base_currency = payment_business_currency(c, business_id);
  if (!base_currency) return std::unexpected(base_currency.error());
  // A blank currency means the business currency, and the comparisons with an invoice's currency
  // below are exact, including case.
  const std::string pay_currency = non_blank_trimmed(input.currency).value_or(*base_currency);

  std::set<std::string, std::less<>> seen;
  double sum = 0;
  for (const auto& a : input.allocations) {
    // Each balance is read before anything is written, so the same invoice listed twice would be
    // measured both times against the full balance and could be over-paid.
    if (!seen.insert(a.invoice_id).second) return std::unexpected(store_error("A bill appears twice in the payment."));
    // Each share is rounded before it is added, the same way as in the plan, so the total checked
    // is the total that gets applied.
    sum += round_money(a.amount);
  }
  // Half a cent of slack absorbs binary fractions: 0.1 + 0.2 against 0.3 passes, while 99.99
  // against 100 is refused. The negated form also refuses a NaN sum.
  if (!(std::fabs(sum - amount) <= 0.005)) {
    return std::unexpected(store_error("The amounts applied (" + money_text(sum) + ") do not add up to the payment (" +
                                       money_text(amount) + ")."));
  }

  std::vector<Planned> plan;
  plan.reserve(input.allocations.size());
  for (const auto& a : input.allocations) {
    Planned p;
    p.alloc = round_money(a.amount);
    if (!(p.alloc > 0)) return std::unexpected(store_error("Every bill in the payment needs an amount above zero."));
    auto row = get_row(c, kInvoicesTable, a.invoice_id);
    if (!row) return std::unexpected(row.error());
    auto invoice = customer_bill_row(std::move(*row), business_id, input.customer_id);
    // The row must be a bill of this business and this customer; otherwise the same error is given
    // whatever the reason.
    if (!invoice) return std::unexpected(foreign_bill_error());
    p.invoice = std::move(*invoice);
    p.invoice_id = a.invoice_id;
    p.number = std::string(json_str(p.invoice, "invoice_number").value_or(""));
    // Used only in refusals, where an invoice without a number still needs a name.
    const std::string label = p.number.empty() ? std::string("Invoice") : p.number;

    // A missing type counts as an invoice, and a missing status below counts as "sent", so sparse
    // rows can still be paid.
    if (is_quotation(p.invoice) || json_str(p.invoice, "type").value_or("invoice") != "invoice") {
      return std::unexpected(store_error(label + " is not an invoice."));
    }
    const std::string status(json_str(p.invoice, "status").value_or("sent"));
    if (status == "void" || status == "paid" || status == "cancelled" || status == "converted" || status == "draft") {
      return std::unexpected(store_error(label + " cannot take a payment (it is " + status + ")."));
    }
    if (json_str(p.invoice, "inventory_status") == "reserved") {
      return std::unexpected(store_error(label + " has stock reserved; take its payment on the invoice so it is fulfilled."));
    }
    p.currency = non_blank_trimmed(json_string(p.invoice, "currency")).value_or(*base_currency);
    // An invoice in the business currency converts at 1, whatever rate it carries.
    const auto stored_rate = json_f64(p.invoice, "exchange_rate");
    // The rate is business currency per unit of invoice currency. One that is missing, zero,
    // negative or not finite becomes 1, which keeps the division further down from dividing by
    // zero.
    p.rate = p.currency != *base_currency && stored_rate && std::isfinite(*stored_rate) && *stored_rate > 0
                 ? *stored_rate
                 : 1.0;

    // What the row says is owed, and never more than its payment rows leave.
    auto paid_so_far = invoice_paid_so_far(c, p.invoice);
    if (!paid_so_far) return std::unexpected(std::move(paid_so_far.error()));
    p.paid_before = *paid_so_far;
    // The lower of two views of the debt is taken. With balance_due 80, total 100 and 30 already
    // paid, the payment rows leave 70, so 70 is the most that can be applied.
    p.balance = std::min(invoice_balance_due(p.invoice),
                         std::max(json_f64(p.invoice, "total").value_or(0) - p.paid_before, 0.0));
    if (p.balance <= 0.005) return std::unexpected(store_error(label + " has nothing left to pay."));
    double due = p.balance;
    if (pay_currency != p.currency) {
      // Conversion goes one way only: money in the business currency can pay a foreign invoice
      // through that invoice's rate. A foreign payment must match the invoice's currency exactly.
      if (pay_currency != *base_currency) {
        return std::unexpected(store_error("A " + pay_currency + " payment cannot be applied to " + label + " in " +
                                           p.currency + "."));
      }
      // Example: 33.33 owed at rate 20 is 666.60 in the business currency.
      due = p.balance * p.rate;
    }
    due = round_money(due);
    // More than 0.005 above the debt is refused, so with 666.60 due an allocation of 666.61 does
    // not pass.
    if (due + 0.005 < p.alloc) {
      return std::unexpected(store_error(label + " owes " + pay_currency + " " + money_text(due) + ", less than the " +
                                         money_text(p.alloc) + " applied to it."));
    }
    // A share that covers the debt takes the exact balance instead of dividing back, so no
    // rounding remainder stays on the invoice. A smaller share is converted: 500 at rate 20
    // applies 25, and 100 at rate 15 applies 6.666667.
    if (p.alloc >= due - 0.005) {
      p.applied = p.balance;
    } else {
      p.applied = pay_currency == p.currency ? p.alloc : round_six(p.alloc / p.rate);
    }
    // Settled in the invoice's own currency: what stays owed is then 0.005 or less, which no later
    // payment could take ("nothing left to pay"), so the invoice is paid and its balance 0.
    p.settles = p.balance - p.applied <= 0.005;
    // A payment in the business currency is already its own worth; otherwise it is in the
    // invoice's currency, and 25 at rate 20 is worth 500.
    p.base = pay_currency == *base_currency ? p.alloc : round_money(p.alloc * p.rate);
    plan.push_back(std::move(p));
  }

  // Every check passed: the writes.
  const ChangeContext ctx = make_change_context(input.user_id, std::string(business_id));
  // Taken once, so the customer payment and all its shares carry the same time.
  const std::string now = now_text();
  const std::optional<std::string> reference = non_blank_trimmed(input.reference);
  double base_total = 0;
  for (const auto& p : plan) base_total += p.base;

  // The same session value goes on the customer payment and on each invoice payment.
  auto session = open_session_stamp(c, business_id);
  if (!session) return std::unexpected(session.error());
  RecordedCustomerPayment out;
  out.customer_payment_id = new_id();
  Json payment = {{"id", out.customer_payment_id},
                  {"business_id", std::string(business_id)},
                  {"customer_id", input.customer_id},
                  {"payment_method", input.method},
                  {"currency", pay_currency},
                  {"amount", amount},
                  {"base_currency_amount", round_money(base_total)},
                  {"bank_account_id", text_or_null(input.bank_account_id)},
                  {"reference", text_or_null(reference)},
                  {"received_at", now},
                  {"created_by", text_or_null(input.user_id)},
                  {"register_session_id", *session}};

  const std::string whole = pay_currency + " " + money_text(amount);
  std::vector<Json> shares;
  shares.reserve(plan.size());
  // Builds the invoice payment rows in plan order but does not store them yet. Their ids are
  // needed first, because the invoice updates name them.
  for (const auto& p : plan) {
    // When the currencies differ, the row's amount is in the invoice's currency, so the note keeps
    // the sum that was really handed over.
    const std::string notes = pay_currency == p.currency
                                  ? "Part of one payment of " + whole
                                  : "Received " + pay_currency + " " + money_text(p.alloc) +
                                        " towards this invoice, part of one payment of " + whole;
    shares.push_back({{"id", new_id()},
                      {"business_id", std::string(business_id)},
                      {"invoice_id", p.invoice_id},
                      {"payment_method", input.method},
                      {"bank_account_id", text_or_null(input.bank_account_id)},
                      {"amount", p.applied},
                      {"currency", p.currency},
                      {"exchange_rate", p.rate},
                      {"base_currency_amount", p.base},
                      {"reference", text_or_null(reference)},
                      {"notes", notes},
                      {"paid_at", now},
                      {"created_by", text_or_null(input.user_id)},
                      {"customer_payment_id", out.customer_payment_id},
                      {"register_session_id", *session}});
  }

  // The invoices' writes are queued before the payment rows: one cancelled on another till first
  // refuses its write, and the whole payment is undone with it, never left on a cancelled invoice.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& p = plan[i];
    const std::string payment_id = shares[i]["id"].get<std::string>();
    const std::string new_status = p.settles ? "paid" : "partial";
    // Works on a copy: the planned invoice stays as it was read, and a missing or malformed
    // payment list is replaced by an empty one before the new entry is added.
    Json listed = p.invoice;
    if (!listed.contains("payments") || !listed["payments"].is_array()) listed["payments"] = Json::array();
    listed["payments"].push_back({{"id", payment_id},
                                  {"method", input.method},
                                  {"amount", p.applied},
                                  {"currency", p.currency},
                                  {"exchange_rate", p.rate},
                                  {"base_currency_amount", p.base},
                                  {"bank_account_id", text_or_null(input.bank_account_id)},
                                  {"reference", text_or_null(reference)},
                                  {"date", now},
                                  {"recordedFrom", "customer"},
                                  {"customer_payment_id", out.customer_payment_id}});
    // The share is handed over because its row is not in the store until the later loop.
    auto entries = invoice_payments_list(c, listed, &shares[i]);
    if (!entries) return std::unexpected(entries.error());
    const double left = p.balance - p.applied;
    // Paid and owed move together: 30 paid before and 25 applied to a balance of 70 give 55 paid
    // and 45 due. A settled invoice gets exactly 0, dropping any remainder within the 0.005
    // margin.
    Json patch = {{"amount_paid", p.paid_before + p.applied},
                  {"balance_due", p.settles ? 0.0 : (left > 0 ? left : 0.0)},
                  {"payments", std::move(*entries)},
                  {"payment_status", new_status},
                  {"status", new_status}};
    if (auto r = update_row(c, ctx, kInvoicesTable, p.invoice_id, std::move(patch), "Invoice " + p.number); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = push_unless(c, kInvoicesTable, p.invoice_id, "status", "cancelled", kInvoiceCancelledElsewhere); !r) {
      return std::unexpected(r.error());
    }
  }

  const auto name = json_str(**customer, "name");
  const std::string payer = name ? std::string(*name) : std::string("customer");
  if (auto r = insert_row(c, ctx, "cloud_customer_payments", std::move(payment), "Payment from " + payer); !r) {
    return std::unexpected(r.error());
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& p = plan[i];
    // Copied before the row is moved into the insert, since the receipt job and the result still
    // need it.
    const std::string payment_id = shares[i]["id"].get<std::string>();
    if (auto stored = insert_row(c, ctx, "cloud_invoice_payments", std::move(shares[i]), "Payment on " + p.number);
        !stored) {
      return std::unexpected(stored.error());
    }
    const auto email = json_str(p.invoice, "customer_email");
    // A receipt needs all three: the caller asked for it, the invoice allows payment
    // notifications, and it has an email address.
    if (input.email_receipts && json_bool(p.invoice, "send_payment_notification") && email && !email->empty()) {
      const Json job = {{"invoiceId", p.invoice_id}, {"businessId", std::string(business_id)}, {"paymentId", payment_id}};
      // The job names both the invoice and the payment row. Its "receipt:" key holds the new
      // payment id, and the call below must use the same key to find this job.
      auto queued = enqueue_job(c, business_id, "email_payment_receipt", job,
                                {{std::string(kInvoicesTable), p.invoice_id}, {"cloud_invoice_payments", payment_id}},
                                "Email receipt for " + p.number + " to " + std::string(*email), "receipt:" + payment_id);
      if (!queued) return std::unexpected(queued.error());
      // No receipt for a payment undone because an invoice was cancelled on another till first.
      if (auto r = job_falls_with_entry(c, kInvoicesTable, p.invoice_id, "receipt:" + payment_id); !r) {
        return std::unexpected(r.error());
      }
    }
    out.payments.push_back({p.invoice_id, p.number, payment_id, p.settles ? "paid" : "partial"});
  }
  return out;
}

std::set<std::string, std::less<>> customer_payment_ids(std::span<const Json> invoice_payments) {
  std::set<std::string, std::less<>> ids;
  for (const auto& payment : invoice_payments) {
    // Payments without the field, or with a value that is not text, are skipped; several shares of
    // one customer payment give a single id.
    if (auto id = json_string(payment, "customer_payment_id")) ids.insert(std::move(*id));
  }
  return ids;
}

StoreResult<std::set<std::string, std::less<>>> customer_payment_allocations(Connection& c,
                                                                             std::string_view business_id) {
  // The query drops rows without a customer payment, so only shares are loaded; the function above
  // then removes the duplicates.
  auto rows = select_rows(c, "cloud_invoice_payments",
                          "business_id = ?1 AND json_extract(data, '$.customer_payment_id') IS NOT NULL",
                          {std::string(business_id)}, "id", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return customer_payment_ids(*rows);
}

}  // namespace pos
