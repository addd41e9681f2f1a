// Paying, deleting and repeating expenses in the books store: what a payment does to the expense
// and the ledger's posting queue, what a delete withdraws or reverses, and the next copy of a
// repeating expense with its moved date.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/books/expense_payments.hpp"
#include "core/books/expenses.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// The clock stands at 2 April 2025, the date pay also uses, so a payment without a date and one
// from pay fall on the same day. Both categories carry an account code, but just cat-fuel belongs
// to b1, whose expenses these tests pay.
class ExpensePayments : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    UNWRAP(upsert_row(conn(), "cloud_expense_categories",
                      {{"id", "cat-fuel"}, {"business_id", "b1"}, {"name", "Fuel"}, {"account_code", "6300"}}));
    UNWRAP(upsert_row(conn(), "cloud_expense_categories",
                      {{"id", "cat-theirs"}, {"business_id", "b2"}, {"name", "Stock"}, {"account_code", "7700"}}));
  }
  // An expense of total 100 with 40 paid, in business b1.
  void part_paid(std::string id, Json extra = Json::object()) {
    // The figures agree with each other: 90 and 10 make 100, and 40 paid leaves 60. The update
    // below lets extra add fields or replace these but recalculates nothing, so amount_paid 0
    // alone leaves balance_due at 60.
    Json row = {{"id", id},       {"business_id", "b1"},       {"expense_number", "EXP-0007"},
                {"total", 100},   {"subtotal", 90},            {"tax_amount", 10},
                {"amount_paid", 40}, {"balance_due", 60},      {"payment_status", "partial"}};
    row.update(extra);
    UNWRAP(upsert_row(conn(), "cloud_expenses", row));
  }
  static ExpensePaymentInput pay(std::string id, double amount) {
    ExpensePaymentInput in;
    in.expense_id = std::move(id);
    in.amount = amount;
    in.method = "cash";
    in.payment_date = "2025-04-02";
    in.user_id = "u1";
    return in;
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }
  Json stored(const std::string& table, const std::string& id) {
    return UNWRAP(get_row(conn(), table, id)).value_or(Json(nullptr));
  }
  std::string job_dedupe(std::int64_t id) {
    auto st = UNWRAP(conn().prepare("SELECT dedupe FROM jobs WHERE id = " + std::to_string(id)));
    EXPECT_TRUE(UNWRAP(st.step()));
    return UNWRAP(st.text(0));
  }
  // The row id is fixed, so a second call moves the lock day instead of adding another lock.
  void lock_books(std::string day) {
    UNWRAP(upsert_row(conn(), "cloud_settings",
                      {{"id", "lock"}, {"business_id", "b1"}, {"key", "books_lock"}, {"value", {{"lock_date", day}}}}));
  }

  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 4 / 2} + 9h};
  ScopedClock scoped_{clock_};
};

