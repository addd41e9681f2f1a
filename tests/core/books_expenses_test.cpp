// Expenses in the books store: amounts and tax, the payment made when one is recorded with its
// posting job, the books lock on the date, repeats, and edits that keep what payments rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/books/expenses.hpp"
#include "core/store/jobs.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Shared ground for these tests: inputs for business b1 and user u1, a way to close the books, and
// short reads of the tables. The clock is set to 15 June 2024, 09:00 UTC, while expense() dates
// its inputs 1 May, so a test can tell a date that was given from one filled in as today.
class BooksExpenses : public StoreTest {
 protected:
  // Gives an input that insert_expense accepts as it stands, provided the description and amount
  // are good: owed, not repeating and without a number. Each test then changes only the fields its
  // rule is about.
  static ExpenseInput expense(std::string description, double subtotal) {
    ExpenseInput in;
    in.business_id = "b1";
    in.description = std::move(description);
    in.subtotal = subtotal;
    in.expense_date = "2024-05-01";
    in.user_id = "u1";
    return in;
  }
  // The row id is fixed, so a second call replaces the lock instead of adding another beside it.
  // The date is Json rather than text so that a test can also store a null or a number there.
  void lock_books(Json lock_date) {
    UNWRAP(upsert_row(conn(), "cloud_settings",
                      {{"id", "lock"}, {"business_id", "b1"}, {"key", "books_lock"}, {"value", {{"lock_date", lock_date}}}}));
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }
  // Reads at most ten rows, in id order. That is enough here, since the tests expect no payment or
  // exactly one.
  std::vector<Json> all(std::string_view table) { return UNWRAP(select_rows(conn(), table, "", {}, "id", 10, 0)); }
  // A missing row comes back as JSON null, so comparing it with an expected row fails the test
  // plainly.
  Json stored(const std::string& id) { return UNWRAP(get_row(conn(), "cloud_expenses", id)).value_or(Json(nullptr)); }

  // Must stay above scoped_, which is built from it: members are constructed in the order they are
  // declared and destroyed in reverse.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 6 / 15} + 9h};
  ScopedClock scoped_{clock_};
};

// Each part is rounded to cents for storing, but the total is rounded from the unrounded sum. A
// subtotal of 10 with a tax of 1.005 shows the difference: the tax is stored as 1.00, yet the
// total is 11.005 rounded to 11.01, not 11.00. So the stored total can be a cent away from the
// stored parts added up.
TEST_F(BooksExpenses, TaxAndTotalFromTheRateOrTheGivenTax) {
  struct Case {
    const char* what;
    double subtotal;
    double rate;
    // None means the tax is worked out from the rate: 100 at 8 gives 8. NaN is treated the same
    // way, so 50 at 10 gives 5.
    std::optional<double> tax;
    double stored_subtotal, stored_tax, total;
  };
  const Case cases[] = {
      {"tax from the rate", 100, 8, std::nullopt, 100, 8, 108},
      {"a given tax wins over the rate", 100, 8, 5.0, 100, 5, 105},
      {"a negative subtotal counts as nothing", -5, 0, 10.0, 0, 10, 10},
      {"a negative tax counts as nothing", 20, 0, -3.0, 20, 0, 20},
      {"a tax that is not a number falls back to the rate", 50, 10, std::nan(""), 50, 5, 55},
      {"cents summed from the unrounded parts", 33.333, 15, std::nullopt, 33.33, 5, 38.33},
      // x100 then half away from zero on the double, as the front end and the cloud round: 1.005
      // and 2.675 sit just below their halves, so they go down.
      {"a half cent as the front end rounds it", 1.005, 0, std::nullopt, 1.0, 0, 1.0},
      {"a given tax of a half cent", 10, 0, 1.005, 10, 1.0, 11.01},
      {"tax from the rate on a half cent", 100.5, 1, std::nullopt, 100.5, 1.0, 101.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpenseInput in = expense("Paper", c.subtotal);
    in.tax_rate = c.rate;
    in.tax_amount = c.tax;
    const Json row = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, in); }));
    EXPECT_EQ(row["subtotal"], c.stored_subtotal);
    EXPECT_EQ(row["tax_amount"], c.stored_tax);
    EXPECT_EQ(row["total"], c.total);
    // The rate is kept as it was given even when a given tax overrode it: the second case stores a
    // rate of 8 beside a tax of 5.
    EXPECT_EQ(row["tax_rate"], c.rate);
  }
}

