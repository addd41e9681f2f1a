/*
 * Pays and deletes expenses in the local store and queues the ledger work that goes with them.
 * pay_expense_row handles a payment of one expense in a single call; expense_share_on_version
 * followed by save_expense_share does the same in two steps for a share of a supplier payment.
 * Both ways write the expense's new paid figures first, on the version read, then the payment row
 * and its posting job, and tie that job to the expense. The functions that write take an open
 * transaction and stop at the first error, leaving the undoing to its owner.
 */
#include "core/books/expense_payments.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/books/chart_of_accounts.hpp"
#include "core/books/business_zone.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/posting_jobs.hpp"
#include "core/sales/till_movements.hpp"
#include "core/store/jobs.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"

namespace pos {

const RecordReader<ExpensePaymentInput>& ExpensePaymentInput::json_reader() {
  using P = ExpensePaymentInput;
  // Built on the first call and shared afterwards. The JSON names are fixed here, apart from the
  // C++ member names, so renaming a member does not change the input format.
  static const auto reader = RecordReader<P>("ExpensePaymentInput")
                                 .required("expenseId", &P::expense_id)
                                 .required("amount", &P::amount)
                                 .required("method", &P::method)
                                 .optional("paymentDate", &P::payment_date)
                                 .optional("bankAccountId", &P::bank_account_id)
                                 .optional("reference", &P::reference)
                                 .optional("notes", &P::notes)
                                 .optional("userId", &P::user_id);
  return reader;
}

namespace {

// The stored expense when it belongs to `business_id`; "That expense is not here." otherwise.
StoreResult<Json> expense_of_business(Connection& c, std::string_view expense_id, std::string_view business_id) {
  auto read = get_row(c, "cloud_expenses", expense_id);
  if (!read) return std::unexpected(std::move(read.error()));
  // A missing row and a row of another business get the same answer, so the caller cannot tell the
  // two apart.
  if (!*read || json_str(**read, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That expense is not here."));
  }
  return std::move(**read);
}

// amount_paid, balance_due and payment_status of an expense of `total` once `paid` is paid.
Json expense_paid_figures(double total, double paid) {
  // Half a cent of slack absorbs floating-point remainders: 99.996 paid of 100 is "paid", 40 of
  // 100 is "partial" with 60 due. The test for nothing paid comes first, so an expense with a
  // total of 0 and no payment is "unpaid". The balance due stops at 0 when more was paid than the
  // total.
  const char* status = paid <= 0 ? "unpaid" : total <= paid + 0.005 ? "paid" : "partial";
  return {{"amount_paid", finite_or_null(paid)},
          {"balance_due", finite_or_null(round_money(std::max(total - paid, 0.0)))},
          {"payment_status", status}};
}

// The ledger account the expense is posted to: its category's code, else general expenses. A
// category of another business names no account of this one.
StoreResult<std::string> expense_account_code(Connection& c, const Json& expense) {
  const auto category_id = json_str(expense, "category_id");
  if (!category_id) return std::string("5900");
  auto category = get_row(c, "cloud_expense_categories", *category_id);
  if (!category) return std::unexpected(std::move(category.error()));
  // The general code is the answer in three cases: no category on the expense, a category that is
  // missing or belongs to another business, and a category without an account code. A failed read
  // is passed on as an error instead of falling back.
  if (*category && json_str(**category, "business_id") == json_str(expense, "business_id")) {
    if (auto code = json_string(**category, "account_code")) return *code;
  }
  return std::string("5900");
}

}  // namespace

// Stores the payment row and queues its ledger posting. It leaves the expense's own paid figures
// alone; both callers have updated them before this runs.
StoreResult<Json> save_expense_payment(Tx& c, const ChangeContext& group, const Json& expense,
                                       const ExpensePayment& payment) {
  const std::string business(json_str(expense, "business_id").value_or(""));
  Json row = Json::object();
  row["business_id"] = business;
  row["expense_id"] = payment.expense_id;
  row["amount"] = finite_or_null(payment.amount);
  row["payment_date"] = payment.payment_date;
  row["payment_method"] = payment.method;
  row["bank_account_id"] = text_or_null(payment.bank_account_id);
  row["reference"] = text_or_null(payment.reference);
  row["notes"] = text_or_null(payment.notes);
  row["created_by"] = text_or_null(group.user_id);
  row["supplier_payment_id"] = text_or_null(payment.supplier_payment_id);
  // The row goes in before the job is built, because the job's payload, its links and its key use
  // the id of the stored row.
  auto stored = insert_row(c, group, "cloud_expense_payments", std::move(row));
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::string payment_id(json_str(*stored, "id").value_or(""));

  auto account = expense_account_code(c, expense);
  if (!account) return std::unexpected(std::move(account.error()));
  Json payload = Json::object();
  payload["businessId"] = business;
  payload["paymentId"] = payment_id;
  payload["expenseId"] = payment.expense_id;
  payload["total"] = finite_or_null(json_f64(expense, "total").value_or(0));
  payload["subtotal"] = finite_or_null(json_f64(expense, "subtotal").value_or(0));
  payload["tax"] = finite_or_null(json_f64(expense, "tax_amount").value_or(0));
  payload["accountCode"] = *account;
  // The key is left out of the payload when no code comes back, so a reader of the job must cope
  // without it.
  auto named = deletable_account_codes(c, business, {*account});
  if (!named) return std::unexpected(std::move(named.error()));
  if (!named->empty()) payload["namedAccounts"] = *named;
  payload["amount"] = finite_or_null(payment.amount);
  payload["method"] = payment.method;
  payload["date"] = payment.payment_date;
  // What was paid before this payment, not after it: an expense of 100 with 40 paid that now gets
  // 25 carries alreadyPaid 40 and amount 25.
  payload["alreadyPaid"] = finite_or_null(payment.already_paid);
  // The key "post:" plus the payment id is built again by the callers to find this job for
  // job_falls_with_entry, so its form must change in all those places together.
  auto queued = enqueue_job(c, business, "post_expense_payment", payload,
                            {{"cloud_expense_payments", payment_id}, {"cloud_expenses", payment.expense_id}},
                            "Post an expense payment to the ledger", "post:" + payment_id);
  if (!queued) return std::unexpected(std::move(queued.error()));
  return std::move(*stored);
}

// First half of paying a share: checks it, writes the expense's new figures and returns what
// save_expense_share needs. No payment row exists yet after this call, so the second half has to
// follow in the same transaction.
StoreResult<ExpenseShare> expense_share_on_version(Tx& c, const ChangeContext& group, std::string_view expense_id,
                                                   double amount, std::string_view method,
                                                   std::string_view payment_date,
                                                   const std::optional<std::string>& bank_account_id,
                                                   const std::optional<std::string>& reference,
                                                   std::string_view supplier_payment_id) {
  auto read = get_row(c, "cloud_expenses", expense_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read || json_str(**read, "business_id") != std::optional<std::string_view>(group.business_id.value_or(""))) {
    return std::unexpected(store_error("An expense in the payment is not here."));
  }
  ExpenseShare share;
  share.expense = std::move(**read);
  const Json& expense = share.expense;
  const double total = number_or_zero(expense, "total");
  const double paid = number_or_zero(expense, "amount_paid");
  const double owed = total - paid;
  // Both sides are rounded to money first, and the half cent covers what floating point leaves
  // over. With 60 owed, 60.00 passes and 60.01 is refused.
  if (round_money(amount) > round_money(owed) + 0.005) {
    return std::unexpected(store_error("Expense " + json_string(expense, "expense_number").value_or("") + " owes " +
                                       two_decimals(owed) + " but " + two_decimals(amount) + " was applied to it."));
  }
  // Taking the smaller of the two keeps an amount let through by the slack from paying more than
  // is owed.
  const double applied = round_money(std::min(amount, owed));
  ExpensePayment& payment = share.payment;
  payment.expense_id = std::string(expense_id);
  payment.amount = applied;
  payment.method = std::string(method);
  payment.payment_date = std::string(payment_date);
  payment.bank_account_id = bank_account_id;
  payment.reference = reference;
  payment.supplier_payment_id = std::string(supplier_payment_id);
  // Taken from the row as read, before the update below raises amount_paid.
  payment.already_paid = paid;
  // As on the expense's own page: the figures come from this till's copy, so they go first, on
  // the version read.
  const Json version = expense.value("updated_at", Json(nullptr));
  auto updated = update_read_row(c, group, "cloud_expenses", expense,
                                 expense_paid_figures(total, round_money(paid + applied)));
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (auto r = push_if_unchanged(c, "cloud_expenses", expense_id, version, kExpenseChangedElsewhere); !r) {
    return std::unexpected(r.error());
  }
  // The expense inside the share is the row as it was read, with its figures from before this
  // payment.
  return share;
}

// Second half of paying a share: stores the payment row and its posting job, then ties the job to
// the expense's queued entry, as pay_expense_row does at its end.
StoreResult<void> save_expense_share(Tx& c, const ChangeContext& group, const ExpenseShare& share) {
  auto saved = save_expense_payment(c, group, share.expense, share.payment);
  if (!saved) return std::unexpected(std::move(saved.error()));
  const std::string payment_id = json_string(*saved, "id").value_or("");
  return job_falls_with_entry(c, "cloud_expenses", share.payment.expense_id, "post:" + payment_id);
}

// Pays one expense in full or in part and returns the updated expense, not the payment row. The
// checks on ownership, amount and books lock come before the first write, so a refused payment has
// changed nothing.
StoreResult<Json> pay_expense_row(Tx& c, std::string_view business_id, const ExpensePaymentInput& input) {
  auto read = expense_of_business(c, input.expense_id, business_id);
  if (!read) return std::unexpected(std::move(read.error()));
  Json expense = std::move(*read);
  const std::string business(json_str(expense, "business_id").value_or(""));
  const ChangeContext group = make_change_context(input.user_id, business);
  const double total = number_or_zero(expense, "total");
  const double paid = number_or_zero(expense, "amount_paid");
  // Rounded before it is tested, so 0.004 becomes 0 and is refused as no payment.
  const double amount = round_money(input.amount);
  // Written so that an amount that is not a number is refused too.
  if (!(amount > 0)) return std::unexpected(store_error("Enter what was paid."));
  // Paying more than is owed is refused, with half a cent of slack: with 100 total and 40 paid,
  // 60.00 passes and 60.01 does not.
  if (amount > (total - paid) + 0.005) {
    return std::unexpected(store_error("The expense owes " + two_decimals(total - paid) + "."));
  }
  // Undated: today in the business's own zone.
  const std::string date = given_day_or_today(c, business, input.payment_date);
  // The lock is checked against the payment's date, not the expense's, so an expense from a closed
  // period can still be paid on an open day.
  if (auto open = check_books_lock(c, business, date, kLockHintNewDate); !open) {
    return std::unexpected(std::move(open.error()));
  }
  ExpensePayment payment;
  payment.expense_id = input.expense_id;
  payment.amount = amount;
  payment.method = input.method;
  payment.payment_date = date;
  payment.bank_account_id = input.bank_account_id;
  payment.reference = input.reference;
  payment.notes = input.notes;
  payment.already_paid = paid;
  // The expense's paid figures come from this till's copy, so they go first, on the version read:
  // a payment or edit the other till made first refuses them, and the payment row and its posting
  // after them are undone with them, so one payment never overwrites the other's figures.
  const Json version = expense.value("updated_at", Json(nullptr));
  const std::string label = "Expense " + json_string(expense, "expense_number").value_or("");
  auto updated =
      update_read_row(c, group, "cloud_expenses", expense, expense_paid_figures(total, round_money(paid + amount)), label);
  if (!updated) return updated;
  if (auto r = push_if_unchanged(c, "cloud_expenses", input.expense_id, version, kExpenseChangedElsewhere); !r) {
    return std::unexpected(r.error());
  }
  // `expense` is still the row as read, so the posting gets its total, tax and category from the
  // same version that the push condition names.
  auto saved = save_expense_payment(c, group, expense, payment);
  if (!saved) return std::unexpected(std::move(saved.error()));
  const std::string payment_id = json_string(*saved, "id").value_or("");
  if (auto r = job_falls_with_entry(c, "cloud_expenses", input.expense_id, "post:" + payment_id); !r) {
    return std::unexpected(r.error());
  }
  return updated;
}

// Removes an expense together with its payment rows and queues the reversal of their postings.
// Expenses paid out of the till are refused before anything is removed.
StoreResult<void> delete_expense_row(Tx& c, const ChangeContext& group, std::string_view expense_id) {
  auto read = expense_of_business(c, expense_id, group.business_id.value_or(""));
  if (!read) return std::unexpected(std::move(read.error()));
  // The register session goes on counting a paid-out, so its expense stays with the till.
  auto paid_out = is_till_paid_out(c, expense_id, *read);
  if (!paid_out) return std::unexpected(std::move(paid_out.error()));
  if (*paid_out) {
    return std::unexpected(store_error(
        "This expense was paid out of the till and stays with the till's cash movements. To undo it, pay the money "
        "back into the till as a cash movement."));
  }
  const std::string business(json_str(*read, "business_id").value_or(""));
  const std::string number(json_str(*read, "expense_number").value_or(""));
  // The payments are looked up before any delete, as their ids are needed twice below: to remove
  // the rows and to reverse their postings.
  auto payments = select_rows(c, "cloud_expense_payments",
                              "business_id = ?1 AND json_extract(data, '$.expense_id') = ?2",
                              {business, std::string(expense_id)}, "id", kEveryRow, 0);
  if (!payments) return std::unexpected(std::move(payments.error()));
  std::vector<std::string> ids;
  for (const auto& p : *payments) {
    if (auto id = json_str(p, "id")) ids.emplace_back(*id);
  }
  // The delete goes first in its group, on the version read: a payment or edit the other till made
  // first refuses it, and the payment rows' removals after it are undone with it, so no payment is
  // left on the cloud without its expense.
  if (auto gone = delete_row(c, group, "cloud_expenses", expense_id, DeleteWay::on_version(kExpenseDeletedElsewhere),
                             "Expense " + number + " deleted");
      !gone) {
    return gone;
  }
  for (const auto& id : ids) {
    if (auto gone = delete_row(c, group, "cloud_expense_payments", id, DeleteWay::with_its_document()); !gone) return gone;
  }
  // Refused by the cloud for a reason of its own, the delete keeps its payments there with it.
  if (auto r = hang_later_entries_on(c, "cloud_expenses", expense_id); !r) return r;
  // The expense's own id joins those of its payments, so the reversal is asked for the expense's
  // posting as well as theirs. With no payments the list holds the expense alone.
  std::vector<std::string> reversed = ids;
  reversed.emplace_back(expense_id);
  auto key = queue_posting_reversal(c, business, reversed, number, DeletedOnVersion{"cloud_expenses", expense_id});
  if (!key) return std::unexpected(std::move(key.error()));
  return {};
}

}  // namespace pos