// Each case starts from 40 paid of 100. Paying 30 gives 70 paid and 30 owed; paying 60.004 is
// rounded to 60.00, which clears the balance and turns the status to paid.
TEST_F(ExpensePayments, APaymentMovesTheFiguresAndQueuesItsPosting) {
  struct Case {
    const char* what;
    Json extra;
    double amount;
    double paid, balance;
    const char* status;
    const char* account;
  };
  // The posting goes to the category's account when the category exists in the same business, here
  // 6300. With no category, one that is gone, or one of b2's, it falls back to 5900, so b2's 7700
  // must not show up.
  const Case cases[] = {
      {"part of what is owed", Json::object(), 30, 70, 30, "partial", "5900"},
      {"the rest, rounded to cents", Json::object(), 60.004, 100, 0, "paid", "5900"},
      {"the category's account", {{"category_id", "cat-fuel"}}, 30, 70, 30, "partial", "6300"},
      {"a category that is gone", {{"category_id", "cat-gone"}}, 30, 70, 30, "partial", "5900"},
      {"another business's category", {{"category_id", "cat-theirs"}}, 30, 70, 30, "partial", "5900"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "e" + std::to_string(++n);
    part_paid(id, c.extra);
    const Json row = UNWRAP(in_tx([&](Tx& db) { return pay_expense_row(db, "b1", pay(id, c.amount)); }));
    EXPECT_EQ(row["amount_paid"], c.paid);
    EXPECT_EQ(row["balance_due"], c.balance);
    EXPECT_EQ(row["payment_status"], c.status);
    EXPECT_EQ(stored("cloud_expenses", id)["amount_paid"], c.paid);

    const auto payments = UNWRAP(select_rows(conn(), "cloud_expense_payments", "json_extract(data, '$.expense_id') = ?1",
                                             {id}, "id", 10, 0));
    ASSERT_EQ(payments.size(), 1u);
    const std::string payment_id = payments[0]["id"];
    EXPECT_EQ(payments[0]["created_by"], "u1");
    // c.paid less the 40 paid before is the rounded payment: for 60.004 the stored amount is 60,
    // not what was entered.
    EXPECT_EQ(payments[0]["amount"], c.paid - 40);
    const auto jobs = UNWRAP(jobs_by_status(conn(), "pending"));
    // Jobs of earlier cases are still pending, so the one for this expense is picked by its
    // payload.
    const auto mine = std::find_if(jobs.begin(), jobs.end(),
                                   [&](const JobRow& j) { return j.payload["expenseId"] == id; });
    ASSERT_NE(mine, jobs.end());
    const JobRow& job = *mine;
    EXPECT_EQ(job.kind, "post_expense_payment");
    EXPECT_EQ(job.payload["amount"], c.paid - 40);
    // What had been paid before this payment, 40, and not the new total.
    EXPECT_EQ(job.payload["alreadyPaid"], 40.0);
    EXPECT_EQ(job.payload["accountCode"], c.account);
    EXPECT_EQ(job.payload["paymentId"], payment_id);
    // The key ties the posting to one payment, so the same payment is not queued twice while its
    // job holds the key.
    EXPECT_EQ(job_dedupe(job.id), "post:" + payment_id);
  }
  // Payment and expense change travel as one group, labelled by the expense's number.
  auto st = UNWRAP(conn().prepare(
      "SELECT count(DISTINCT group_id), group_concat(DISTINCT label) FROM outbox WHERE row_id IN "
      "(SELECT id FROM cloud_expense_payments WHERE json_extract(data, '$.expense_id') = 'e1') OR row_id = 'e1'"));
  ASSERT_TRUE(UNWRAP(st.step()));
  EXPECT_EQ(UNWRAP(st.int64(0)), 1);
  EXPECT_EQ(UNWRAP(st.text(1)), "Expense EXP-0007");
}

// e1 owes 60, the books are closed up to 31 March, and pay's own date of 2 April is open, so each
// case in the table has one reason to be refused.
TEST_F(ExpensePayments, RefusalsLeaveNoPaymentJobOrOutboxRow) {
  part_paid("e1");
  UNWRAP(upsert_row(conn(), "cloud_expenses", {{"id", "other"}, {"business_id", "b2"}, {"total", 100}}));
  lock_books("2025-03-31");
  ExpensePaymentInput locked = pay("e1", 10);
  locked.payment_date = "2025-03-31";
  struct Case {
    const char* what;
    ExpensePaymentInput in;
    std::string refusal;
  };
  // Rounded to cents, 0.004 is nothing and gets the same sentence as -5. The lock day itself
  // counts as closed.
  const Case cases[] = {
      {"more than owed", pay("e1", 60.02), "The expense owes 60.00."},
      {"less than a cent", pay("e1", 0.004), "Enter what was paid."},
      {"a negative amount", pay("e1", -5), "Enter what was paid."},
      {"the lock day", locked, "The books are closed up to 31 Mar 2025. Date it after that, or ask the owner to reopen."},
      {"another business's expense", pay("other", 10), "That expense is not here."},
      {"an unknown expense", pay("nope", 10), "That expense is not here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = in_tx([&](Tx& db) { return pay_expense_row(db, "b1", c.in); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
  }
  // A blank date is no date: the payment is today's, and today is in closed books.
  lock_books("2025-04-02");
  ExpensePaymentInput blank = pay("e1", 10);
  blank.payment_date = "  ";
  auto r = in_tx([&](Tx& db) { return pay_expense_row(db, "b1", blank); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "The books are closed up to 2 Apr 2025. Date it after that, or ask the owner to reopen.");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expense_payments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(stored("cloud_expenses", "e1")["amount_paid"], 40);
}

// What a delete does depends on how far each posting got. One that was never sent is withdrawn
// with the expense; one that was sent, whether it finished or failed, may be in the ledger and
// goes into a single reversal job.
TEST_F(ExpensePayments, ADeleteWithdrawsWaitingPostingsAndReversesTheRest) {
  part_paid("e1", {{"amount_paid", 0}, {"payment_status", "unpaid"}});
  for (double amount : {10, 20, 30}) {
    UNWRAP(in_tx([&](Tx& db) { return pay_expense_row(db, "b1", pay("e1", amount)); }));
  }
  // Sorted by id, which need not be the order of paying, so nothing below relies on which amount a
  // payment has.
  const auto payments = UNWRAP(select_rows(conn(), "cloud_expense_payments", "", {}, "id", 10, 0));
  ASSERT_EQ(payments.size(), 3u);
  // By id: the first payment has been posted, the cloud refused the second's posting (sent, so it
  // may have posted before the refusal), and the third's was never sent.
  const std::string posted = payments[0]["id"];
  const std::string refused = payments[1]["id"];
  const std::string waiting = payments[2]["id"];
  // These updates play the part of the job runner and leave three states: done, failed after one
  // attempt, and still pending with no attempt.
  UNWRAP(conn().execute("UPDATE jobs SET status = 'done', dedupe = NULL WHERE dedupe = ?1", {"post:" + posted}));
  UNWRAP(conn().execute("UPDATE jobs SET status = 'failed', attempts = 1, dedupe = NULL WHERE dedupe = ?1",
                        {"post:" + refused}));

  const ChangeContext group = make_change_context("u1", "b1");
  UNWRAP(in_tx([&](Tx& db) { return delete_expense_row(db, group, "e1"); }));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expenses"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expense_payments"), 0);
  // Nothing runs while the delete waits (the cloud may yet refuse it): neither the postings still
  // queued, held back with it, nor the reversal.
  EXPECT_TRUE(UNWRAP(pending_jobs(conn(), 100)).empty());
  std::vector<JobRow> reversals;
  // jobs_by_status lists the held jobs that pending_jobs left out: they keep the status pending
  // and are merely not offered for running. The third payment's posting is among them, so the
  // reversal is picked by kind.
  for (auto& job : UNWRAP(jobs_by_status(conn(), "pending"))) {
    if (job.kind == "reverse_payment_postings") reversals.push_back(std::move(job));
  }
  ASSERT_EQ(reversals.size(), 1u);
  // The posted and the refused payments in id order, then the expense itself; the payment whose
  // posting was not sent is left out. Braces around these strings build a JSON array.
  EXPECT_EQ(reversals[0].payload["paymentIds"], (Json{posted, refused, "e1"}));
  EXPECT_EQ(reversals[0].payload["reference"], "EXP-0007");
  EXPECT_EQ(job_dedupe(reversals[0].id), "reverse:" + posted + "," + refused + ",e1");
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE op = 'DELETE'"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE op = 'DELETE' AND label = 'Expense EXP-0007 deleted'"), 1);
  // Landed, the delete takes them out; the refused posting too: nobody can send it again after
  // its reversal.
  UNWRAP(mark_outbox_done(conn(), count("SELECT id FROM outbox WHERE label = 'Expense EXP-0007 deleted'")));
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE dedupe = 'post:" + waiting + "'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE status = 'failed'"), 0);
  // The one left is the posting that was done; it stays as a finished job.
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind LIKE 'post_%'"), 1);

  // Without payments the expense's own id is reversed.
  part_paid("e2", {{"amount_paid", 0}});
  UNWRAP(in_tx([&](Tx& db) { return delete_expense_row(db, group, "e2"); }));
  const auto after = UNWRAP(jobs_by_status(conn(), "pending"));
  // The reversals for e1 and e2, neither of which has run. Their order is left open, hence the
  // either-or below.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].payload["paymentIds"] == Json{"e2"} || after[1].payload["paymentIds"] == Json{"e2"});
}