// Each input breaks one rule and expects the exact words for it. The counts after the loop cover
// all the refusals together: none may leave an expense or an outbox row behind.
TEST_F(BooksExpenses, RefusalsComeBeforeAnyWrite) {
  struct Case {
    const char* what;
    ExpenseInput in;
    std::string refusal;
  };
  ExpenseInput blank = expense(" \t ", 10);
  // With no tax to add, a subtotal of -5 counts as 0 and leaves nothing to record. The same
  // subtotal with a tax of 10 is accepted in the test above, so it is the total that must not be
  // zero.
  ExpenseInput nothing = expense("Paper", -5);
  // Above zero but still refused: 0.004 rounds to 0.00, and the amount is judged in whole cents.
  ExpenseInput cents = expense("Paper", 0.004);
  ExpenseInput weekly = expense("Rent", 100);
  weekly.repeats = "weekly";
  ExpenseInput paid_repeat = expense("Rent", 100);
  paid_repeat.repeats = "monthly";
  paid_repeat.paid_now_method = "cash";
  ExpenseInput early = expense("Rent", 100);
  early.repeats = "monthly";
  // One day before the expense's own 1 May. The same day would be accepted, as the test of
  // repeating expenses shows.
  early.next_due = "2024-04-30";
  const Case cases[] = {
      {"blank description", blank, "It needs a description: what was bought, in a few words."},
      {"no amount", nothing, "It needs an amount."},
      {"less than a cent", cents, "It needs an amount."},
      {"unknown interval", weekly, "weekly is not how often an expense can repeat."},
      {"paid now and repeating", paid_repeat, "A repeating expense is recorded as owed; pay each one from its page."},
      {"next date before the expense", early, "It cannot next come round before the expense's own date."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = in_tx([&](Tx& wtx) { return insert_expense(wtx, c.in); });
    // Has to be an ASSERT: reading error() from a result that holds a value is undefined, so an
    // unexpected success must end the test here.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
  }
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expenses"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

// Without paid_now_method the whole amount stays owed, and neither a payment nor a posting job is
// written. The missing fields are filled in on the way: today's date and a provisional number.
TEST_F(BooksExpenses, AnOwedExpenseGetsAProvisionalNumberAndNoPayment) {
  ExpenseInput in = expense("  Printer paper ", 40);
  in.expense_date.reset();
  in.category_id = "cat-1";
  const Json row = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, in); }));
  EXPECT_EQ(row["description"], "Printer paper");
  EXPECT_EQ(row["expense_date"], "2024-06-15");  // today, UTC
  EXPECT_EQ(row["business_id"], "b1");
  EXPECT_EQ(row["amount_paid"], 0.0);
  EXPECT_EQ(row["balance_due"], 40.0);
  EXPECT_EQ(row["payment_status"], "unpaid");
  EXPECT_EQ(row["is_recurring"], false);
  EXPECT_EQ(row["recurring_next_date"], nullptr);
  EXPECT_EQ(row["created_by"], "u1");
  EXPECT_EQ(row["due_date"], nullptr);
  // regex_match must cover the whole text, so this demands exactly eight capital letters after the
  // prefix and nothing more.
  EXPECT_TRUE(std::regex_match(row["expense_number"].get<std::string>(), std::regex("EXP-PENDING-[A-Z]{8}")))
      << row["expense_number"];
  // What insert_expense returns equals what the store reads back, so a caller can use the returned
  // row without fetching it again.
  EXPECT_EQ(stored(row["id"].get<std::string>()), row);
  EXPECT_TRUE(all("cloud_expense_payments").empty());
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
  // The label carries the trimmed description here. For the expense numbered EXP-1 in the edit
  // test it carries the number instead.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Expense Printer paper'"), 1);

  // An empty number counts as no number, so this expense gets a provisional one of its own,
  // different from the first.
  in.number = "";
  const Json second = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, in); }));
  EXPECT_TRUE(second["expense_number"].get<std::string>().starts_with("EXP-PENDING-"));
  EXPECT_NE(second["expense_number"], row["expense_number"]);
  // A blank date is no date either: today, never an expense of no day.
  in.expense_date = "";
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, in); }))["expense_date"], "2024-06-15");
}

