// The cash book, the till's paid-outs and the expense commands on a real store, for a shop in the
// Maldives (UTC+5) whose books are closed up to 31 March 2025: till money in the business's own
// currency and on the day it was taken, "today" as the business's own day, and a paid-out that
// stays with the till's cash movements.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

class CashBookCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    put_row("cloud_settings", {{"id", "lock"}, {"business_id", "b1"}, {"key", "books_lock"},
                               {"value", {{"lock_date", "2025-03-31"}}}});
  }
  void sale(const std::string& id, const std::string& at, Json payments, Json extra = Json::object()) {
    Json row = {{"id", id}, {"business_id", "b1"}, {"transaction_number", id}, {"created_at", at},
                {"updated_at", at}, {"status", "completed"}, {"payments", std::move(payments)}};
    row.update(extra);
    put_row("cloud_transactions", row);
  }
  static Json paid(const char* method, double amount, const std::string& at) {
    return Json{{"method", method}, {"amount", amount}, {"paid_at", at}};
  }
  // "date source reference direction amount" of each line of the period's cash book.
  std::vector<std::string> book_lines(const Json& book) {
    std::vector<std::string> out;
    for (const auto& l : book["lines"]) {
      out.push_back(l["date"].get<std::string>() + " " + l["source"].get<std::string>() + " " +
                    l["reference"].get<std::string>() + " " + l["direction"].get<std::string>() + " " +
                    l["amount"].dump());
    }
    return out;
  }
  Json row(const std::string& table, const std::string& id) {
    auto g = lock_db(*app_->store);
    auto r = get_row(*g, table, id);
    return r && *r ? **r : Json();
  }
  std::int64_t count(const std::string& sql, const SqlParams& params = {}) {
    auto g = lock_db(*app_->store);
    return g->query_int(sql, params).value_or(-1);
  }
};

using Lines = std::vector<std::string>;

TEST_F(CashBookCommands, TillMoneyIsBookedInTheBusinessCurrencyOnTheDayItWasTaken) {
  // USD 10 at 15.42, paid with USD 20 and USD 10 handed back; a USD 5 refund.
  sale("U1", "2025-02-10T05:00:00+00:00", {paid("cash", 20, "2025-02-10T05:00:00+00:00")},
       {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 10}, {"base_currency_total", 154.2},
        {"change_given", 10}});
  sale("U2", "2025-02-11T05:00:00+00:00", {paid("cash", -5, "2025-02-11T05:00:00+00:00")},
       {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", -5}, {"base_currency_total", -77.1},
        {"transaction_type", "return"}});
  // Sold on account in early January, paid off in February and on 1 March (Malé time).
  sale("S0", "2025-01-05T05:00:00+00:00",
       {paid("credit", 50, "2025-01-05T05:00:00+00:00"), paid("cash", 30, "2025-02-14T06:00:00+00:00"),
        paid("card", 20, "2025-02-28T20:00:00+00:00")},
       {{"total", 50}, {"updated_at", "2025-02-28T20:00:00+00:00"}});
  // 31 January: 40 taken at the counter, the other 60 on 15 February.
  sale("S1", "2025-01-31T10:00:00+00:00",
       {paid("cash", 40, "2025-01-31T10:00:00+00:00"), paid("cash", 60, "2025-02-15T09:00:00+00:00")},
       {{"total", 100}, {"updated_at", "2025-02-15T09:00:00+00:00"}});
  // An entry without a time of its own counts on the sale's day.
  sale("S2", "2025-02-20T05:00:00+00:00", {Json{{"method", "cash"}, {"amount", 7}}}, {{"total", 7}});

  const Json february = ok_json("cashbook", {{"from", "2025-02-01"}, {"to", "2025-02-28"}});
  EXPECT_EQ(book_lines(february), (Lines{"2025-02-10T10:00:00+05:00 Sale U1 in 154.2",
                                         "2025-02-11T10:00:00+05:00 Return U2 out 77.1",
                                         "2025-02-14T11:00:00+05:00 Sale S0 in 30.0",
                                         "2025-02-15T14:00:00+05:00 Sale S1 in 60.0",
                                         "2025-02-20T10:00:00+05:00 Sale S2 in 7.0"}));
  EXPECT_EQ(february["totalIn"], 251.2);
  EXPECT_EQ(february["totalOut"], 77.1);
  EXPECT_EQ(february["byMethod"], (Json{{"cash", 174.1}}));

  const Json january = ok_json("cashbook", {{"from", "2025-01-01"}, {"to", "2025-01-31"}});
  EXPECT_EQ(book_lines(january), (Lines{"2025-01-31T15:00:00+05:00 Sale S1 in 40.0"}));
  // Each line carries its time in Malé: the card payment of 20:00 UTC on 28 February is dated 1 March
  // in the March book it is counted in.
  const Json march = ok_json("cashbook", {{"from", "2025-03-01"}, {"to", "2025-03-31"}});
  EXPECT_EQ(book_lines(march), (Lines{"2025-03-01T01:00:00+05:00 Sale S0 in 20.0"}));
  EXPECT_EQ(march["byMethod"], (Json{{"card", 20.0}}));
}

