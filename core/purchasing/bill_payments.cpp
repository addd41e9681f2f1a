/*
 * Pays supplier bills and takes payments back, keeping each bill's paid figures in step with its
 * payment rows. Paying checks the amount, the books lock and the extras, then writes the bill's
 * new figures, stores the payment row, queues the ledger posting and works the figures out again
 * from the rows. Taking back goes the same way with the amount negative and the row deleted. The
 * figures are written before the row changes, because they are the stored sum plus the coming
 * change and carry the condition on the bill's version. Later steps can still fail, so both need
 * the caller's transaction.
 */
#include "core/purchasing/bill_payments.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/books/business_zone.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/posting_jobs.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {

// The reader is built once, on the first call, and the same one is handed out by reference
// afterwards.
const RecordReader<BillPaymentInput>& BillPaymentInput::json_reader() {
  static const auto reader = RecordReader<BillPaymentInput>("BillPaymentInput")
                                 .required("billId", &BillPaymentInput::bill_id)
                                 .required("amount", &BillPaymentInput::amount)
                                 .required("method", &BillPaymentInput::method)
                                 .optional("reference", &BillPaymentInput::reference)
                                 .optional("bankAccountId", &BillPaymentInput::bank_account_id)
                                 .optional("paymentDate", &BillPaymentInput::payment_date)
                                 .optional("notes", &BillPaymentInput::notes)
                                 .optional("userId", &BillPaymentInput::user_id)
                                 .optional("exchangeRate", &BillPaymentInput::exchange_rate)
                                 .optional("bankCharges", &BillPaymentInput::bank_charges)
                                 .optional("stage", &BillPaymentInput::stage);
  return reader;
}

// Folds the methods a page may send into four names: "bank_transfer" and "mobile_wallet" become
// "transfer". The comparison is exact, so "Cash" and an empty text both become "other".
std::string payment_method_name(std::string_view method) {
  if (method == "cash" || method == "card" || method == "transfer") return std::string(method);
  if (method == "bank_transfer" || method == "mobile_wallet") return "transfer";
  return "other";
}

StoreResult<BillPaymentExtras> bill_payment_extras(const Json& bill, const BillPaymentInput& input) {
  BillPaymentExtras out;
  const auto stored_rate = json_f64(bill, "exchange_rate");
  // A bill with no rate, or with one of zero or less, counts as rate 1, so a payment rate of 1 on
  // it is no difference.
  const double bill_rate = stored_rate && *stored_rate > 0 ? *stored_rate : 1.0;
  if (input.exchange_rate) {
    const double rate = *input.exchange_rate;
    if (!std::isfinite(rate) || rate <= 0) return std::unexpected(store_error("The rate must be more than zero."));
    // The small tolerance keeps rounding in the stored rate from passing as a difference. A bill
    // at 15.42 paid at 15.40 differs; one paid at 15.42 does not.
    out.rate_differs = std::abs(rate - bill_rate) > 1e-9;
    out.rate = rate;
  }
  // Negative charges are taken as none rather than refused.
  out.bank_charges = input.bank_charges ? round_money(std::max(*input.bank_charges, 0.0)) : 0.0;
  if (input.stage) {
    const auto stage = trim_ws(*input.stage);
    if (stage == "deposit" || stage == "balance" || stage == "other") {
      // A blank stage falls through both branches and leaves `out.stage` as it was; only other
      // words are refused.
      out.stage = std::string(stage);
    } else if (!stage.empty()) {
      return std::unexpected(store_error("A payment is a deposit, the balance, or another payment."));
    }
  }
  return out;
}

// The bill's id lies inside the row's JSON, so it is matched with `json_extract`, while the
// business has a column of its own. The rows come in order of id and without a limit, since a sum
// over part of them would understate what is paid.
StoreResult<std::vector<Json>> bill_payment_rows(Connection& c, std::string_view business_id, std::string_view bill_id) {
  return select_rows(c, "cloud_supplier_bill_payments", "business_id = ?1 AND json_extract(data, '$.bill_id') = ?2",
                     {std::string(business_id), std::string(bill_id)}, "id", kEveryRow, 0);
}