// One call to insert_expense writes the expense, a payment for its full total of 108 (100 plus 8
// percent) and the job that posts that payment. The payment takes the expense's date, 1 May, and
// not today's.
TEST_F(BooksExpenses, PaidNowWritesThePaymentAndItsPostingInOneGroup) {
  // Stored first because the job's accountCode is taken from the category's account_code when the
  // expense is recorded.
  UNWRAP(upsert_row(conn(), "cloud_expense_categories",
                    {{"id", "cat-rent"}, {"business_id", "b1"}, {"name", "Rent"}, {"account_code", "6100"}}));
  ExpenseInput in = expense("Rent", 100);
  in.tax_rate = 8;
  in.category_id = "cat-rent";
  in.paid_now_method = "";  // any text counts, even none
  in.bank_account_id = "bank-1";
  in.number = "EXP-12";
  const Json row = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, in); }));
  const std::string id = row["id"];
  EXPECT_EQ(row["expense_number"], "EXP-12");
  EXPECT_EQ(row["amount_paid"], 108.0);
  EXPECT_EQ(row["balance_due"], 0.0);
  EXPECT_EQ(row["payment_status"], "paid");

  const auto payments = all("cloud_expense_payments");
  ASSERT_EQ(payments.size(), 1u);
  const Json& p = payments[0];
  EXPECT_EQ(p["expense_id"], id);
  EXPECT_EQ(p["business_id"], "b1");
  EXPECT_EQ(p["amount"], 108.0);
  EXPECT_EQ(p["payment_method"], "");
  EXPECT_EQ(p["payment_date"], "2024-05-01");
  EXPECT_EQ(p["bank_account_id"], "bank-1");
  EXPECT_EQ(p["notes"], "Paid when the expense was recorded");
  EXPECT_EQ(p["created_by"], "u1");
  EXPECT_EQ(p["supplier_payment_id"], nullptr);

  const auto jobs = UNWRAP(jobs_by_status(conn(), "pending"));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind, "post_expense_payment");
  EXPECT_EQ(jobs[0].label, std::optional<std::string>("Post an expense payment to the ledger"));
  const std::string payment_id = p["id"];
  // The job names both rows it relies on. The two vectors are compared in order, so the payment
  // has to come before the expense.
  EXPECT_EQ(jobs[0].depends_on,
            (std::vector<JobDependency>{{"cloud_expense_payments", payment_id}, {"cloud_expenses", id}}));
  // The job carries its own figures. Here the amount equals the total, 108, and alreadyPaid is 0
  // because this is the first payment on the expense.
  EXPECT_EQ(jobs[0].payload, (Json{{"businessId", "b1"}, {"paymentId", payment_id}, {"expenseId", id}, {"total", 108.0},
                                   {"subtotal", 100.0}, {"tax", 8.0}, {"accountCode", "6100"}, {"amount", 108.0},
                                   {"method", ""}, {"date", "2024-05-01"}, {"alreadyPaid", 0.0}}));
  auto dedupe = UNWRAP(conn().prepare("SELECT dedupe FROM jobs"));
  ASSERT_TRUE(UNWRAP(dedupe.step()));
  // The key is built from the payment's id and not the expense's, so two payments on one expense
  // would have different keys.
  EXPECT_EQ(UNWRAP(dedupe.text(0)), "post:" + payment_id);
  // The expense and its payment travel as one change.
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM outbox"), 1);
  // The category and the job were written too, yet only the expense and the payment reach the
  // outbox.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 2);

  // A category without a code, or none at all, posts to general expenses.
  UNWRAP(upsert_row(conn(), "cloud_expense_categories", {{"id", "cat-bare"}, {"business_id", "b1"}, {"name", "Misc"}}));
  for (const std::optional<std::string>& category : {std::optional<std::string>(), std::optional<std::string>("cat-bare")}) {
    ExpenseInput plain = expense("Tea", 5);
    plain.paid_now_method = "cash";
    plain.category_id = category;
    const std::string plain_id = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, plain); }))["id"];
    bool seen = false;
    for (const JobRow& job : UNWRAP(jobs_by_status(conn(), "pending"))) {
      // The job for the 108 payment, and on the second pass the one for the first tea, are still
      // pending, so the right job is picked by its expense.
      if (job.payload["expenseId"] != plain_id) continue;
      seen = true;
      EXPECT_EQ(job.payload["accountCode"], "5900") << category.value_or("no category");
    }
    // Without this check a missing job would pass unnoticed, as the loop above would simply
    // compare nothing.
    EXPECT_TRUE(seen) << category.value_or("no category");
  }
}

