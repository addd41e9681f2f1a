/*
 * Runs record_till_movement inside in_tx write transactions on the fixture's store, then checks
 * both the movement it returns and the rows it leaves behind. Money in should leave a till
 * movement alone; money out should also leave a cash expense, its payment, a posting job and the
 * outbox entries that send them. Refused input must leave those tables untouched. The session a
 * movement belongs to is never passed in: it is found from what open_session stored beforehand, so
 * that call has to come first. Time comes from a manual clock, which makes dates and timestamps
 * exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sales/till_movements.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Money out goes through the books' own expense writer, so the tests read the expense it stored.
class TillCashMovementTest : public StoreTest {
 protected:
  // Stores two things: the session row and, under register_session_key(business), the id of the
  // session in progress. The default business matches the one input() sets, so a movement recorded
  // afterwards is tied to this session.
  void open_session(const std::string& id, const std::string& business = "b1") {
    UNWRAP(upsert_row(conn(), "cloud_register_sessions", {{"id", id}, {"business_id", business}, {"status", "open"}}));
    UNWRAP(meta_set(conn(), register_session_key(business), id));
  }
  // Fills only the fields a movement needs; a test that wants a category, an expense number or a
  // user sets them on the result.
  MovementInput input(std::string kind, double amount, std::string reason) {
    MovementInput in;
    in.business_id = "b1";
    in.kind = std::move(kind);
    in.amount = amount;
    in.reason = std::move(reason);
    return in;
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }
  std::vector<Json> all(std::string_view table) { return UNWRAP(select_rows(conn(), table, "", {}, "id", 10, 0)); }

  // 09:00 UTC on 1 May 2024. Declared before scoped_, which is built from it: members are
  // constructed in this order and destroyed in reverse.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 9h};
  ScopedClock scoped_{clock_};
};

TEST_F(TillCashMovementTest, AmountIsRoundedToCentsAndNothingAtAllIsRefused) {
  struct Case {
    double given;
    std::optional<double> stored;  // none: refused
  };
  // The amount is rounded before it is checked: 0.004 becomes 0 and is refused, while 0.005
  // becomes 0.01 and is accepted. 1.005 gives 1.0 because the nearest double lies just below
  // 1.005.
  for (const Case& c : {Case{0.004, std::nullopt}, Case{0, std::nullopt}, Case{-5, std::nullopt}, Case{0.005, 0.01},
                        Case{10.126, 10.13}, Case{1.005, 1.0}}) {
    SCOPED_TRACE(c.given);
    auto r = in_tx([&](Tx& wtx) { return record_till_movement(wtx, input("in", c.given, "float")); });
    if (!c.stored) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, "Enter the amount.");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_DOUBLE_EQ(r->amount, *c.stored);
    }
  }
  // One row for each accepted amount: 0.005, 10.126 and 1.005.
  EXPECT_EQ(count("SELECT count(*) FROM till_movements"), 3);
}

TEST_F(TillCashMovementTest, RefusalsComeInOrderAndWriteNothing) {
  struct Case {
    MovementInput in;
    std::string message;
  };
  // The first input breaks all three rules and the second breaks two, so the messages show the
  // order: amount, then reason, then kind. Whitespace alone is no reason, and the kind is matched
  // with its case, so "IN" and "Out" are refused.
  const std::vector<Case> cases = {
      {input("sideways", 0, "  "), "Enter the amount."},
      {input("sideways", 5, " \t "), "Say what it was for."},
      {input("IN", 5, "float"), "Money moves in or out."},
      {input("Out", 5, "float"), "Money moves in or out."},
  };
  open_session("s-1");
  for (const auto& c : cases) {
    auto r = in_tx([&](Tx& wtx) { return record_till_movement(wtx, c.in); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.message);
  }
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expenses"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM till_movements"), 0);
  // Holds although a session was opened, so open_session's own row is not queued here either.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

TEST_F(TillCashMovementTest, MoneyInDuringASessionIsTiedToItAndBooksNoExpense) {
  open_session("5e55a1d2-0000-4000-8000-000000000001");
  MovementInput in = input("in", 50, "  change from the bank ");
  in.by_name = "Ali";
  const CashMovement m = UNWRAP(in_tx([&](Tx& wtx) { return record_till_movement(wtx, in); }));
  EXPECT_EQ(m.session_id, std::optional<std::string>("5e55a1d2-0000-4000-8000-000000000001"));
  EXPECT_EQ(m.reason, "change from the bank");
  EXPECT_EQ(m.expense_id, std::nullopt);
  EXPECT_EQ(m.by_name, std::optional<std::string>("Ali"));
  EXPECT_EQ(m.created_at, "2024-05-01T09:00:00.000000+00:00");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expenses"), 0);
  // Compares whole movements, so what the call returned must equal what reads back from the table.
  EXPECT_EQ(UNWRAP(session_till_movements(conn(), "5e55a1d2-0000-4000-8000-000000000001")),
            std::vector<CashMovement>{m});
}

TEST_F(TillCashMovementTest, MoneyOutBooksACashExpensePaidTodayNamingTheSession) {
  open_session("5e55a1d2-0000-4000-8000-000000000001");
  // 20.004 is rounded to 20 before the expense is made, so the subtotal, total, amount paid and
  // payment below all carry 20.
  MovementInput in = input("out", 20.004, " cleaning supplies ");
  in.category_id = "cat-1";
  in.expense_number = "EXP-7";
  in.user_id = "u1";
  const CashMovement m = UNWRAP(in_tx([&](Tx& wtx) { return record_till_movement(wtx, in); }));
  EXPECT_DOUBLE_EQ(m.amount, 20);

  ASSERT_TRUE(m.expense_id.has_value());
  const Json expense = UNWRAP(get_row(conn(), "cloud_expenses", *m.expense_id)).value();
  EXPECT_EQ(expense["description"], "cleaning supplies");
  // Only the first eight characters of the session id appear in the notes.
  EXPECT_EQ(expense["notes"], "Paid out from the till (session 5e55a1d2)");
  EXPECT_EQ(expense["category_id"], "cat-1");
  EXPECT_EQ(expense["expense_number"], "EXP-7");
  EXPECT_EQ(expense["expense_date"], "2024-05-01");
  EXPECT_EQ(expense["subtotal"], 20.0);
  EXPECT_EQ(expense["tax_amount"], 0.0);
  EXPECT_EQ(expense["total"], 20.0);
  EXPECT_EQ(expense["amount_paid"], 20.0);
  EXPECT_EQ(expense["balance_due"], 0.0);
  EXPECT_EQ(expense["payment_status"], "paid");
  EXPECT_EQ(expense["created_by"], "u1");

  const auto payments = all("cloud_expense_payments");
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["expense_id"], *m.expense_id);
  EXPECT_EQ(payments[0]["payment_method"], "cash");
  EXPECT_EQ(payments[0]["amount"], 20.0);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'post_expense_payment'"), 1);
  // The movement itself stays on this computer: only the expense and its payment go out.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_expenses'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_expense_payments'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 2);
}

TEST_F(TillCashMovementTest, WithoutASessionTheMovementStandsAloneAndTheNotesSaySoPlainly) {
  const CashMovement in = UNWRAP(in_tx([&](Tx& wtx) { return record_till_movement(wtx, input("in", 5, "float")); }));
  EXPECT_EQ(in.session_id, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM till_movements WHERE session_id IS NULL"), 1);

  const CashMovement out = UNWRAP(in_tx([&](Tx& wtx) { return record_till_movement(wtx, input("out", 5, "stamps")); }));
  const Json expense = UNWRAP(get_row(conn(), "cloud_expenses", out.expense_id.value())).value();
  EXPECT_EQ(expense["notes"], "Paid out from the till");
  // Offline the cloud gave no number; the push swaps the provisional one.
  EXPECT_TRUE(expense["expense_number"].get<std::string>().starts_with("EXP-PENDING-"));
}

TEST_F(TillCashMovementTest, ClosedBooksRefuseMoneyOutAndNothingIsWritten) {
  // The lock date is the clock's own day, which shows that the closed period includes the lock
  // date itself.
  UNWRAP(upsert_row(conn(), "cloud_settings",
                    {{"id", "lock"}, {"business_id", "b1"}, {"key", "books_lock"}, {"value", {{"lock_date", "2024-05-01"}}}}));
  auto r = in_tx([&](Tx& wtx) { return record_till_movement(wtx, input("out", 5, "stamps")); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "The books are closed up to 1 May 2024. Date it after that, or ask the owner to reopen.");
  // The refusal comes from booking the expense, yet the movement must not remain without it.
  EXPECT_EQ(count("SELECT count(*) FROM till_movements"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expenses"), 0);
  // Money in books no expense, so the closed books do not stop it.
  EXPECT_TRUE(in_tx([&](Tx& wtx) { return record_till_movement(wtx, input("in", 5, "float")); }).has_value());
}

TEST_F(TillCashMovementTest, ASessionListsOnlyItsOwnMovementsOldestFirst) {
  open_session("s-1");
  const CashMovement first =
      UNWRAP(in_tx([&](Tx& wtx) { return record_till_movement(wtx, input("in", 50, "float")); }));
  // Gives the two movements different times, so oldest first has one possible answer.
  clock_.advance(1min);
  const CashMovement second =
      UNWRAP(in_tx([&](Tx& wtx) { return record_till_movement(wtx, input("out", 20, "cleaning")); }));
  // Inserted directly to put it in another session at 08:00, an hour before the first movement: if
  // the session filter failed, it would head the list.
  UNWRAP(conn().execute(
      "INSERT INTO till_movements (id, business_id, session_id, created_at, kind, amount, reason) "
      "VALUES ('other', 'b1', 's-2', '2024-05-01T08:00:00.000000+00:00', 'in', 1, 'x')"));
  EXPECT_EQ(UNWRAP(session_till_movements(conn(), "s-1")), (std::vector<CashMovement>{first, second}));
  // A session with no movements gives an empty list, not an error.
  EXPECT_TRUE(UNWRAP(session_till_movements(conn(), "s-none")).empty());
}

}  // namespace
}  // namespace pos::test