TEST_F(CashBookCommands, TodayIsTheBusinessesOwnDay) {
  // 01:00 on 1 April in Malé is still 31 March in UTC, inside the closed books.
  ManualClock at(std::chrono::sys_days(std::chrono::year{2025} / 3 / 31) + std::chrono::hours(20));
  ScopedClock use(at);
  const std::string closed = "The books are closed up to 31 Mar 2025. Date it after that, or ask the owner to reopen.";
  struct Case {
    Json zone;            // the business's `timezone`
    std::string refusal;  // empty: recorded on 1 April
  };
  const std::vector<Case> cases = {{"Indian/Maldives", ""}, {nullptr, closed}, {"Atlantis/Harbour", closed}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone.dump());
    put_row("businesses", {{"id", "b1"}, {"currency", "MVR"}, {"timezone", c.zone}});
    const std::string owed = "owed-" + std::to_string(++n);
    put_row("cloud_expenses", {{"id", owed}, {"business_id", "b1"}, {"expense_number", "EXP-" + owed},
                               {"description", "Ice"}, {"expense_date", "2025-04-01"}, {"subtotal", 30}, {"total", 30},
                               {"amount_paid", 0}, {"balance_due", 30}, {"payment_status", "unpaid"}});
    const auto paid_out = call("move_cash", {{"input", {{"kind", "out"}, {"amount", 5}, {"reason", "Tea"}}}});
    const auto saved = call("save_expense", {{"input", {{"businessId", "b1"}, {"description", "Fuel"}, {"subtotal", 12}}}});
    const auto payment =
        call("pay_expense", {{"input", {{"expenseId", owed}, {"amount", 10}, {"method", "cash"}}}});
    if (!c.refusal.empty()) {
      for (const auto* r : {&paid_out, &saved, &payment}) EXPECT_EQ(r->has_value() ? std::string() : r->error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(paid_out.has_value()) << paid_out.error();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    ASSERT_TRUE(payment.has_value()) << payment.error();
    const std::string expense_id = Json::parse(*paid_out)["expenseId"];
    EXPECT_EQ(row("cloud_expenses", expense_id)["expense_date"], "2025-04-01");
    EXPECT_EQ(Json::parse(*saved)["expense_date"], "2025-04-01");
    for (const std::string& paid_on : {expense_id, owed}) {
      EXPECT_EQ(count("SELECT count(*) FROM cloud_expense_payments WHERE json_extract(data, '$.expense_id') = ?1 AND "
                      "json_extract(data, '$.payment_date') = '2025-04-01'",
                      {paid_on}),
                1)
          << paid_on;
    }
    // The paid-out is in that day's cash book.
    const Json book = ok_json("cashbook", {{"from", "2025-04-01"}, {"to", "2025-04-01"}});
    EXPECT_EQ(book["totalOut"], 15.0);
  }
}

TEST_F(CashBookCommands, APaidOutIsNotDeletedAsAnExpense) {
  const std::string stays =
      "This expense was paid out of the till and stays with the till's cash movements. To undo it, pay the money "
      "back into the till as a cash movement.";
  const Json moved = ok_json("move_cash", {{"input", {{"kind", "out"}, {"amount", 12}, {"reason", "Tea"}}}});
  const std::string here = moved["expenseId"];
  // Paid out on another till of the business: only its notes tell.
  auto expense = [&](const std::string& id, Json notes) {
    put_row("cloud_expenses", {{"id", id}, {"business_id", "b1"}, {"expense_number", "EXP-" + id},
                               {"description", "Tea"}, {"expense_date", "2025-04-02"}, {"total", 5},
                               {"amount_paid", 5}, {"payment_status", "paid"}, {"notes", std::move(notes)}});
  };
  expense("other-till", "Paid out from the till (session 1a2b3c4d)");
  expense("no-session", "Paid out from the till");
  expense("bought", "Paid out from the till's float by the owner, then sold");
  expense("plain", nullptr);

  for (const std::string& id : {here, std::string("other-till"), std::string("no-session")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_of("delete_expense", {{"id", id}}), stays);
    EXPECT_FALSE(row("cloud_expenses", id).is_null());
  }
  EXPECT_EQ(count("SELECT count(*) FROM cloud_expense_payments WHERE json_extract(data, '$.expense_id') = ?1", {here}), 1);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'reverse_payment_postings'"), 0);
  // The cash book still shows the paid-out.
  const Json book = ok_json("cashbook", {{"from", "2020-01-01"}, {"to", "2099-12-31"}});
  ASSERT_EQ(book["lines"].size(), 1u);
  EXPECT_EQ(book["lines"][0]["id"], here);

  for (const char* id : {"bought", "plain"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ok_json("delete_expense", {{"id", id}}), Json(nullptr));
    EXPECT_TRUE(row("cloud_expenses", id).is_null());
  }
}

}  // namespace
}  // namespace pos::test
