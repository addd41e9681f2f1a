// The figure panels: web-shop order headlines, category counts, expense and purchasing figures.
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/lists/expense_figures.hpp"
#include "core/lists/order_figures.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Each order is stored together with a twin, so a figure that forgot the business would come out
// too high.
class OrderHeadlines : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    // The first four times sit on the edges of a day at +05:00, which runs from 19:00 UTC to 19:00
    // UTC. N1 falls exactly on the start and N3 exactly on the end; N2 is one second before the
    // end and N4 one second before the start.
    const std::vector<Json> orders = {
        {{"id", "N1"}, {"created_at", "2024-04-30T19:00:00Z"}, {"total", 10}},  // no status: new; no payment: unpaid
        {{"id", "N2"}, {"status", "paid"}, {"payment_status", "paid"}, {"created_at", "2024-05-01T18:59:59Z"}},
        {{"id", "N3"}, {"status", "pending"}, {"payment_status", "refunded"}, {"created_at", "2024-05-01T19:00:00Z"}},
        {{"id", "N4"}, {"status", "awaiting_payment"}, {"payment_status", "unpaid"}, {"total", 40},
         {"created_at", "2024-04-30T18:59:59Z"}},
        {{"id", "N5"}, {"status", "processing"}, {"delivery_method", "pickup"}, {"total", 50}},
        {{"id", "N6"}, {"status", "shipped"}, {"payment_status", "paid"}},
        {{"id", "N7"}, {"status", "cancelled"}, {"total", 70}},
        {{"id", "N8"}, {"status", "completed"}, {"total", 80}},
        {{"id", "N9"}, {"status", "confirmed"}, {"delivery_method", "delivery"}, {"payment_status", "refunded"}},
    };
    for (const auto& o : orders) {
      put("cloud_webshop_orders", o);
      put_twin("cloud_webshop_orders", o);
    }
  }
  OrderFigures figures(std::optional<std::string> start, std::optional<std::string> end) {
    return UNWRAP(query_order_figures(conn(), test::kListShop, OrderFiguresQuery{std::move(start), std::move(end)}));
  }
};

TEST_F(OrderHeadlines, TheDayCountsOnlyNewOrders) {
  // The bounds carry an offset while the orders are stored in UTC, so they have to be compared as
  // moments. As plain text, N1 at "2024-04-30T19" would seem to fall before the day.
  const auto f = figures("2024-05-01T00:00:00+05:00", "2024-05-02T00:00:00+05:00");
  EXPECT_EQ(f.new_today, 2);  // from 19:00 UTC the day before, up to but not including 19:00 UTC
  // N1, N4 and N5 with 10 + 40 + 50. The cancelled N7 and the completed N8 have no payment status
  // either, but are not counted, and a refunded order is not unpaid.
  EXPECT_EQ(f.unpaid, 3);
  EXPECT_DOUBLE_EQ(f.unpaid_sum, 100);
  // N6 and N9. N6 names no delivery method, so a missing one counts as delivery.
  EXPECT_EQ(f.to_deliver, 2);  // the pickup order is not to deliver
  // Without a usable start there is no day to count, so new_today is 0 rather than every new
  // order. The other three figures don't depend on the day.
  for (const auto& start : std::vector<std::optional<std::string>>{"all", " ", std::nullopt}) {
    const auto open = figures(start, "2024-05-02T00:00:00+05:00");
    EXPECT_EQ(open.new_today, 0);
    EXPECT_EQ(open.unpaid, f.unpaid);
    EXPECT_EQ(open.unpaid_sum, f.unpaid_sum);
    EXPECT_EQ(open.to_deliver, f.to_deliver);
  }
  // N3 joins N1 and N2 once the end is open; N4 still lies before the start.
  EXPECT_EQ(figures("2024-05-01T00:00:00+05:00", "all").new_today, 3);  // a day without end
}