// The lock day itself is closed and the day after it is open. The cases share one store, and each
// overwrites the lock and the business row left by the one before.
TEST_F(BooksExpenses, TheBooksLockRefusesItsDayAndEverythingBefore) {
  struct Case {
    Json lock;
    // Decides which day a moment in time falls on. With no zone, or with a name that is not known,
    // 20:00 UTC on 31 March stays on 31 March and is refused.
    std::optional<std::string> zone;
    std::string date;
    bool refused;
  };
  const Case cases[] = {
      {"2024-03-31", std::nullopt, "2024-03-31", true},
      {"2024-03-31", std::nullopt, "2024-03-01", true},
      {"2024-03-31", std::nullopt, "2024-04-01", false},
      {" 2024-03-31T00:00:00Z ", std::nullopt, "2024-03-31", true},  // only the day counts
      {"2024-3-1", std::nullopt, "2020-01-01", false},                // shorter than a date: no lock
      {nullptr, std::nullopt, "2020-01-01", false},
      {5, std::nullopt, "2020-01-01", false},
      {"2024-03-31", std::nullopt, "   ", false},  // undated records are not checked
      // 20:00 UTC is already 1 April five hours east.
      {"2024-03-31", "Asia/Karachi", "2024-03-31T20:00:00Z", false},
      {"2024-03-31", std::nullopt, "2024-03-31T20:00:00Z", true},
      {"2024-03-31", "No/Such_Zone", "2024-03-31T20:00:00Z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock.dump() + " " + c.date);
    lock_books(c.lock);
    // Built anew for each case, with no timezone unless the case has one. The case after
    // Asia/Karachi relies on the upsert replacing the whole row: a zone left over would move its
    // date to 1 April and out of the closed books.
    Json business = {{"id", "b1"}, {"business_id", "b1"}};
    if (c.zone) business["timezone"] = *c.zone;
    UNWRAP(upsert_row(conn(), "businesses", business));
    auto r = check_books_lock(conn(), "b1", c.date, kLockHintNewDate);
    EXPECT_EQ(!r.has_value(), c.refused);
    // The EXPECT above does not stop the test, so the error is read only if there is one. Each
    // refused case has the same lock day, and one message therefore serves them all.
    if (!r) {
      EXPECT_EQ(r.error().text, "The books are closed up to 31 Mar 2024. Date it after that, or ask the owner to reopen.");
    }
  }

  // The expense writer asks with the date it stores.
  lock_books("2024-05-01");
  auto r = in_tx([&](Tx& wtx) { return insert_expense(wtx, expense("Paper", 10)); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "The books are closed up to 1 May 2024. Date it after that, or ask the owner to reopen.");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expenses"), 0);
  // A blank date is no date: the expense is today's, and today is in closed books.
  lock_books("2024-06-15");
  ExpenseInput blank = expense("Paper", 10);
  blank.expense_date = " ";
  r = in_tx([&](Tx& wtx) { return insert_expense(wtx, blank); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "The books are closed up to 15 Jun 2024. Date it after that, or ask the owner to reopen.");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expenses"), 0);
  // This text is ten characters long, the length of a date, so unlike 2024-3-1 it does count as a
  // lock. Digits sort before letters, which puts 2024-05-01 ahead of it and so in the closed
  // books. The message shows the text as it is, and the other hint changes only its ending.
  lock_books("not a date");
  EXPECT_EQ(check_books_lock(conn(), "b1", "2024-05-01", kLockHintStoredDate).error().text,
            "The books are closed up to not a date. What is dated in them can't be changed; ask the owner to reopen.");
}

// The next date is counted from the expense's own date and not from today. The clock stands at 15
// June 2024, yet an expense of 31 January next falls due on 29 February, a day already past.
TEST_F(BooksExpenses, ARepeatingExpenseKnowsItsNextDate) {
  struct Case {
    const char* what;
    std::string date;
    std::string repeats;
    // A given date is cut to its first ten characters and then used instead of the calculated one.
    // The eight characters of 2024-5-1 are too few, so that case falls back to a month on, 10 May.
    std::optional<std::string> next_due;
    std::string next;
  };
  const Case cases[] = {
      {"a month on, clamped to February's end", "2024-01-31", "monthly", std::nullopt, "2024-02-29"},
      {"a quarter on", "2024-11-30", "quarterly", std::nullopt, "2025-02-28"},
      {"a year on", "2024-02-29", "yearly", std::nullopt, "2025-02-28"},
      {"a given date keeps its day", "2024-04-10", "monthly", "2024-05-01T09:00", "2024-05-01"},
      {"the expense's own day is allowed", "2024-04-10", "monthly", "2024-04-10", "2024-04-10"},
      {"a date too short to read is ignored", "2024-04-10", "monthly", "2024-5-1", "2024-05-10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpenseInput in = expense("Rent", 100);
    in.expense_date = c.date;
    in.repeats = c.repeats;
    in.next_due = c.next_due;
    const Json row = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, in); }));
    EXPECT_EQ(row["is_recurring"], true);
    EXPECT_EQ(row["recurring_interval"], c.repeats);
    EXPECT_EQ(row["recurring_next_date"], c.next);
  }
}