// Builds the fields taken from `base` only. `pay_bill_row` adds notes, rate, bank charges and
// stage to the result before storing it.
Json bill_payment_document(const BillPaymentBase& base) {
  Json row = Json::object();
  row["business_id"] = base.business_id;
  row["bill_id"] = base.bill_id;
  row["amount"] = finite_or_null(base.amount);
  row["payment_date"] = base.payment_date;
  row["payment_method"] = base.method;
  row["bank_account_id"] = text_or_null(base.bank_account_id);
  row["reference"] = text_or_null(base.reference);
  row["created_by"] = text_or_null(base.created_by);
  return row;
}

namespace {

StoreResult<double> bill_payments_sum(Connection& c, const Json& bill) {
  auto payments = bill_payment_rows(c, json_str(bill, "business_id").value_or(""), json_str(bill, "id").value_or(""));
  if (!payments) return std::unexpected(std::move(payments.error()));
  double paid = 0;
  // A payment without a numeric amount adds nothing. Rounding once after the loop removes the
  // small binary errors that adding decimals leaves, as when 0.1 and 0.2 make slightly more than
  // 0.3.
  for (const auto& p : *payments) paid += number_or_zero(p, "amount");
  return round_money(paid);
}

}  // namespace

StoreResult<Json> bill_paid_figures(Connection& c, const Json& bill) {
  auto paid = bill_payments_sum(c, bill);
  if (!paid) return std::unexpected(std::move(paid.error()));
  const double total = number_or_zero(bill, "total");
  // Nothing paid is tested first, so a bill with a total of 0 and no payments is "unpaid". Beyond
  // that, half a cent of tolerance decides: with a total of 100, a paid sum of 60 is "partial"
  // with 40 due, and 100 is "paid". An overpaid bill shows a balance of 0, not a negative one.
  const char* status = *paid <= 0 ? "unpaid" : total > *paid + 0.005 ? "partial" : "paid";
  return Json{{"amount_paid", finite_or_null(*paid)},
              {"balance_due", finite_or_null(round_money(std::max(total - *paid, 0.0)))},
              {"payment_status", status}};
}

StoreResult<double> bill_paid_so_far(Connection& c, const Json& bill) {
  auto paid = bill_payments_sum(c, bill);
  if (!paid) return std::unexpected(std::move(paid.error()));
  // The greater of the two is taken, because the bill may state more than the payment rows found
  // here add up to. With rows of 40 and a stored figure of 60 the answer is 60, so a new payment
  // cannot exceed what is left after the 60.
  return std::max(*paid, number_or_zero(bill, "amount_paid"));
}

// Works the figures out from the payment rows alone, so it must run after a row has been added or
// deleted. A bill that does not exist is no error and nothing is written.
StoreResult<void> bill_payment_status(Connection& c, std::string_view bill_id) {
  auto bill = get_row(c, "cloud_supplier_bills", bill_id);
  if (!bill) return std::unexpected(std::move(bill.error()));
  if (!*bill) return {};
  auto patch = bill_paid_figures(c, **bill);
  if (!patch) return std::unexpected(std::move(patch.error()));
  return merge_read_row_local(c, "cloud_supplier_bills", **bill, *patch);
}

