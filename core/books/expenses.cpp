/*
 * Turns a filled-in expense form into a stored row, and a repeating expense into its next copy.
 * insert_expense checks the description, the amount and the books lock before it writes, builds
 * one patch, then either inserts it or, given an id, updates the row it has read. Both branches
 * take the schedule from expense_recurrence and the paid state from the same two helpers, so
 * status and balance follow one rule. Edits and repeats tie their push to the updated_at of the
 * row as read, which makes that read part of the write.
 */
#include "core/books/expenses.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/books/books_fields.hpp"
#include "core/books/books_lock.hpp"
#include "core/books/business_zone.hpp"
#include "core/books/expense_payments.hpp"
#include "core/books/recurrence.hpp"
#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {

// The strings are the keys of the incoming JSON, so a struct field can be renamed freely but a
// string cannot without changing what callers send.
const RecordReader<ExpenseInput>& ExpenseInput::json_reader() {
  using E = ExpenseInput;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const auto reader = RecordReader<E>("ExpenseInput")
                                 .required("businessId", &E::business_id)
                                 .optional("id", &E::id)
                                 .required("description", &E::description)
                                 .required("subtotal", &E::subtotal)
                                 .with_default("taxRate", &E::tax_rate, 0.0)
                                 .optional("taxAmount", &E::tax_amount)
                                 .optional("categoryId", &E::category_id)
                                 .optional("supplierId", &E::supplier_id)
                                 .optional("expenseDate", &E::expense_date)
                                 .optional("dueDate", &E::due_date)
                                 .optional("referenceNumber", &E::reference_number)
                                 .optional("notes", &E::notes)
                                 .optional("paidNowMethod", &E::paid_now_method)
                                 .optional("bankAccountId", &E::bank_account_id)
                                 .optional("userId", &E::user_id)
                                 .optional("number", &E::number)
                                 .optional("repeats", &E::repeats)
                                 .optional("nextDue", &E::next_due);
  return reader;
}

namespace {

// The match is exact and case-sensitive: "Monthly" is unknown.
bool known_interval(std::string_view s) { return s == "monthly" || s == "quarterly" || s == "yearly"; }

// Half a cent of slack absorbs floating-point error: with a total of 100, 99.996 paid is "paid"
// and 99.99 is "partial". Nothing paid is tested first, so a zero total with no payment reads
// "unpaid".
std::string payment_status(double total, double paid) {
  if (paid <= 0) return "unpaid";
  return total <= paid + 0.005 ? "paid" : "partial";
}

// An overpaid expense owes 0, not a negative amount.
double balance_due(double total, double paid) { return round_money(std::max(total - paid, 0.0)); }

}  // namespace

std::string provisional_expense_number() {
  // The UUID's 128 bits, read as one number, give eight letters with the least significant first.
  unsigned __int128 v = 0;
  // A UUID's 32 hex digits fill the 128 bits exactly, so nothing is shifted out. The digit
  // arithmetic relies on new_id giving lowercase hex.
  for (char ch : new_id()) {
    if (ch == '-') continue;
    const int digit = ch <= '9' ? ch - '0' : ch - 'a' + 10;
    v = v * 16 + static_cast<unsigned>(digit);
  }
  std::string out = "EXP-PENDING-";
  // Each round takes the remainder by 26 as a letter and divides it away, so 27 would start "BB"
  // (27 % 26 = 1, then 1) and go on with "A".
  for (int i = 0; i < 8; ++i) {
    out += static_cast<char>('A' + static_cast<int>(v % 26));
    v /= 26;
  }
  return out;
}

StoreResult<void> expense_recurrence(Json& patch, const std::optional<std::string>& repeats,
                                     std::string_view expense_date, const Json* stored,
                                     const std::optional<std::string>& next_due) {
  // All three fields are written even when there is no repeat, so an edit that turns repeating off
  // also clears the old interval and next date.
  if (!repeats || repeats->empty()) {
    patch["is_recurring"] = false;
    patch["recurring_interval"] = nullptr;
    patch["recurring_next_date"] = nullptr;
    return {};
  }
  if (!known_interval(*repeats)) {
    return std::unexpected(store_error(*repeats + " is not how often an expense can repeat."));
  }
  // A next date shorter than a full YYYY-MM-DD counts as not given and falls through to the kept
  // or computed date, without a refusal.
  const bool given = next_due && next_due->size() >= 10;
  std::string next;
  if (given) {
    const std::string wanted = next_due->substr(0, 10);
    // Dates in YYYY-MM-DD form sort as text, so plain string comparison is enough. The expense's
    // own date is accepted; only an earlier one is refused.
    if (wanted < expense_date.substr(0, std::min<std::size_t>(10, expense_date.size()))) {
      return std::unexpected(store_error("It cannot next come round before the expense's own date."));
    }
    next = wanted;
  } else {
    // The stored date is kept only while the expense already repeats at the same interval.
    // Recomputing it on every edit would throw away the progress made by repeat_expense_row: an
    // expense dated 2024-01-10 whose next date has moved to 2024-04-10 would fall back to February
    // and be copied again for periods already done. A changed interval, or no stored date, starts
    // afresh from the expense date.
    std::optional<std::string> kept;
    if (stored && json_bool(*stored, "is_recurring") &&
        json_str(*stored, "recurring_interval") == std::optional<std::string_view>(*repeats)) {
      kept = json_string(*stored, "recurring_next_date");
    }
    next = kept ? *kept : next_recurrence_date(expense_date, *repeats);
  }
  patch["is_recurring"] = true;
  patch["recurring_interval"] = *repeats;
  patch["recurring_next_date"] = next;
  return {};
}