TEST_F(OrderHeadlines, CategoryCountsLeaveOutDeletedAndUncategorised) {
  // c1 keeps p1 and p2, because an is_deleted of false is not a deletion. c2 keeps just p7, since
  // p4 is flagged with the number 1 and p5 carries a deletion date. p7 shows that a product with a
  // parent is counted like any other.
  const std::vector<Json> products = {
      {{"id", "p1"}, {"category_id", "c1"}},
      {{"id", "p2"}, {"category_id", "c1"}, {"is_deleted", false}},
      {{"id", "p3"}, {"category_id", "c1"}, {"is_deleted", true}},
      {{"id", "p4"}, {"category_id", "c2"}, {"is_deleted", 1}},
      {{"id", "p5"}, {"category_id", "c2"}, {"deleted_at", "2024-01-01"}},
      {{"id", "p6"}},
      {{"id", "p7"}, {"category_id", "c2"}, {"parent_product_id", "p1"}},
      {{"id", "p8"}, {"category_id", "B"}},
  };
  for (const auto& p : products) {
    put("cloud_products", p);
    put_twin("cloud_products", p);
  }
  EXPECT_EQ(UNWRAP(query_category_counts(conn(), test::kListShop)), (ListCounts{{"B", 1}, {"c1", 2}, {"c2", 1}}));
  // A category id that is not text fails the whole query; the row is not skipped and the counts
  // before it are not returned.
  put("cloud_products", {{"id", "p9"}, {"category_id", 42}});
  EXPECT_FALSE(query_category_counts(conn(), test::kListShop));
}

class ExpensePanel : public test::ListStore {
 protected:
  // Today is passed into the query instead of being read from a clock, so lateness and the range
  // of months stay the same on every run.
  static constexpr std::string_view kToday = "2024-03-15";
  void SetUp() override {
    ListStore::SetUp();
    // E1 has no stored balance, so 100 less 40 is owed. E2 is below one cent and counts as
    // settled. E4 to E7 cover the share of tax that has been paid: in full, half, overpaid, and a
    // total of zero. R1 to R5 surround today with next dates and vary the recurring flag.
    const std::vector<Json> expenses = {
        {{"id", "E1"}, {"total", 100}, {"amount_paid", 40}, {"due_date", "2024-03-01"}, {"expense_date", "2024-03-02"}},
        {{"id", "E2"}, {"total", 50}, {"balance_due", 0.004}, {"due_date", "2024-01-01"}, {"expense_date", "2024-02-10"}},
        {{"id", "E3"}, {"total", 30}, {"balance_due", 30}, {"expense_date", "2023-10-01"}},
        {{"id", "E4"}, {"total", 10}, {"tax_amount", 10}, {"amount_paid", 10}, {"balance_due", -5}},
        {{"id", "E5"}, {"total", 110}, {"tax_amount", 10}, {"amount_paid", 55}, {"balance_due", 55},
         {"due_date", "2024-03-15"}, {"expense_date", "2024-04-02"}},
        {{"id", "E6"}, {"total", 110}, {"tax_amount", 10}, {"amount_paid", 200}, {"balance_due", 0},
         {"expense_date", "2024-01-05"}},
        {{"id", "E7"}, {"total", 0}, {"tax_amount", 10}, {"amount_paid", 5}, {"balance_due", 0},
         {"expense_date", "2024-01-06"}},
        {{"id", "R1"}, {"is_recurring", true}, {"recurring_next_date", "2024-03-15"}},
        {{"id", "R2"}, {"is_recurring", "true"}, {"recurring_next_date", "2024-03-01"}},
        {{"id", "R3"}, {"is_recurring", false}, {"recurring_next_date", "2024-01-01"}},
        {{"id", "R4"}, {"is_recurring", true}, {"recurring_next_date", "2024-03-16"}},
        {{"id", "R5"}, {"is_recurring", true}},
    };
    for (const auto& e : expenses) {
      put("cloud_expenses", e);
      put_twin("cloud_expenses", e);
    }
  }
  // By default no bound is set, so expenses without a date are included too.
  ExpenseFigures figures(ExpenseFiguresQuery q = {}) {
    return UNWRAP(query_expense_figures(conn(), test::kListShop, kToday, q));
  }
};

