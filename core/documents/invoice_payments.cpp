/*
 * Records a payment against an invoice and answers related questions about payment rows. Recording
 * runs in a fixed order: checks on the invoice, conversion of the amount, the balance limit, the
 * books lock, then the invoice update, the payment row and an optional receipt job. Amounts are
 * converted through the base currency, a rate being the base units that one unit of a currency is
 * worth. The two conversion functions apply that same meaning of a rate to rows already stored,
 * falling back when a row lacks its currency or rate. The writes share the caller's transaction,
 * so an error returned halfway must end in a rollback.
 */
#include "core/documents/invoice_payments.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/documents/document_rows.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/documents/invoice_rows.hpp"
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
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// The business's own currency for payments: its row's non-empty `currency`, else the country's.
StoreResult<std::string> payment_base_currency(Connection& c, std::string_view business_id) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  if (*business) {
    if (auto currency = json_str(**business, "currency"); currency && !currency->empty()) return std::string(*currency);
  }
  return default_currency();
}

// An absent, zero, negative or NaN value gives the fallback, which keeps the invoice rate usable
// as a divisor.
double positive_or(std::optional<double> value, double fallback) { return value && *value > 0 ? *value : fallback; }

}  // namespace

const RecordReader<PaymentInput>& PaymentInput::json_reader() {
  using P = PaymentInput;
  // Built once, on the first call, and shared afterwards. The entries stand in the order of the
  // array form described at the struct, so a new field has to keep the two in step.
  static const auto reader = RecordReader<P>("PaymentInput")
                                 .required("amount", &P::amount)
                                 .required("invoiceId", &P::invoice_id)
                                 .required("method", &P::method)
                                 .optional("emailReceipt", &P::email_receipt)
                                 .optional("notes", &P::notes)
                                 .optional("bankAccountId", &P::bank_account_id)
                                 .optional("currency", &P::currency)
                                 .optional("reference", &P::reference)
                                 .optional("exchangeRate", &P::exchange_rate)
                                 .optional("paidAt", &P::paid_at)
                                 .optional("userId", &P::user_id);
  return reader;
}

