#include "core/purchasing/supplier_payments.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "core/books/expense_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/purchasing/posting_jobs.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

bool is_expense_target(const SupplierAllocation& a) { return a.kind == "expense"; }

// Currency codes compared as their trimmed text without case; a blank one is the business's own.
bool same_currency(std::string_view a, std::string_view b, std::string_view base) {
  const std::string_view x = is_blank(a) ? base : trim_ws(a);
  const std::string_view y = is_blank(b) ? base : trim_ws(b);
  return ascii_iequal(x, y);
}

// What the payment is worth in the business currency: per unit of its currency, and the currency.
struct PaymentRate {
  std::string base;
  std::string currency;
  double rate = 1;
};

// A bill's currency and what one unit of it was booked at in the business currency.
struct BillCurrency {
  std::string currency;
  double rate = 1;
};
BillCurrency bill_currency(const Json& bill, std::string_view base) {
  const auto code = json_string(bill, "currency_code");
  BillCurrency out{code && !is_blank(*code) ? std::string(trim_ws(*code)) : std::string(base), 1};
  const auto rate = json_f64(bill, "exchange_rate");
  if (!same_currency(out.currency, base, base) && rate && std::isfinite(*rate) && *rate > 0) out.rate = *rate;
  return out;
}

// The payment's rate: 1 in the business currency; else the one given; else that of the first bill
// in the payment kept in the payment's currency. A payment that names no currency is in the
// business's own, whatever the country of this computer counts in. Read before anything is written.
StoreResult<PaymentRate> supplier_payment_rate(Connection& c, std::string_view business,
                                               const SupplierPaymentInput& input) {
  auto row = get_row(c, "businesses", business);
  if (!row) return std::unexpected(std::move(row.error()));
  PaymentRate out;
  const auto business_currency = *row ? json_string(**row, "currency") : std::nullopt;
  out.base = business_currency && !is_blank(*business_currency) ? std::string(trim_ws(*business_currency))
                                                                 : country_currency();
  out.currency = input.currency ? *input.currency : out.base;
  if (same_currency(out.currency, out.base, out.base)) return out;
  if (input.exchange_rate) {
    if (!std::isfinite(*input.exchange_rate) || !(*input.exchange_rate > 0)) {
      return std::unexpected(store_error("The rate must be more than zero."));
    }
    out.rate = *input.exchange_rate;
    return out;
  }
  for (const auto& a : input.allocations) {
    if (is_expense_target(a)) continue;
    auto bill = get_row(c, "cloud_supplier_bills", a.bill_id);
    if (!bill) return std::unexpected(std::move(bill.error()));
    auto own = own_business_row(std::move(*bill), business);
    if (!own) continue;
    const BillCurrency held = bill_currency(*own, out.base);
    if (same_currency(held.currency, out.currency, out.base) && !same_currency(held.currency, out.base, out.base)) {
      out.rate = held.rate;
      return out;
    }
  }
  return std::unexpected(store_error("Give the rate: what 1 " + std::string(trim_ws(out.currency)) + " is in " +
                                     out.base + "."));
}

// A bill's share of a supplier payment: its figures written first, its payment row after the
// supplier payment's own row.
struct BillShare {
  Json bill;
  Json row;
  BillPosting posting;
};

StoreResult<BillShare> bill_share_on_version(Tx& c, const ChangeContext& ctx, const SupplierPaymentInput& input,
                                             const SupplierAllocation& target, const PaymentRate& paying,
                                             std::string_view payment_id, std::string_view method,
                                             std::string_view date) {
  const std::string business = ctx.business_id.value_or("");
  auto read = get_row(c, "cloud_supplier_bills", target.bill_id);
  if (!read) return std::unexpected(std::move(read.error()));
  auto bill = own_business_row(std::move(*read), business);
  if (!bill) return std::unexpected(missing_payment_bill_error());
  if (json_str(*bill, "supplier_id") != std::optional<std::string_view>(input.supplier_id)) {
    return std::unexpected(store_error("A bill in the payment belongs to another supplier."));
  }
  auto paid_so_far = bill_paid_so_far(c, *bill);
  if (!paid_so_far) return std::unexpected(std::move(paid_so_far.error()));
  const double already_paid = *paid_so_far;
  const double owed = number_or_zero(*bill, "total") - already_paid;
  // The allocation is in the payment's currency; the bill counts in its own.
  const BillCurrency held = bill_currency(*bill, paying.base);
  const bool converted = !same_currency(paying.currency, held.currency, paying.base);
  const double in_bill = converted ? target.amount * paying.rate / held.rate : target.amount;
  if (round_money(in_bill) > round_money(owed) + 0.005) {
    return std::unexpected(store_error("Bill " + json_string(*bill, "bill_number").value_or("") + " owes " +
                                       two_decimals(owed) + " but " + two_decimals(in_bill) +
                                       " was applied to it."));
  }
  const double applied = round_money(std::min(in_bill, owed));
  // What one unit of the bill's currency cost in the business currency in this payment.
  const double rate = converted && applied > 0 ? target.amount * paying.rate / applied : paying.rate;
  const bool rate_differs = std::abs(rate - held.rate) > 1e-9;
  Json row = bill_payment_document({business, target.bill_id, applied, std::string(date), std::string(method),
                                    input.bank_account_id, input.reference, input.user_id});
  row["supplier_payment_id"] = payment_id;
  if (rate_differs) row["exchange_rate"] = finite_or_null(rate);
  row["id"] = new_id();
  if (auto figures = bill_paid_on_version(c, ctx, *bill, applied); !figures) return std::unexpected(figures.error());
  BillPosting posting{json_string(row, "id").value_or(""), applied, std::string(method), std::string(date),
                      already_paid, rate_differs, rate};
  return BillShare{std::move(*bill), std::move(row), std::move(posting)};
}