namespace {

// The bill's paid figures as its payment rows make them with `adding` more, written on the version
// this till read, so the payment step after them lands only on the bill as this till saw it.
StoreResult<void> bill_figures_on_version(Tx& c, const ChangeContext& ctx, const Json& bill, double adding,
                                          std::string_view refusal) {
  auto figures = bill_paid_figures(c, bill);
  if (!figures) return std::unexpected(std::move(figures.error()));
  const double total = number_or_zero(bill, "total");
  // `adding` stands for a row that is about to be stored, or with a minus sign for one about to be
  // deleted, so this must run before that row changes or the amount would count twice. With a
  // total of 100 and rows of 30, adding 50 gives 80 paid and 20 due; from rows of 80, adding -50
  // gives 30 paid and 70 due.
  const double paid = round_money(number_or_zero(*figures, "amount_paid") + adding);
  // The status in `figures` belongs to the sum without `adding`, so it is worked out again for the
  // new sum.
  const char* status = paid <= 0 ? "unpaid" : total > paid + 0.005 ? "partial" : "paid";
  const Json patch = {{"amount_paid", finite_or_null(paid)},
                      {"balance_due", finite_or_null(round_money(std::max(total - paid, 0.0)))},
                      {"payment_status", status}};
  const std::string id = json_string(bill, "id").value_or("");
  // Taken from the bill the caller read, before the update, so the condition speaks of the version
  // on which the figures were based.
  const Json version = bill.value("updated_at", Json(nullptr));
  auto written = update_read_row(c, ctx, "cloud_supplier_bills", bill, patch,
                                 "Paid figures of bill " + json_string(bill, "bill_number").value_or(""));
  if (!written) return std::unexpected(std::move(written.error()));
  return push_if_unchanged(c, "cloud_supplier_bills", id, version, refusal);
}

}  // namespace

// The way in for a payment being made; taking one back uses the same steps with another refusal
// text.
StoreResult<void> bill_paid_on_version(Tx& c, const ChangeContext& ctx, const Json& bill, double adding) {
  return bill_figures_on_version(c, ctx, bill, adding, kBillPaidElsewhere);
}