TEST_F(ExpensePanel, OwedOverdueAndInputTax) {
  const auto f = figures();
  EXPECT_DOUBLE_EQ(f.owed, 145);  // 60 worked out from total and paid, 30, 55; not 0.004 nor -5
  EXPECT_EQ(f.owed_count, 3);
  EXPECT_DOUBLE_EQ(f.overdue, 60);  // due today (E5) and no due date (E3) are not late
  EXPECT_EQ(f.overdue_count, 1);
  EXPECT_DOUBLE_EQ(f.input_tax, 25);  // 5 of half paid, 10 paid over, 10 of E4, nothing of total 0
  struct Case {
    std::optional<std::string> from, to;
    double tax;
  };
  // From January on, E5 gives 5 and E6 gives 10, while the undated E4 drops out. An end in March
  // also removes E5, which is dated in April. "all" and a blank bound count as none, so E4 is back
  // and the tax is 25 again.
  const std::vector<Case> cases = {
      {"2024-01-01", std::nullopt, 15},  // an expense without a date is out once a bound is set
      {"2024-01-01T00:00:00Z", "2024-03-31", 10},
      {"all", " ", 25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(figures({c.from, c.to, std::nullopt}).input_tax, c.tax) << c.from.value_or("-");
  }
}

TEST_F(ExpensePanel, MonthsAndDueRepeats) {
  const auto f = figures();
  std::vector<std::string> months;
  for (const auto& m : f.months) months.push_back(fmt::format("{} {} {}", m.month, m.total, m.sales));
  // The list is the six months ending with today's, oldest first, and months without expenses
  // appear as zeros. January holds E6 and E7, so it counts 2 although E7 adds nothing. The undated
  // E4 belongs to no month.
  EXPECT_EQ(months, (std::vector<std::string>{"2023-10 30 1", "2023-11 0 0", "2023-12 0 0", "2024-01 110 2",
                                              "2024-02 50 1", "2024-03 100 1"}));  // April's E5 is in none
  // The earlier date comes first, and a repeat due today is already included. R4 is due tomorrow,
  // R3 is switched off and R5 has no next date.
  EXPECT_EQ(ids_of(f.due), (std::vector<std::string>{"R2", "R1"}));  // the text "true" repeats too
}

TEST_F(ExpensePanel, AtMostFiftyDueRepeats) {
  // 51 rows are one more than the cap, so the cut shows whatever the fixture adds. They share one
  // date, which leaves the id to decide which of them stay.
  for (int i = 0; i < 51; ++i) {
    put("cloud_expenses", {{"id", fmt::format("Z{:02}", i)}, {"is_recurring", true}, {"recurring_next_date", "2024-02-01"}});
  }
  const auto due = figures().due;
  // The size has to hold before the first and last entries are read.
  ASSERT_EQ(due.size(), 50u);
  EXPECT_EQ(due.front()["id"], "Z00");
  EXPECT_EQ(due.back()["id"], "Z49");  // Z50, R2 and R1 come later
}

class PurchasingPanel : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    const auto line = [](double ordered, double received, double cost) {
      return Json{{"orderedQuantity", ordered}, {"receivedQuantity", received}, {"costPerUnit", cost}};
    };
    // Orders that should be left out mostly carry 900, so one counted by mistake stands out in the
    // sums. The "junk" line and the items stored as plain text check that malformed items add
    // nothing and don't make the query fail.
    const std::vector<Json> orders = {
        {{"id", "draft"}, {"status", "draft"}, {"total", 500}, {"items", Json::array({line(10, 0, 1)})}},
        {{"id", "sent"}, {"status", "sent"}, {"total", 100},
         {"items", Json::array({line(10, 4, 2.5), line(3, 5, 9), "junk"})}},
        {{"id", "received"}, {"status", "received"}, {"total", 900}, {"items", Json::array({line(9, 0, 9)})}},
        {{"id", "cancelled"}, {"status", "cancelled"}, {"total", 900}},
        {{"id", "enquiry"}, {"status", "enquiry"}, {"total", 900}},
        {{"id", "import"}, {"status", "sent"}, {"total", 900}, {"import_goods_of", "imp-1"}},
        {{"id", "no-status"}, {"total", 20}, {"items", "none"}},
        {{"id", "approved"}, {"status", "approved"}, {"total", 30.126}},
    };
    for (const auto& o : orders) {
      put("cloud_purchase_orders", o);
      put_twin("cloud_purchase_orders", o);
    }
    // The due dates surround 2024-05-10 and the week after it. "late" has no stored balance and
    // owes 100 less 30. "settled" and "overpaid" are long past due, yet they owe nothing and so
    // must not appear as overdue.
    const std::vector<Json> bills = {
        {{"id", "today"}, {"balance_due", 50}, {"due_date", "2024-05-10"}},
        {{"id", "week"}, {"balance_due", 20}, {"due_date", "2024-05-17T12:00:00Z"}},
        {{"id", "eight-days"}, {"balance_due", 10}, {"due_date", "2024-05-18"}},
        {{"id", "late"}, {"total", 100}, {"amount_paid", 30}, {"due_date", "2024-05-09"}},
        {{"id", "undated"}, {"balance_due", 5}},
        {{"id", "blank-due"}, {"balance_due", 5}, {"due_date", ""}},  // a due date left blank: undated
        {{"id", "settled"}, {"balance_due", 0.004}, {"due_date", "2024-05-01"}},
        {{"id", "overpaid"}, {"balance_due", -10}, {"due_date", "2024-05-01"}},
    };
    for (const auto& b : bills) {
      put("cloud_supplier_bills", b);
      put_twin("cloud_supplier_bills", b);
    }
  }
};