StoreResult<Json> record_invoice_payment(Tx& c, std::string_view business_id, const PaymentInput& input) {
  // Written as a negated comparison so that NaN is refused along with zero and negative amounts.
  if (!(input.amount > 0)) return std::unexpected(store_error("The amount must be more than zero."));
  auto found = business_document(c, business_id, input.invoice_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(store_error("That invoice is not here."));
  const Json& invoice = **found;
  if (is_quotation(invoice)) {
    return std::unexpected(store_error("A quote takes no payments. Convert it to an invoice first."));
  }
  // A row without a status text is treated as "sent" and so accepts payments, in line with
  // is_issued_invoice, which counts such a row as issued.
  const std::string status = json_string(invoice, "status").value_or("sent");
  if (status == "draft" || status == "cancelled") {
    return std::unexpected(store_error("A " + status + " invoice takes no payments."));
  }

  const double total = json_f64(invoice, "total").value_or(0);
  auto paid_so_far = invoice_paid_so_far(c, invoice);
  if (!paid_so_far) return std::unexpected(std::move(paid_so_far.error()));
  const double paid_before = *paid_so_far;
  const std::string invoice_business = json_string(invoice, "business_id").value_or("");
  const std::string number = json_string(invoice, "invoice_number").value_or("");
  const std::string invoice_currency = json_string(invoice, "currency").value_or(default_currency());
  // A missing or unusable rate becomes 1, which treats the invoice's currency as equal in value to
  // the base currency.
  const double invoice_rate = positive_or(json_f64(invoice, "exchange_rate"), 1);
  auto base = payment_base_currency(c, invoice_business);
  if (!base) return std::unexpected(std::move(base.error()));
  // A currency of white space alone trims to empty and then falls back to the invoice's, just like
  // an absent one.
  std::string currency = input.currency ? std::string(trim_ws(*input.currency)) : std::string();
  if (currency.empty()) currency = invoice_currency;

  // The rate stays 1 for a payment in the base currency. In the invoice's currency it is the
  // invoice's own rate, so the later division gives the entered amount back. A rate in the input
  // is ignored in both cases.
  double rate = 1;
  if (currency == invoice_currency) {
    rate = invoice_rate;
  } else if (currency != *base) {
    if (!input.exchange_rate || !std::isfinite(*input.exchange_rate) || !(*input.exchange_rate > 0)) {
      return std::unexpected(store_error("Give the rate: what 1 " + currency + " is in " + *base + "."));
    }
    rate = *input.exchange_rate;
  }
  // With an invoice rate of 1.2, a payment of 80 in a third currency at 1.5 is 120 in the base
  // currency and 100 on the invoice. The row keeps the entered 80 and the base 120; only the
  // invoice's figures use the 100.
  const double base_amount = input.amount * rate;
  const double in_invoice = base_amount / invoice_rate;
  // An invoice already paid beyond its total has a balance of 0, not a negative one, so the limit
  // below still allows no more than the rounding margin.
  const double balance = std::max(total - paid_before, 0.0);
  // The margin absorbs rounding in the conversion: on a balance of 100, a converted 100.005 passes
  // and 100.02 is refused.
  if (in_invoice > balance + 0.01) {
    return std::unexpected(store_error("That is more than the balance. The most it can take is " + invoice_currency +
                                       " " + money_text(balance) + "."));
  }

  const ChangeContext ctx =
      make_change_context(input.user_id, invoice_business.empty() ? std::nullopt : std::optional(invoice_business));
  const std::string paid_at = input.paid_at.value_or(now_text());
  // The lock is tested against the payment's date, not the invoice's, and before anything is
  // written.
  if (auto open = check_books_lock(c, invoice_business, paid_at, kLockHintNewDate); !open) {
    return std::unexpected(open.error());
  }
  const std::string invoice_id = json_string(invoice, "id").value_or(input.invoice_id);
  // Taken now, the money is in this till's drawer (or its bank) if a session is open; a payment
  // dated otherwise records money taken elsewhere.
  Json session(nullptr);
  if (!input.paid_at) {
    auto stamp = open_session_stamp(c, invoice_business);
    if (!stamp) return std::unexpected(stamp.error());
    session = std::move(*stamp);
  }
  const std::string payment_id = new_id();
  Json payment = {{"id", payment_id},
                  {"business_id", invoice_business},
                  {"invoice_id", invoice_id},
                  {"amount", finite_or_null(input.amount)},
                  {"base_currency_amount", finite_or_null(base_amount)},
                  {"currency", currency},
                  {"exchange_rate", finite_or_null(rate)},
                  {"payment_method", input.method},
                  {"reference", text_or_null(input.reference)},
                  {"bank_account_id", text_or_null(input.bank_account_id)},
                  {"notes", text_or_null(input.notes)},
                  {"paid_at", paid_at},
                  {"created_by", text_or_null(input.user_id)},
                  {"register_session_id", std::move(session)}};

  // The invoice's write is queued before the payment row: an invoice cancelled on another till
  // first refuses it, and the payment row is undone with it, never left on a cancelled invoice.
  Json listed = invoice;
  // Appending needs an array, so a missing or differently typed `payments` is replaced by an empty
  // one. This happens on a copy; `invoice` keeps its stored content for the reads further down.
  if (!listed.contains("payments") || !listed["payments"].is_array()) listed["payments"] = Json::array();
  listed["payments"].push_back(Json{{"id", payment_id},
                                    {"method", input.method},
                                    {"amount", finite_or_null(input.amount)},
                                    {"currency", currency},
                                    {"exchange_rate", finite_or_null(rate)},
                                    {"base_currency_amount", finite_or_null(base_amount)},
                                    {"bank_account_id", text_or_null(input.bank_account_id)},
                                    {"reference", text_or_null(input.reference)},
                                    {"date", paid_at},
                                    {"recordedFrom", "invoice"}});
  // The new payment row is passed in separately because it is not inserted until after the invoice
  // update.
  auto payments = invoice_payments_list(c, listed, &payment);
  if (!payments) return std::unexpected(std::move(payments.error()));
  const double paid_now = paid_before + in_invoice;
  // For a total of 100 with 60 paid before, a payment of 39.995 leaves 0.005 and gives "paid",
  // while 30 leaves 10 and gives "partial".
  const double balance_now = std::max(total - paid_now, 0.0);
  const std::string state = balance_now <= 0.01 ? "paid" : "partial";
  auto written = update_row(c, ctx, "cloud_invoices", invoice_id,
                            Json{{"amount_paid", finite_or_null(paid_now)},
                                 {"balance_due", finite_or_null(balance_now)},
                                 {"payments", std::move(*payments)},
                                 {"payment_status", state},
                                 {"status", state}},
                            "Invoice " + number);
  if (!written) return written;
  if (auto r = push_unless(c, "cloud_invoices", invoice_id, "status", "cancelled", kInvoiceCancelledElsewhere); !r) {
    return std::unexpected(r.error());
  }
  // The row is moved away here, so this has to stay behind the list building above, which still
  // reads it.
  if (auto stored = insert_row(c, ctx, "cloud_invoice_payments", std::move(payment), "Payment on " + number); !stored) {
    return stored;
  }

  if (input.email_receipt.value_or(false)) {
    const std::string email = json_string(invoice, "customer_email").value_or("");
    // Both writes are already done at this point, so this refusal undoes the payment only through
    // the caller's rollback.
    if (email.empty()) return std::unexpected(store_error("The invoice has no customer email to send the receipt to."));
    // The job's last argument, built from the payment's id, is repeated in the call below that
    // ties the job to the invoice's entry; the two texts must stay identical.
    auto queued = enqueue_job(c, invoice_business, "email_payment_receipt",
                              Json{{"invoiceId", invoice_id}, {"businessId", invoice_business}, {"paymentId", payment_id}},
                              {{"cloud_invoices", invoice_id}, {"cloud_invoice_payments", payment_id}},
                              "Email receipt for " + number + " to " + email, "receipt:" + payment_id);
    if (!queued) return std::unexpected(std::move(queued.error()));
    // No receipt for a payment undone because the invoice was cancelled on another till first.
    if (auto r = job_falls_with_entry(c, "cloud_invoices", invoice_id, "receipt:" + payment_id); !r) {
      return std::unexpected(r.error());
    }
  }
  // The result is the invoice from the update, not the payment row.
  return written;
}

double amount_in_invoice_currency(const Json& payment, std::string_view invoice_currency,
                                  std::string_view base_currency, double invoice_rate) {
  const double amount = json_f64(payment, "amount").value_or(0);
  const double divisor = invoice_rate > 0 ? invoice_rate : 1;
  std::string currency(trim_ws(json_str(payment, "currency").value_or("")));
  if (currency.empty()) currency = invoice_currency;
  // Tested before the base currency: when the invoice is itself in the base currency, the amount
  // comes back undivided whatever rate the invoice carries.
  if (ascii_iequal(currency, invoice_currency)) return amount;
  if (ascii_iequal(currency, base_currency)) return amount / divisor;
  const auto rate = json_f64(payment, "exchange_rate");
  // At an invoice rate of 1.2, a payment of 80 with its own rate of 1.5 gives 100. Without a
  // usable rate of its own, the amount is taken as if it were in the base currency and only
  // divided.
  return rate && *rate > 0 ? amount * *rate / divisor : amount / divisor;
}

double base_currency_amount(const Json& payment, const Json* document, std::string_view base_currency) {
  const double amount = json_f64(payment, "amount").value_or(0);
  std::string_view currency = base_currency;
  // A payment without a currency of its own takes the document's; with no document, or none with a
  // currency text, it counts as base currency and is returned unconverted.
  if (auto own = json_str(payment, "currency"); own && !is_blank(*own)) {
    currency = *own;
  } else if (document) {
    if (auto doc_currency = json_str(*document, "currency")) currency = *doc_currency;
  }
  if (ascii_iequal(currency, base_currency)) return amount;
  // The payment's own rate comes first because it belongs to this payment: 50 at 1.2 gives 60,
  // even when the document's rate is 1.1. The document's rate would give 55 and is used only when
  // the payment has none above zero.
  if (auto rate = json_f64(payment, "exchange_rate"); rate && *rate > 0) return amount * *rate;
  if (document) {
    if (auto rate = json_f64(*document, "exchange_rate"); rate && *rate > 0) return amount * *rate;
  }
  if (auto stored = json_f64(payment, "base_currency_amount"); stored && *stored > 0) return *stored;
  // With no rate and no stored base amount, the amount is returned unconverted.
  return amount;
}

StoreResult<bool> invoice_removable(Connection& c, const Json& invoice) {
  const auto status = json_str(invoice, "status");
  if (status == "draft") return true;
  // An invoice without a status text also ends here and is not removable.
  if (status != "cancelled") return false;
  auto payments = select_rows(c, "cloud_invoice_payments", "json_extract(data, '$.invoice_id') = ?1",
                              {json_string(invoice, "id").value_or("")},
                              "coalesce(json_extract(data, '$.paid_at'), '')", kEveryRow, 0);
  if (!payments) return std::unexpected(std::move(payments.error()));
  // One payment row is enough to block removal, whatever its amount.
  if (!payments->empty()) return false;
  // The invoice's own paid figure is checked as well, so money noted there without a payment row
  // still blocks removal. A missing figure counts as 0.
  return !(json_f64(invoice, "amount_paid").value_or(0) > 0);
}

}  // namespace pos