StoreResult<Json> pay_bill_row(Tx& c, std::string_view business_id, const BillPaymentInput& input) {
  auto read = get_row(c, "cloud_supplier_bills", input.bill_id);
  if (!read) return std::unexpected(std::move(read.error()));
  auto bill = own_business_row(std::move(*read), business_id);
  if (!bill) return std::unexpected(missing_bill_error());
  const std::string business(json_str(*bill, "business_id").value_or(""));
  auto paid_so_far = bill_paid_so_far(c, *bill);
  if (!paid_so_far) return std::unexpected(std::move(paid_so_far.error()));
  // Read before the new row is stored, so it does not include this payment; the ledger posting is
  // given it in that sense.
  const double already_paid = *paid_so_far;
  const double owed = number_or_zero(*bill, "total") - already_paid;
  const double amount = round_money(input.amount);
  // Tested after rounding, so an amount that rounds to nothing is refused too, and written so that
  // a value that is not a number fails.
  if (!(amount > 0)) return std::unexpected(store_error("The amount must be more than zero."));
  // Half a cent of slack lets the exact balance through despite binary fractions: with 40 owed, 40
  // passes and 40.01 is refused.
  if (amount > owed + 0.005) return std::unexpected(store_error("The bill owes " + two_decimals(owed) + "."));
  const ChangeContext ctx = make_change_context(input.user_id, business);
  // Undated or blank: the shop's own day, not the UTC one (a payment at 02:00 in Male is today's).
  const std::string date = given_day_or_today(c, business, input.payment_date);
  // The lock is checked for the day of the payment, not the day it is entered, so a payment dated
  // back into a locked period is refused before anything is written.
  if (auto open = check_books_lock(c, business, date, kLockHintNewDate); !open) {
    return std::unexpected(std::move(open.error()));
  }
  const std::string method = payment_method_name(input.method);
  auto extras = bill_payment_extras(*bill, input);
  if (!extras) return std::unexpected(std::move(extras.error()));

  Json row = bill_payment_document(
      {business, input.bill_id, amount, date, method, input.bank_account_id, input.reference, input.user_id});
  row["notes"] = text_or_null(input.notes);
  // Null means that the payment went at the bill's own rate; a rate is stored only when it
  // differs.
  row["exchange_rate"] = extras->rate_differs ? finite_or_null(extras->rate) : Json(nullptr);
  row["bank_charges"] = finite_or_null(extras->bank_charges);
  row["stage"] = text_or_null(extras->stage);
  const std::string number = json_string(*bill, "bill_number").value_or("");
  // Must precede the insert below: the figures are the rows stored so far plus `amount`, and with
  // the new row already among them it would count twice.
  if (auto figures = bill_paid_on_version(c, ctx, *bill, amount); !figures) return std::unexpected(figures.error());
  auto stored = insert_row(c, ctx, "cloud_supplier_bill_payments", std::move(row), "Payment on bill " + number);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The id comes from the stored row, as `row` was built without one. The posting and the job key
  // both need it, so neither can be prepared before the insert.
  const std::string payment_id(json_str(*stored, "id").value_or(""));
  BillPosting posting{payment_id, amount, method, date, already_paid,
                      extras->rate_differs, extras->rate, extras->bank_charges};
  if (auto queued = queue_bill_payment_posting(c, business, *bill, posting); !queued) {
    return std::unexpected(std::move(queued.error()));
  }
  // The key is made from the payment's id, so two payments on one bill have separate jobs, both
  // tied to that bill.
  if (auto r = job_falls_with_entry(c, "cloud_supplier_bills", input.bill_id, "post:" + payment_id); !r) {
    return std::unexpected(r.error());
  }
  // The new row is now stored, so the figures can be taken from the rows alone, with nothing
  // added.
  if (auto refreshed = bill_payment_status(c, input.bill_id); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  return stored;
}

StoreResult<void> undo_bill_payment_row(Tx& c, const ChangeContext& ctx, std::string_view payment_id) {
  auto read = get_row(c, "cloud_supplier_bill_payments", payment_id);
  if (!read) return std::unexpected(std::move(read.error()));
  // Without a business in `ctx` the payment is compared with an empty one.
  auto payment = own_business_row(std::move(*read), ctx.business_id.value_or(""));
  if (!payment) return std::unexpected(store_error("That payment is not here."));
  const std::string bill_id(json_str(*payment, "bill_id").value_or(""));
  const std::string business(json_str(*payment, "business_id").value_or(""));
  auto bill_read = get_row(c, "cloud_supplier_bills", bill_id);
  if (!bill_read) return std::unexpected(std::move(bill_read.error()));
  // The bill is required here, unlike in `bill_payment_status`, because its version is what the
  // taking back depends on.
  if (!*bill_read) return std::unexpected(store_error("The bill of this payment is not here."));
  const Json bill = std::move(**bill_read);
  const std::string number = json_string(bill, "bill_number").value_or("");
  // The cloud keeps no version of a payment row, so the take-back goes on its bill's: the bill's
  // figures without it first, on the version read, and the row's removal hanging on them. The same
  // payment taken back, another paid, or the bill changed on the other till first refuses it, and
  // the removal and the ledger's reversal are undone with it, so the money is never given back twice.
  const std::string label = "Payment taken back on " + number;
  // The payment's row still exists at this point and is part of the sum, so its amount goes in
  // negative. Deleting the row first would take the amount off twice.
  if (auto figures = bill_figures_on_version(c, ctx, bill, -number_or_zero(*payment, "amount"),
                                             kBillPaymentChangedElsewhere);
      !figures) {
    return figures;
  }
  if (auto gone = delete_row(c, ctx, "cloud_supplier_bill_payments", payment_id, DeleteWay::with_its_document(), label);
      !gone) {
    return std::unexpected(std::move(gone.error()));
  }
  if (auto r = hang_later_entries_on(c, "cloud_supplier_bills", bill_id); !r) return r;
  // The payment row is deleted by now, so the reversal is queued from the business, payment id and
  // bill number gathered before that.
  if (auto queued = queue_posting_reversal(c, business, {std::string(payment_id)}, number,
                                           DeletedOnVersion{"cloud_supplier_bills", bill_id});
      !queued) {
    return std::unexpected(std::move(queued.error()));
  }
  // With the row gone, the remaining payments give the final figures; if it was the only one, the
  // bill is "unpaid" again.
  return bill_payment_status(c, bill_id);
}

}  // namespace pos