StoreResult<void> save_bill_share(Tx& c, const ChangeContext& ctx, BillShare share) {
  const std::string bill_id = json_string(share.bill, "id").value_or("");
  auto stored = insert_row(c, ctx, "cloud_supplier_bill_payments", std::move(share.row));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (auto queued = queue_bill_payment_posting(c, ctx.business_id.value_or(""), share.bill, share.posting); !queued) {
    return queued;
  }
  if (auto r = job_falls_with_entry(c, "cloud_supplier_bills", bill_id, "post:" + share.posting.payment_id); !r) {
    return r;
  }
  return bill_payment_status(c, bill_id);
}

}  // namespace

const RecordReader<SupplierAllocation>& SupplierAllocation::json_reader() {
  static const auto reader = RecordReader<SupplierAllocation>("Allocation")
                                 .with_default("kind", &SupplierAllocation::kind, std::string("bill"))
                                 .required("billId", &SupplierAllocation::bill_id)
                                 .alias("id")
                                 .required("amount", &SupplierAllocation::amount);
  return reader;
}

const RecordReader<SupplierPaymentInput>& SupplierPaymentInput::json_reader() {
  static const auto reader = RecordReader<SupplierPaymentInput>("SupplierPaymentInput")
                                 .required("supplierId", &SupplierPaymentInput::supplier_id)
                                 .required("method", &SupplierPaymentInput::method)
                                 .required("allocations", &SupplierPaymentInput::allocations)
                                 .optional("currency", &SupplierPaymentInput::currency)
                                 .optional("reference", &SupplierPaymentInput::reference)
                                 .optional("bankAccountId", &SupplierPaymentInput::bank_account_id)
                                 .optional("paidTo", &SupplierPaymentInput::paid_to)
                                 .optional("exchangeRate", &SupplierPaymentInput::exchange_rate)
                                 .optional("userId", &SupplierPaymentInput::user_id);
  return reader;
}

StoreResult<Json> save_supplier_payment(Tx& c, std::string_view business_id, const SupplierPaymentInput& input) {
  auto read = get_row(c, "cloud_suppliers", input.supplier_id);
  if (!read) return std::unexpected(std::move(read.error()));
  auto supplier = own_business_row(std::move(*read), business_id);
  if (!supplier) return std::unexpected(store_error("That supplier is not here."));
  const std::string business(json_str(*supplier, "business_id").value_or(""));
  if (input.allocations.empty()) return std::unexpected(store_error("A payment has to be applied to something."));

  // "bill", "Bill" and "invoice" all name a bill, so the duplicate test keys on the target kind.
  std::set<std::string, std::less<>> seen;
  double total = 0;
  for (const auto& a : input.allocations) {
    if (!seen.insert(std::string(is_expense_target(a) ? "expense" : "bill") + ":" + a.bill_id).second) {
      return std::unexpected(store_error("The same document appears twice in one payment."));
    }
    if (!(round_money(a.amount) > 0)) {
      return std::unexpected(store_error("Every allocation needs an amount above nothing."));
    }
    total += round_money(a.amount);
  }
  total = round_money(total);
  auto paying = supplier_payment_rate(c, business, input);
  if (!paying) return std::unexpected(std::move(paying.error()));
  const std::string method = payment_method_name(input.method);
  const ChangeContext ctx = make_change_context(input.user_id, business);
  const std::string paid_at = now_text();
  const std::string date = today_in_business_zone(c, business);

  Json row = Json::object();
  row["business_id"] = business;
  row["supplier_id"] = input.supplier_id;
  row["payment_method"] = method;
  row["currency"] = paying->currency;
  row["amount"] = finite_or_null(total);
  row["base_currency_amount"] = finite_or_null(round_money(total * paying->rate));
  row["bank_account_id"] = text_or_null(input.bank_account_id);
  row["reference"] = text_or_null(input.reference);
  row["paid_to"] = text_or_null(input.paid_to);
  row["paid_at"] = paid_at;
  row["created_by"] = text_or_null(input.user_id);
  const std::string payment_id = new_id();
  row["id"] = payment_id;
  // The expenses' figures are written from this till's copies on their versions, ahead of the
  // payment's own row: an expense another till paid or changed first refuses its figures, and the
  // whole payment queued after them is undone, never landing without its share of the expense.
  // So are the bills' figures: a bill edited or paid on another till first refuses them.
  std::vector<ExpenseShare> expenses;
  std::vector<BillShare> bills;
  for (const auto& a : input.allocations) {
    if (is_expense_target(a)) {
      // An expense is kept in the business currency.
      auto share = expense_share_on_version(c, ctx, a.bill_id, a.amount * paying->rate, method, date,
                                            input.bank_account_id, input.reference, payment_id);
      if (!share) return std::unexpected(std::move(share.error()));
      expenses.push_back(std::move(*share));
    } else {
      auto share = bill_share_on_version(c, ctx, input, a, *paying, payment_id, method, date);
      if (!share) return std::unexpected(std::move(share.error()));
      bills.push_back(std::move(*share));
    }
  }
  const auto name = json_string(*supplier, "name");
  auto stored = insert_row(c, ctx, "cloud_supplier_payments", std::move(row), "Payment to " + name.value_or("supplier"));
  if (!stored) return stored;

  auto expense = expenses.begin();
  auto bill = bills.begin();
  for (const auto& a : input.allocations) {
    auto applied = is_expense_target(a) ? save_expense_share(c, ctx, *expense++) : save_bill_share(c, ctx, std::move(*bill++));
    if (!applied) return std::unexpected(std::move(applied.error()));
  }
  return stored;
}

}  // namespace pos