// The business comes from the group's context and not from the expense: b1 asking to delete b2's
// row gets the same answer as for an unknown id, and b2's payment p-other stays.
TEST_F(ExpensePayments, ADeleteKeepsToTheGroupsBusiness) {
  UNWRAP(upsert_row(conn(), "cloud_expenses", {{"id", "other"}, {"business_id", "b2"}, {"total", 100}}));
  UNWRAP(upsert_row(conn(), "cloud_expense_payments",
                    {{"id", "p-other"}, {"business_id", "b2"}, {"expense_id", "other"}, {"amount", 5}}));
  const ChangeContext group = make_change_context("u1", "b1");
  for (const char* id : {"other", "nope"}) {
    auto r = in_tx([&](Tx& db) { return delete_expense_row(db, group, id); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "That expense is not here.");
  }
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expense_payments"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

// Adds nothing but a name of its own for the repeat tests; set-up and helpers are inherited.
class RepeatExpense : public ExpensePayments {};

// The copy takes the parent's next date, 28 February, and the parent moves one month on from
// there, to 28 March. The 31st of the original expense date does not come back, because the next
// step counts from the stored date.
TEST_F(RepeatExpense, EachCopyIsOwedInFullAndTheNextDateMovesOn) {
  part_paid("rent", {{"description", "Rent"}, {"expense_date", "2025-01-31"}, {"is_recurring", true},
                     {"recurring_interval", "monthly"}, {"recurring_next_date", "2025-02-28"},
                     {"due_date", "2025-02-05"}, {"notes", "Shop"}, {"tax_rate", 10}, {"category_id", "cat-fuel"},
                     {"attachments", Json::array({"x"})}});
  const Json copy = UNWRAP(
      in_tx([&](Tx& db) { return repeat_expense_row(db, "b1", "rent", std::string("EXP-0001"), std::string("u1")); }));
  EXPECT_EQ(copy["expense_date"], "2025-02-28");
  EXPECT_EQ(copy["expense_number"], "EXP-0001");
  EXPECT_EQ(copy["recurring_parent_id"], "rent");
  EXPECT_EQ(copy["payment_status"], "unpaid");
  // The parent has 40 paid, but its payments are its own: the copy starts at nothing paid and the
  // whole 100 owed.
  EXPECT_EQ(copy["amount_paid"], 0.0);
  EXPECT_EQ(copy["balance_due"], 100.0);
  EXPECT_EQ(copy["total"], 100.0);
  EXPECT_EQ(copy["is_recurring"], false);
  EXPECT_EQ(copy["created_by"], "u1");
  EXPECT_EQ(copy["notes"], "Shop");
  EXPECT_EQ(copy["category_id"], "cat-fuel");
  // Present but null, while the fields below are missing altogether. A const Json must not be
  // indexed with a missing key, so those are checked with contains.
  EXPECT_EQ(copy["reference_number"], nullptr);  // the parent has none
  for (const char* absent : {"due_date", "recurring_interval", "recurring_next_date", "attachments"}) {
    EXPECT_FALSE(copy.contains(absent)) << absent;
  }
  EXPECT_EQ(stored("cloud_expenses", "rent")["recurring_next_date"], "2025-03-28");

  // Offline: a provisional number; the copy comes from the moved date.
  const Json second =
      UNWRAP(in_tx([&](Tx& db) { return repeat_expense_row(db, "b1", "rent", std::nullopt, std::nullopt); }));
  EXPECT_EQ(second["expense_date"], "2025-03-28");
  // regex_match has to cover the whole text, so the number is exactly the prefix and eight capital
  // letters.
  EXPECT_TRUE(std::regex_match(second["expense_number"].get<std::string>(), std::regex("EXP-PENDING-[A-Z]{8}")));
  EXPECT_EQ(second["created_by"], nullptr);
  EXPECT_EQ(stored("cloud_expenses", "rent")["recurring_next_date"], "2025-04-28");
  // Each call: the copy and the moved parent in one group.
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM outbox"), 2);
  // Parent and copies are told apart by label: the parent shows its number, the copies the
  // description Rent, even the first, which was given the number EXP-0001.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Expense EXP-0007'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Expense Rent'"), 2);
}

// A month without the day falls back to its last day: 31 January plus one month is 28 February,
// and 30 November plus three is 28 February. Without a next date, the copy's date is the expense
// date plus one interval: 29 February 2024 gives 28 February 2025, and the parent moves on to
// 2026. With neither date, both come out empty.
TEST_F(RepeatExpense, IntervalsAndMissingDates) {
  struct Case {
    const char* what;
    Json extra;
    const char* copy_date;
    const char* next;
  };
  const Case cases[] = {
      {"an unknown interval counts as monthly", {{"recurring_interval", "weekly"}, {"recurring_next_date", "2025-01-31"}},
       "2025-01-31", "2025-02-28"},
      {"quarterly", {{"recurring_interval", "quarterly"}, {"recurring_next_date", "2024-11-30"}}, "2024-11-30",
       "2025-02-28"},
      {"no next date: the expense date plus the interval", {{"recurring_interval", "yearly"}, {"expense_date", "2024-02-29"}},
       "2025-02-28", "2026-02-28"},
      {"no dates at all", {{"recurring_interval", "monthly"}}, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "r" + std::to_string(++n);
    Json extra = c.extra;
    extra["is_recurring"] = true;
    part_paid(id, extra);
    const Json copy = UNWRAP(in_tx([&](Tx& db) { return repeat_expense_row(db, "b1", id, "N", std::nullopt); }));
    EXPECT_EQ(copy["expense_date"], c.copy_date);
    EXPECT_EQ(stored("cloud_expenses", id)["recurring_next_date"], c.next);
  }
}

// The flag has to be a real JSON true: a missing flag, false and the text "true" all mean no
// repeat. A foreign expense is reported as not here even though it does repeat.
TEST_F(RepeatExpense, RefusalsKeepTheNextDateAndWriteNothing) {
  struct Case {
    const char* what;
    Json extra;
    const char* business;
    std::string refusal;
  };
  const Case cases[] = {
      {"not repeating", {{"is_recurring", false}}, "b1", "That expense does not repeat."},
      {"no repeat flag", Json::object(), "b1", "That expense does not repeat."},
      {"a repeat flag that is text", {{"is_recurring", "true"}}, "b1", "That expense does not repeat."},
      {"another business's expense", {{"is_recurring", true}}, "b2", "That expense is not here."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "x" + std::to_string(++n);
    Json extra = c.extra;
    // Given to each case so that a date moved in spite of the refusal would show.
    extra["recurring_next_date"] = "2025-05-01";
    part_paid(id, extra);
    auto r = in_tx([&](Tx& db) { return repeat_expense_row(db, c.business, id, "N", std::nullopt); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
    EXPECT_EQ(stored("cloud_expenses", id)["recurring_next_date"], "2025-05-01");
  }
  auto unknown = in_tx([&](Tx& db) { return repeat_expense_row(db, "b1", "nope", "N", std::nullopt); });
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text, "That expense is not here.");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

// Unlike a payment, which is refused on a closed day, a copy dated 30 June 2025 is made while the
// books are closed up to 31 December.
TEST_F(RepeatExpense, ACopyIsMadeEvenInClosedBooks) {
  lock_books("2025-12-31");
  part_paid("rent", {{"is_recurring", true}, {"recurring_interval", "monthly"}, {"recurring_next_date", "2025-06-30"}});
  const Json copy = UNWRAP(in_tx([&](Tx& db) { return repeat_expense_row(db, "b1", "rent", "N", std::nullopt); }));
  EXPECT_EQ(copy["expense_date"], "2025-06-30");
}

}  // namespace
}  // namespace pos::test