StoreResult<Json> insert_expense(Tx& c, const ExpenseInput& input) {
  const std::string description(trim_ws(input.description));
  if (description.empty()) {
    return std::unexpected(store_error("It needs a description: what was bought, in a few words."));
  }
  // A negative subtotal becomes 0, but a NaN passes through std::max in this argument order and is
  // caught by the total check below.
  const double subtotal = std::max(input.subtotal, 0.0);
  // A finite tax amount wins over the rate, and a negative one counts as 0. Otherwise a subtotal
  // of 80 at 15 gives 80 * 15 / 100 = 12 of tax and a total of 92.
  const double tax = input.tax_amount && std::isfinite(*input.tax_amount)
                         ? std::max(*input.tax_amount, 0.0)
                         : round_money(subtotal * input.tax_rate / 100);
  const double total = round_money(subtotal + tax);
  // Written so that a total that is not a number is refused too.
  if (!(total > 0)) return std::unexpected(store_error("It needs an amount."));

  const ChangeContext group = make_change_context(input.user_id, input.business_id);
  // Undated: today in the business's own zone, so an hour after its midnight is already the new day.
  const std::string expense_date = given_day_or_today(c, input.business_id, input.expense_date);
  // The lock is tested on the resolved date, so an undated expense is checked against today.
  if (auto open = check_books_lock(c, input.business_id, expense_date, kLockHintNewDate); !open) {
    return std::unexpected(std::move(open.error()));
  }

  // These fields are written by both branches; the amounts are added later because an edit may
  // have to leave them alone.
  Json patch = Json::object();
  patch["description"] = description;
  patch["category_id"] = text_or_null(input.category_id);
  patch["supplier_id"] = text_or_null(input.supplier_id);
  patch["expense_date"] = expense_date;
  patch["due_date"] = text_or_null(input.due_date);
  patch["reference_number"] = text_or_null(input.reference_number);
  patch["notes"] = text_or_null(input.notes);
  const bool repeating = input.repeats && !input.repeats->empty();

  if (!input.id) {
    patch["business_id"] = input.business_id;
    patch["expense_number"] = input.number && !input.number->empty() ? *input.number : provisional_expense_number();
    patch["subtotal"] = finite_or_null(round_money(subtotal));
    patch["tax_rate"] = finite_or_null(input.tax_rate);
    patch["tax_amount"] = finite_or_null(round_money(tax));
    patch["total"] = finite_or_null(total);
    const bool paid_now = input.paid_now_method.has_value();
    // Paying now means paying in full: the row is inserted with nothing owed, since
    // save_expense_payment leaves the expense's paid figures to its caller.
    const double paid = paid_now ? total : 0;
    patch["amount_paid"] = finite_or_null(paid);
    patch["balance_due"] = finite_or_null(balance_due(total, paid));
    patch["payment_status"] = payment_status(total, paid);
    if (paid_now && repeating) {
      return std::unexpected(store_error("A repeating expense is recorded as owed; pay each one from its page."));
    }
    if (auto r = expense_recurrence(patch, input.repeats, expense_date, nullptr, input.next_due); !r) {
      return std::unexpected(std::move(r.error()));
    }
    patch["created_by"] = text_or_null(input.user_id);
    // The expense goes in before its payment, which needs the id of the stored row.
    auto stored = insert_row(c, group, "cloud_expenses", std::move(patch), "Expense " + description);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (paid_now) {
      ExpensePayment payment;
      payment.expense_id = json_string(*stored, "id").value_or("");
      payment.amount = total;
      payment.method = *input.paid_now_method;
      payment.payment_date = expense_date;
      payment.bank_account_id = input.bank_account_id;
      payment.notes = "Paid when the expense was recorded";
      // The amount paid before this payment, hence 0 although the stored row already shows the
      // full total as paid.
      payment.already_paid = 0;
      if (auto r = save_expense_payment(c, group, *stored, payment); !r) return std::unexpected(std::move(r.error()));
    }
    return stored;
  }

  // An expense of another business gets the same answer as a missing one, so the reply does not
  // reveal that the id exists.
  auto found = get_row(c, "cloud_expenses", *input.id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found || json_str(**found, "business_id") != std::optional<std::string_view>(input.business_id)) {
    return std::unexpected(store_error("That expense is not here."));
  }
  const Json& old = **found;
  const double paid = json_f64(old, "amount_paid").value_or(0);
  // Status and balance must be worked out from the total that stays in the row. With 40 paid on a
  // stored 100, a form asking for 120 still gives a total of 100, a balance of 60 and "partial".
  double kept_total = total;
  if (paid > 0) {
    // Payments were made against the stored amounts; they stay as they are.
    kept_total = json_f64(old, "total").value_or(0);
  } else {
    patch["subtotal"] = finite_or_null(round_money(subtotal));
    patch["tax_rate"] = finite_or_null(input.tax_rate);
    patch["tax_amount"] = finite_or_null(round_money(tax));
    patch["total"] = finite_or_null(total);
  }
  patch["balance_due"] = finite_or_null(balance_due(kept_total, paid));
  patch["payment_status"] = payment_status(kept_total, paid);
  if (auto r = expense_recurrence(patch, input.repeats, expense_date, &old, input.next_due); !r) {
    return std::unexpected(std::move(r.error()));
  }
  const std::string number(json_str(old, "expense_number").value_or(""));
  // Taken from the row as read, before the update; the push condition below compares against this
  // value.
  const Json version = old.value("updated_at", Json(nullptr));
  auto written = update_row(c, group, "cloud_expenses", *input.id, std::move(patch), "Expense " + number);
  if (!written) return written;
  // The form is written whole, with the paid state as this till saw it: it lands only on that copy.
  if (auto r = push_if_unchanged(c, "cloud_expenses", *input.id, version, kExpenseChangedElsewhere); !r) {
    return std::unexpected(r.error());
  }
  return written;
}