// An input with an id goes through the same insert_expense but changes the stored row. Once
// something has been paid, the amounts are frozen: the edit asks for 500 and the subtotal stays
// 100, while the description does change. The number, the creator and the amount paid are kept as
// well.
TEST_F(BooksExpenses, AnEditKeepsWhatPaymentsAndTheNumberRelyOn) {
  ExpenseInput in = expense("Rent", 100);
  in.tax_rate = 8;
  in.repeats = "monthly";
  in.next_due = "2024-06-20";
  in.number = "EXP-1";
  const Json first = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, in); }));
  const std::string id = first["id"];
  // Part of it paid since.
  UNWRAP(upsert_row(conn(), "cloud_expenses", [&] {
    // Only amount_paid is changed in this copy; the balance and status still read as if nothing
    // were paid. The 68 (108 less 40) and the partial status expected below must therefore be
    // worked out by the edit itself.
    Json r = first;
    r["amount_paid"] = 40;
    return r;
  }()));

  ExpenseInput edit = expense("Office rent", 500);
  edit.id = id;
  edit.number = "EXP-999";
  edit.user_id = "u2";
  // On a new expense this would be refused together with a repeat. On an edit it is ignored, and
  // no payment is written.
  edit.paid_now_method = "cash";
  edit.repeats = "monthly";
  const Json changed = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, edit); }));
  EXPECT_EQ(changed["description"], "Office rent");
  EXPECT_EQ(changed["subtotal"], 100.0);
  EXPECT_EQ(changed["total"], 108.0);
  EXPECT_EQ(changed["balance_due"], 68.0);
  EXPECT_EQ(changed["payment_status"], "partial");
  EXPECT_EQ(changed["amount_paid"], 40);
  EXPECT_EQ(changed["expense_number"], "EXP-1");
  EXPECT_EQ(changed["created_by"], "u1");
  EXPECT_EQ(changed["recurring_next_date"], "2024-06-20");  // the schedule stayed, so its date did
  EXPECT_TRUE(all("cloud_expense_payments").empty());
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Expense EXP-1' AND op = 'UPDATE'"), 1);

  edit.repeats = "quarterly";
  // A changed interval drops the kept 20 June and counts again from the expense's date: 1 May plus
  // three months.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, edit); }))["recurring_next_date"], "2024-08-01");
  edit.repeats.reset();
  const Json plain = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, edit); }));
  EXPECT_EQ(plain["is_recurring"], false);
  EXPECT_EQ(plain["recurring_interval"], nullptr);
  EXPECT_EQ(plain["recurring_next_date"], nullptr);

  // Nothing paid: the amounts follow the edit.
  ExpenseInput unpaid = expense("Paper", 10);
  const Json owed = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, unpaid); }));
  unpaid.id = owed["id"].get<std::string>();
  // With nothing paid there is no payment to disagree with, so the new subtotal is taken over into
  // the total and the balance.
  unpaid.subtotal = 12.5;
  const Json redone = UNWRAP(in_tx([&](Tx& wtx) { return insert_expense(wtx, unpaid); }));
  EXPECT_EQ(redone["total"], 12.5);
  EXPECT_EQ(redone["balance_due"], 12.5);
  EXPECT_EQ(redone["payment_status"], "unpaid");

  // Another business's expense, or none at all, is not here.
  ExpenseInput theirs = edit;
  theirs.business_id = "b2";
  EXPECT_EQ(in_tx([&](Tx& wtx) { return insert_expense(wtx, theirs); }).error().text, "That expense is not here.");
  // Back to the right business, so that the unknown id alone can cause the next refusal. The words
  // are the same in both cases.
  theirs.business_id = "b1";
  theirs.id = "missing";
  EXPECT_EQ(in_tx([&](Tx& wtx) { return insert_expense(wtx, theirs); }).error().text, "That expense is not here.");
  EXPECT_EQ(stored(id)["business_id"], "b1");
}

}  // namespace
}  // namespace pos::test
