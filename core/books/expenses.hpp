#pragma once
// Expenses of the business in `cloud_expenses`: created or edited from an `ExpenseInput`, with
// their tax, total, payment state and repeat schedule. An expense paid when it is recorded gets
// its payment row and posting job in the same transaction.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

struct ExpenseInput {
  std::string business_id;
  std::optional<std::string> id;  // present: edit that expense
  std::string description;
  double subtotal = 0;
  double tax_rate = 0;
  std::optional<double> tax_amount;  // when finite, the tax itself instead of the rate's
  std::optional<std::string> category_id;
  std::optional<std::string> supplier_id;
  std::optional<std::string> expense_date;  // none: today in the business's zone
  std::optional<std::string> due_date;
  std::optional<std::string> reference_number;
  std::optional<std::string> notes;
  std::optional<std::string> paid_now_method;  // paid in full when recorded (new expenses only)
  std::optional<std::string> bank_account_id;
  std::optional<std::string> user_id;
  std::optional<std::string> number;   // none or empty: a provisional number (new expenses only)
  std::optional<std::string> repeats;  // "monthly", "quarterly" or "yearly"; none or empty: no repeat
  std::optional<std::string> next_due;
  static const RecordReader<ExpenseInput>& json_reader();
};

// "EXP-PENDING-" and eight random capital letters; the push swaps it for the cloud's number.
std::string provisional_expense_number();

// Sets is_recurring, recurring_interval and recurring_next_date in `patch`. On an edit (`stored`
// given) a schedule that stays the same keeps its stored next date unless a new one is given.
// Refuses an unknown interval and a given next date before the expense date.
StoreResult<void> expense_recurrence(Json& patch, const std::optional<std::string>& repeats,
                                     std::string_view expense_date, const Json* stored,
                                     const std::optional<std::string>& next_due);

// Creates the expense (no id) or changes the stored one of the same business, inside the caller's
// transaction, after the books-lock check on its date; gives the stored row. An edit of an expense
// that has payments keeps its amounts. Refusals are user sentences; the caller rolls back.
StoreResult<Json> insert_expense(Tx& c, const ExpenseInput& input);

// Makes the next copy of a repeating expense of `business_id`, dated its next date and owed in
// full, and moves the expense's next date on by one interval (an unknown interval counts as
// monthly). No books-lock check: the copy is what was already due. Gives the stored copy; runs
// inside the caller's transaction.
StoreResult<Json> repeat_expense_row(Tx& c, std::string_view business_id, std::string_view expense_id,
                                     const std::optional<std::string>& number,
                                     const std::optional<std::string>& user_id);

}  // namespace pos