StoreResult<Json> repeat_expense_row(Tx& c, std::string_view business_id, std::string_view expense_id,
                                     const std::optional<std::string>& number,
                                     const std::optional<std::string>& user_id) {
  auto found = get_row(c, "cloud_expenses", expense_id);
  if (!found) return std::unexpected(std::move(found.error()));
  // Another business's expense is refused like a missing one, before anything is written.
  if (!*found || json_str(**found, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That expense is not here."));
  }
  const Json& parent = **found;
  // Only a real boolean true counts as repeating; a missing, null or non-boolean value is refused.
  const auto repeating = parent.find("is_recurring");
  if (repeating == parent.end() || !repeating->is_boolean() || !repeating->get<bool>()) {
    return std::unexpected(store_error("That expense does not repeat."));
  }
  const std::string business(json_str(parent, "business_id").value_or(""));
  const auto stored_interval = json_str(parent, "recurring_interval");
  const std::string interval(stored_interval && known_interval(*stored_interval) ? *stored_interval : "monthly");
  const std::string next = json_string(parent, "recurring_next_date").value_or(next_expense_date(parent, interval));
  const ChangeContext group = make_change_context(user_id, business);
  // A field the parent lacks becomes null in the copy.
  auto copied = [&](const char* key) {
    const auto it = parent.find(key);
    return it == parent.end() ? Json(nullptr) : *it;
  };
  const double total = json_f64(parent, "total").value_or(0);
  Json copy = Json::object();
  copy["business_id"] = business;
  copy["expense_number"] = number && !number->empty() ? *number : provisional_expense_number();
  copy["description"] = copied("description");
  copy["category_id"] = copied("category_id");
  copy["supplier_id"] = copied("supplier_id");
  // The copy is dated the period that was due, not today, so a late run still lands on its proper
  // day.
  copy["expense_date"] = next;
  // The parent's amounts are carried over as stored, with no new tax calculation.
  copy["subtotal"] = copied("subtotal");
  copy["tax_rate"] = copied("tax_rate");
  copy["tax_amount"] = copied("tax_amount");
  copy["total"] = finite_or_null(total);
  copy["amount_paid"] = 0.0;
  copy["balance_due"] = finite_or_null(total);
  copy["payment_status"] = "unpaid";
  copy["reference_number"] = copied("reference_number");
  copy["notes"] = copied("notes");
  // The copy does not repeat itself. The parent alone carries the schedule, otherwise each copy
  // would start a series of its own.
  copy["is_recurring"] = false;
  copy["recurring_parent_id"] = std::string(expense_id);
  copy["created_by"] = text_or_null(user_id);
  // The parent's next date goes first in the group, on the version this till read: repeated on
  // both tills between syncs, the later one is refused and its copy undone, so a period is copied
  // once.
  const std::string label = "Expense " + json_string(parent, "expense_number").value_or("");
  const Json version = parent.value("updated_at", Json(nullptr));
  // The step is counted from the date just used, not from today: a monthly expense due 2024-03-10
  // gives a copy of that date and moves to 2024-04-10. If several periods were missed, each call
  // makes one copy and catches up by one interval.
  Json moved = {{"recurring_next_date", next_recurrence_date(next, interval)}};
  if (auto updated = update_read_row(c, group, "cloud_expenses", parent, std::move(moved), label); !updated) {
    return std::unexpected(std::move(updated.error()));
  }
  if (auto r = push_if_unchanged(c, "cloud_expenses", expense_id, version, kExpenseRepeatedElsewhere); !r) {
    return std::unexpected(r.error());
  }
  return insert_row(c, group, "cloud_expenses", std::move(copy),
                    "Expense " + json_string(parent, "description").value_or(""));
}

}  // namespace pos