TEST_F(PurchasingPanel, OrdersAndBills) {
  const auto f = UNWRAP(query_purchasing_figures(conn(), test::kListShop, "2024-05-10"));
  EXPECT_EQ(f.open_orders, 2);
  EXPECT_EQ(f.live_count, 4);              // a draft and an order without status are live
  // 500 + 100 + 20 + 30.126 makes 650.126. The received, cancelled, enquiry and import orders are
  // not part of it.
  EXPECT_DOUBLE_EQ(f.live_value, 650.13);  // rounded to cents once, at the end
  EXPECT_EQ(f.awaiting_count, 3);
  // The draft's ten units at 1 are not awaited, or this would be 25.
  EXPECT_DOUBLE_EQ(f.awaiting_value, 15);  // 6 left at 2.5; the over-received line adds 0
  // 50 + 20 + 10 + 70 + 5 + 5: bills without a due date are owed too, though they are neither
  // overdue nor due soon.
  EXPECT_DOUBLE_EQ(f.owed, 160);
  EXPECT_EQ(f.owing_count, 6);
  EXPECT_DOUBLE_EQ(f.overdue, 70);
  EXPECT_EQ(f.overdue_count, 1);
  EXPECT_DOUBLE_EQ(f.due_soon, 70);  // due today and seven days on; eight days on is only owed
  EXPECT_EQ(f.due_soon_count, 2);
}

// The date reader takes a day without its leading zeros; the due dates are still compared with the
// day itself, not with the text as typed ("2024-05-17" sorts before "2024-5-10").
TEST_F(PurchasingPanel, ADayWithoutLeadingZerosIsTheSameDay) {
  const auto padded = UNWRAP(query_purchasing_figures(conn(), test::kListShop, "2024-05-10"));
  const auto short_form = UNWRAP(query_purchasing_figures(conn(), test::kListShop, "2024-5-10"));
  EXPECT_DOUBLE_EQ(short_form.overdue, padded.overdue);
  // Compared with the day as typed, every dated bill in May would sort before "2024-5-10" and the
  // count would be 4.
  EXPECT_EQ(short_form.overdue_count, 1);
  EXPECT_DOUBLE_EQ(short_form.due_soon, padded.due_soon);
  EXPECT_EQ(short_form.due_soon_count, 2);
}

TEST_F(PurchasingPanel, ATodayThatIsNoDayGivesNoFigures) {
  auto r = query_purchasing_figures(conn(), test::kListShop, "15/03/2024");
  // A day in another format fails the call as a whole, so a caller can't mistake zeros for real
  // figures.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "input contains invalid characters");
}

}  // namespace
}  // namespace pos
