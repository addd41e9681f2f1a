// The sales report screens on one hand-worked month of a shop in the Maldives (UTC+5, MVR): till
// sales on both sides of midnight there, a split payment, a credit sale, a return, a cancelled
// sale, a web-shop order, invoice payments (one in USD, one reversed), a plan payment and open
// balances.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lists/trading_dashboard.hpp"
#include "core/store/rows.hpp"
#include "reports/period_figures.hpp"
#include "reports/period_sales.hpp"
#include "reports/product_buyers.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Figures in several tests are worked from these rows, so changing one amount or instant moves
// expectations in more than one place. Each element pairs a table name with a document. Times are
// stored in UTC and counted five hours later: T4 at 19:30Z on 30 April is 00:30 on 1 May, while T5
// at 19:10Z on 31 May is 00:10 on 1 June and falls outside May. Row x1 belongs to another
// business, and its 999 would stand out in a figure that ignored the business id.
constexpr std::string_view kMonthRows = R"([
  ["businesses", {"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"}],
  ["cloud_transactions", {"id": "t1", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T1", "created_at": "2025-05-01T04:00:00Z", "total": 100,
    "tax_amount": 8, "payments": [{"method": "cash", "amount": 60}, {"method": "card", "amount": 40}],
    "items": [{"product_id": "tea", "name": "Tea", "quantity": 4, "total": 100}]}],
  ["cloud_transactions", {"id": "t2", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T2", "created_at": "2025-05-01T05:30:00Z", "total": 50,
    "discount_amount": 5, "payments": [{"method": "cash", "amount": 50}],
    "items": [{"product_id": "tea", "name": "Tea", "quantity": 2, "total": 50}]}],
  ["cloud_transactions", {"id": "t3", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T3", "created_at": "2025-05-02T06:15:00Z", "total": 200,
    "balance_due": 100, "payments": [{"method": "cash", "amount": 100}, {"method": "credit", "amount": 100}],
    "items": [{"product_id": "cake", "name": "Cake", "quantity": 1, "total": 200}]}],
  ["cloud_transactions", {"id": "t4", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T4", "created_at": "2025-04-30T19:30:00+00:00", "total": 20,
    "payments": [{"method": "card", "amount": 20}]}],
  ["cloud_transactions", {"id": "t5", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T5", "created_at": "2025-05-31T19:10:00Z", "total": 40,
    "payments": [{"method": "card", "amount": 40}]}],
  ["cloud_transactions", {"id": "t6", "business_id": "mv", "source": "pos", "status": "cancelled",
    "transaction_type": "sale", "transaction_number": "T6", "created_at": "2025-05-02T08:00:00Z", "total": 70,
    "payments": [{"method": "cash", "amount": 70}]}],
  ["cloud_transactions", {"id": "r1", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "return", "transaction_number": "R1", "created_at": "2025-05-02T07:00:00Z", "total": -30,
    "payment_method": "cash", "payments": [{"method": "cash", "amount": -30}]}],
  ["cloud_transactions", {"id": "x1", "business_id": "other", "source": "pos", "status": "completed",
    "transaction_type": "sale", "created_at": "2025-05-01T04:00:00Z", "total": 999, "balance_due": 999,
    "payments": [{"method": "cash", "amount": 999}]}],
  ["cloud_webshop_orders", {"id": "w1", "business_id": "mv", "status": "confirmed", "order_number": "W1",
    "created_at": "2025-05-02T10:00:00Z", "total": 150, "payment_method": "cod"}],
  ["cloud_invoices", {"id": "inv-usd", "business_id": "mv", "type": "invoice", "status": "paid", "currency": "USD",
    "exchange_rate": 15.42, "total": 100, "amount_paid": 100, "balance_due": 0, "issue_date": "2025-04-20"}],
  ["cloud_invoices", {"id": "inv-open", "business_id": "mv", "type": "invoice", "status": "sent",
    "total": 300, "amount_paid": 0, "balance_due": 300, "issue_date": "2025-04-10"}],
  ["cloud_invoice_payments", {"id": "p1", "business_id": "mv", "invoice_id": "inv-usd", "amount": 100,
    "currency": "USD", "exchange_rate": 15.42, "payment_method": "bank_transfer", "paid_at": "2025-05-03T08:00:00Z"}],
  ["cloud_invoice_payments", {"id": "p2", "business_id": "mv", "invoice_id": "inv-usd", "amount": 100,
    "payment_method": "cash", "paid_at": "2025-05-03T08:30:00Z", "reversed_at": "2025-05-03T09:30:00Z"}],
  ["cloud_installment_allocations", {"id": "a1", "business_id": "mv", "applied_at": "2025-05-03T09:00:00Z",
    "amount": 250, "payment_method": "cash"}]
])";

// GoogleTest builds a new fixture object for each TEST_F and calls SetUp on it, so the month is
// written before every test body. Tests needing other figures add rows under a business id of
// their own, which leaves the "mv" figures as worked. The dashboard status test instead adds to
// "mv" itself, on a June day the month's rows don't touch.
class PeriodReportsTest : public StoreTest {
 protected:
  // The base set-up has to run first, because the rows are written through conn().
  void SetUp() override {
    StoreTest::SetUp();
    seed_all(kMonthRows);
  }
  // Takes the same array of [table, document] pairs as the month's rows, so a test can add its own
  // businesses in the middle of its body. Text that is not valid JSON makes Json::parse throw,
  // which fails the test.
  void seed_all(std::string_view rows) {
    // The parsed array is itself the range expression, so it lives until the loop ends. Calling a
    // member on the temporary here and looping over the reference it returned could leave that
    // reference dangling before C++23.
    for (const Json& pair : Json::parse(rows)) UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
  }
  // The false says that the two texts are calendar days of the business, both included: the
  // takings test gets 31 days from them. With true they are read as instants, as in the morning
  // query of the first test.
  static ReportBoundsArgs may() { return {"2025-05-01", "2025-05-31", false}; }
};

// Checks the day list and the summary against each other and against the full sales report over
// the same month. Money counts on the day it came in, so an April invoice paid in May is a May
// sale here.
TEST_F(PeriodReportsTest, SalesByDayAndSummary) {
  // 1 May holds T1, T2 and T4: 100 + 50 + 20 = 170. 2 May holds T3's cash half, the return and the
  // web order: 100 - 30 + 150 = 220, yet only two sales, since a return is not one. 3 May is the
  // USD payment at its own rate, 100 x 15.42 = 1542; the plan payment of 250 is not part of this
  // list.
  const auto days = UNWRAP(query_sales_by_day(conn(), "mv", may()));
  // Comparing the dumped text fixes the key order and the number form as well as the values:
  // counts are written as integers and money as 170.0.
  EXPECT_EQ(dump_json(write_day_sales(days)),
            R"([{"day":"2025-05-01","sales":3,"revenue":170.0},{"day":"2025-05-02","sales":2,"revenue":220.0},)"
            R"({"day":"2025-05-03","sales":1,"revenue":1542.0}])");
  // Instants cut inside the day: T4 at 00:30 and T1 at 09:00 there, not T2 at 10:30.
  const auto morning = UNWRAP(query_sales_by_day(
      conn(), "mv", {"2025-04-30T19:00:00.000000+00:00", "2025-05-01T04:30:00.000000+00:00", true}));
  // ASSERT rather than EXPECT, because the lines below index the list and must not run on an empty
  // one. The lower instant, 19:00Z on 30 April, is midnight in the shop's zone, and the upper one
  // is 09:30 there.
  ASSERT_EQ(morning.size(), 1u);
  EXPECT_EQ(morning[0].sales, 2);
  EXPECT_EQ(morning[0].revenue, 120);

  // The summary and the report are separate calls that both cover May, so their tax and discount
  // can be compared directly below. Their counts of 6 agree only by coincidence: the summary
  // counts the invoice payment and not the return, the report the other way round.
  const SalesSummary s = UNWRAP(query_sales_summary(conn(), "mv", may()));
  const SalesReport report = UNWRAP(sales_report_data(conn(), "mv", "2025-05-01", "2025-05-31"));
  EXPECT_EQ(s.sales, 6);
  // Money in before refunds: 170 on 1 May, 100 + 150 on 2 May and 1542 on 3 May. T3 adds only the
  // 100 paid in cash, not its total of 200.
  EXPECT_EQ(s.gross_revenue, 1962);
  EXPECT_EQ(s.returns, 1);
  // The refund is given as a positive amount, although R1 is stored as -30. Revenue is then gross
  // less refunds, 1962 - 30 = 1932.
  EXPECT_EQ(s.refunded, 30);
  EXPECT_EQ(s.revenue, 1932);
  // The average divides the gross figure, not the net one, by the number of sales: 1962 / 6 = 327.
  // Dividing revenue after refunds would give 322.
  EXPECT_EQ(s.average, 327);
  // T3's balance and the open invoice, though neither was taken in May.
  EXPECT_EQ(s.credit_outstanding, 400);
  // Both sides are computed, so this pair catches the two calls drifting apart; the fixed values
  // that follow catch them drifting together.
  EXPECT_EQ(s.tax, report.totals.tax);
  EXPECT_EQ(s.discounts, report.totals.discount);
  EXPECT_EQ(s.tax, 8);
  EXPECT_EQ(s.discounts, 5);
  // Tea 4 + 2 and one cake; the return's lines would not count.
  EXPECT_EQ(s.items, 7);

  // No sales: every figure 0 but what is owed.
  const SalesSummary quiet = UNWRAP(query_sales_summary(conn(), "mv", {"2025-07-01", "2025-07-31", false}));
  // The average must come out as 0 when there are no sales to divide by. What is owed doesn't
  // depend on the period, so July still shows the same 400 as May.
  EXPECT_EQ(dump_json(write_sales_summary(quiet)),
            R"({"sales":0,"revenue":0.0,"tax":0.0,"discounts":0.0,"items":0.0,"creditOutstanding":400.0,)"
            R"("average":0.0,"returns":0,"refunded":0.0,"grossRevenue":0.0,)"
            R"("basis":"money received: grossRevenue before refunds, revenue after them; a sale on account counts once )"
            R"(it is paid"})");
  // A period without sales gives an empty list, not a row of zeros for each day. The takings
  // report differs here, as it fills in the days of a short period.
  EXPECT_TRUE(UNWRAP(query_sales_by_day(conn(), "mv", {"2025-07-01", "2025-07-31", false})).empty());
}

// Checks the rows of money taken, one per payment. The "first" mark falls on one row of each sale,
// so a split payment such as T1's adds two amounts but a single sale; the six marks here match the
// summary's six sales.
TEST_F(PeriodReportsTest, PeriodSalesRowsInCollectionOrder) {
  // The bounds are worked out for the business before the rows are collected, since where a day
  // starts and ends depends on its zone. That is what lets T4 in and keeps T5 out.
  const ReportPeriod period = period_bounds(conn(), "mv", "2025-05-01", "2025-05-31", false);
  const auto rows = UNWRAP(collect_period_sales(conn(), "mv", period));
  std::vector<std::string> seen;
  for (const PeriodSale& r : rows) {
    // Each row is flattened to a line of text so that one comparison covers order and content
    // together. The cast drops decimals, which is harmless only because these amounts are whole.
    seen.push_back(r.day + " " + r.channel + " " + r.method + " " + std::to_string(static_cast<int>(r.amount)) +
                   (r.first ? " first" : ""));
  }
  // Till rows come in id order, which puts r1 ahead of t1, then web orders, then invoice payments.
  // The cancelled T6, the reversed p2 and the plan payment a1 give no rows.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2025-05-02 pos Cash -30",  // r1: a return is never a sale's first row
                      "2025-05-01 pos Cash 60 first", "2025-05-01 pos Card 40",
                      "2025-05-01 pos Cash 50 first",
                      "2025-05-02 pos Cash 100 first",  // the credit half brings in nothing
                      "2025-05-01 pos Card 20 first",
                      "2025-05-02 storefront Cash on delivery 150 first",
                      "2025-05-03 invoice Bank transfer 1542 first",
                  }));
}

// The till keeps the cash tendered and the change handed back apart: the change was never taken,
// so no report counts it as money in.
TEST_F(PeriodReportsTest, ChangeHandedBackIsNotTaken) {
  // c1 is paid with 60 for a total of 50, leaving 50 after its change. c2 splits 57.5 into 30 by
  // card and 30 in cash with 2.5 handed back, leaving 27.5 of cash. c3 is covered by its card
  // payment, and the 5 in cash goes back whole.
  seed_all(R"([
    ["businesses", {"id": "chg", "currency": "MVR"}],
    ["cloud_transactions", {"id": "c1", "business_id": "chg", "status": "completed", "transaction_type": "sale",
      "created_at": "2025-06-01T10:00:00Z", "total": 50, "change_given": 10,
      "payments": [{"method": "cash", "amount": 60}]}],
    ["cloud_transactions", {"id": "c2", "business_id": "chg", "status": "completed", "transaction_type": "sale",
      "created_at": "2025-06-01T11:00:00Z", "total": 57.5, "change_given": 2.5,
      "payments": [{"method": "card", "amount": 30}, {"method": "cash", "amount": 30}]}],
    ["cloud_transactions", {"id": "c3", "business_id": "chg", "status": "completed", "transaction_type": "sale",
      "created_at": "2025-06-01T12:00:00Z", "total": 20, "change_given": 5,
      "payments": [{"method": "card", "amount": 20}, {"method": "cash", "amount": 5}]}]
  ])");
  const ReportBoundsArgs june{"2025-06-01", "2025-06-30", false};
  // The change comes off the cash row and never the card: 50 + 27.5 = 77.5 in cash against 30 + 20
  // = 50 by card. c3's cash comes to zero and isn't counted, so cash shows two payments rather
  // than three.
  EXPECT_EQ(dump_json(write_method_totals_list(UNWRAP(payments_by_method_rows(conn(), "chg", june)))),
            R"([{"method":"Cash","count":2,"amount":77.5},{"method":"Card","count":2,"amount":50.0}])");
  const auto summary = UNWRAP(query_sales_summary(conn(), "chg", june));
  // All three sales count, c3 through its card payment, and 77.5 + 50 = 127.5 equals the sum of
  // the sale totals.
  EXPECT_EQ(summary.sales, 3);
  EXPECT_DOUBLE_EQ(summary.gross_revenue, 127.5);
  EXPECT_EQ(dump_json(write_day_sales(UNWRAP(query_sales_by_day(conn(), "chg", june)))),
            R"([{"day":"2025-06-01","sales":3,"revenue":127.5}])");
}

// Groups the payments by their shown label and sorts the groups by amount, largest first. The
// count is of payment rows, not of sales.
TEST_F(PeriodReportsTest, PaymentsByMethod) {
  // Cash is 60 + 50 + 100 - 30 = 180 over four rows, so the refund both lowers the sum and adds to
  // the count. T3's credit half has no line, as nothing was taken. The four amounts add up to
  // 1932, the summary's revenue after refunds.
  EXPECT_EQ(dump_json(write_method_totals_list(UNWRAP(payments_by_method_rows(conn(), "mv", may())))),
            R"([{"method":"Bank transfer","count":1,"amount":1542.0},{"method":"Cash","count":4,"amount":180.0},)"
            R"({"method":"Cash on delivery","count":1,"amount":150.0},{"method":"Card","count":2,"amount":60.0}])");

  // Equal amounts by label; rows under half a cent count nowhere, negative ones do, each method's
  // sum shown in cents.
  seed_all(R"([
    ["businesses", {"id": "ties", "currency": "MVR"}],
    ["cloud_transactions", {"id": "c1", "business_id": "ties", "status": "completed", "created_at": "2025-06-01T10:00:00Z",
      "total": 10, "payments": [{"method": "cash", "amount": 10}]}],
    ["cloud_transactions", {"id": "c2", "business_id": "ties", "status": "completed", "created_at": "2025-06-01T11:00:00Z",
      "total": 10, "payments": [{"method": "card", "amount": 10}]}],
    ["cloud_transactions", {"id": "c3", "business_id": "ties", "status": "completed", "created_at": "2025-06-01T12:00:00Z",
      "total": 0.004, "payments": [{"method": "wallet", "amount": 0.004}]}],
    ["cloud_transactions", {"id": "c4", "business_id": "ties", "status": "completed", "transaction_type": "return",
      "created_at": "2025-06-01T13:00:00Z", "total": -0.005, "payment_method": "qr_pay"}]
  ])");
  // The bounds "0000" and "9999" take in every day. Card and Cash tie at 10, so the label decides.
  // The wallet's 0.004 is dropped, while the return's -0.005 is kept and shown as -0.01; with no
  // payments list, that return takes its amount from the total and its method from payment_method.
  EXPECT_EQ(dump_json(write_method_totals_list(UNWRAP(payments_by_method_rows(conn(), "ties", {"0000", "9999", false})))),
            R"([{"method":"Card","count":1,"amount":10.0},{"method":"Cash","count":1,"amount":10.0},)"
            R"({"method":"QR pay","count":1,"amount":-0.01}])");
  EXPECT_TRUE(UNWRAP(payments_by_method_rows(conn(), "ties", {"2025-07-01", "2025-07-31", false})).empty());
}

// Checks takings split by channel, per day and per weekday and hour. Plan payments are counted
// here though the sales figures leave them out, so the month comes to 1932 + 250 = 2182.
TEST_F(PeriodReportsTest, TakingsByChannelWithTheHeatMap) {
  const ChannelTakings t = UNWRAP(query_takings_by_channel(conn(), "mv", may()));
  // A period of this length lists every day, with or without takings, so positions in the list
  // match days of the month: index 0 is 1 May.
  ASSERT_EQ(t.days.size(), 31u);
  int all_zero = 0;
  // Tests each channel as well as the total, because amounts of opposite sign could cancel out in
  // the total alone.
  for (const DayTakings& d : t.days) all_zero += d.total == 0 && d.pos == 0 && d.storefront == 0 && d.invoice == 0 &&
                                              d.plan == 0;
  // Only 1, 2 and 3 May have takings, which leaves 31 - 3 = 28 empty days.
  EXPECT_EQ(all_zero, 28);
  EXPECT_EQ(t.days.front().day, "2025-05-01");
  EXPECT_EQ(t.days.back().day, "2025-05-31");
  EXPECT_EQ(dump_json(day_takings_json(t.days[0])),
            R"({"day":"2025-05-01","pos":170.0,"storefront":0.0,"invoice":0.0,"plan":0.0,"total":170.0})");
  // The till's 70 is T3's 100 in cash less the refund of 30; the web order stands in its own
  // channel even though it is paid on delivery.
  EXPECT_EQ(dump_json(day_takings_json(t.days[1])),
            R"({"day":"2025-05-02","pos":70.0,"storefront":150.0,"invoice":0.0,"plan":0.0,"total":220.0})");
  EXPECT_EQ(dump_json(day_takings_json(t.days[2])),
            R"({"day":"2025-05-03","pos":0.0,"storefront":0.0,"invoice":1542.0,"plan":250.0,"total":1792.0})");
  // The totals reuse the type of a day's row, with the day left empty.
  EXPECT_EQ(dump_json(day_takings_json(t.totals)),
            R"({"day":"","pos":240.0,"storefront":150.0,"invoice":1542.0,"plan":250.0,"total":2182.0})");

  // Thursday the 1st, Friday the 2nd, Saturday the 3rd, in local hours.
  std::vector<std::vector<double>> want(7, std::vector<double>(24, 0.0));
  // Rows are weekdays counted from Sunday as 0, columns are local hours. 1 May 2025 is a Thursday,
  // so T4 at 00:30 lands in [4][0].
  want[4][0] = 20;
  want[4][9] = 100;
  want[4][10] = 50;
  want[5][11] = 100;
  // The refund of 30 is the only movement in this hour and the cell shows 0, not -30, although the
  // same refund does lower the day's till takings. The dashboard's grid keeps the negative value.
  want[5][12] = 0;  // the return alone in its hour
  want[5][15] = 150;
  want[6][13] = 1542;
  want[6][14] = 250;
  EXPECT_EQ(t.heatmap, want);
  // The peak is the largest single cell, here the invoice payment at 13:00 on Saturday. It is not
  // a day's total, which would be 1792.
  EXPECT_EQ(t.peak, 1542);

  // Without bounds only the days with takings, T5's 1 June there among them.
  const ChannelTakings ever = UNWRAP(query_takings_by_channel(conn(), "mv", {"0000", "9999", false}));
  std::vector<std::string> ever_days;
  for (const DayTakings& d : ever.days) ever_days.push_back(d.day);
  // An unbounded period can't be filled in day by day, so only days with takings are listed, in
  // date order.
  EXPECT_EQ(ever_days, (std::vector<std::string>{"2025-05-01", "2025-05-02", "2025-05-03", "2025-06-01"}));

  // 402 days list only days with takings; 401 list every day.
  EXPECT_EQ(UNWRAP(query_takings_by_channel(conn(), "mv", {"2025-01-01", "2026-02-06", false})).days.size(), 4u);
  EXPECT_EQ(UNWRAP(query_takings_by_channel(conn(), "mv", {"2025-01-01", "2026-02-05", false})).days.size(), 401u);

  const ChannelTakings quiet = UNWRAP(query_takings_by_channel(conn(), "mv", {"2025-07-01", "2025-07-01", false}));
  const OrderedJson written = write_channel_takings(quiet);
  // The written form keeps all seven rows of 24 cells when nothing was taken, so a reader can
  // index it without checking the size first.
  EXPECT_EQ(written["heatmap"].size(), 7u);
  EXPECT_EQ(written["heatmap"][6].size(), 24u);
  EXPECT_EQ(dump_json(written["totals"]),
            R"({"day":"","pos":0.0,"storefront":0.0,"invoice":0.0,"plan":0.0,"total":0.0})");
  // A period of one day is still filled in, so its list holds that day with zeros.
  EXPECT_EQ(written["days"].size(), 1u);
  EXPECT_EQ(written["peak"], 0.0);
}

// The dashboard's local takings of the same month: a return stays negative in its cell, and the
// reversed invoice payment and cancelled sale count nowhere.
TEST_F(PeriodReportsTest, TradingDashboardOfTheMonth) {
  // The zone is passed in by the caller here, unlike in the queries above, which are given only
  // the business id. Rounding is a separate step applied to the figures before they are written.
  const TradingFigures t =
      dashboard_round(UNWRAP(query_dashboard_trading(conn(), "mv", "2025-05-01", "2025-05-31", "Indian/Maldives")));
  // The dashboard counts whole sale totals, not payments: 100 + 50 + 200 + 20 - 30 = 340 for the
  // till, where the takings report has 240 because half of T3 went on credit. The plan payment
  // from the month's rows doesn't appear in this figure.
  EXPECT_EQ(dump_json(write_trading_dashboard(t, std::nullopt, {})["byChannel"]),
            R"({"invoice":1542.0,"link":0.0,"plan":0.0,"pos":340.0,"storefront":150.0})");
  std::array<std::array<double, 24>, 7> want{};
  want[4][0] = 20;
  want[4][9] = 100;
  want[4][10] = 50;
  // T3 at its full total of 200; the takings heat map has 100 in the same cell.
  want[5][11] = 200;
  want[5][12] = -30;
  want[5][15] = 150;
  want[6][13] = 1542;
  EXPECT_EQ(t.grid, want);
  EXPECT_EQ(t.peak, 1542);

  // With no funnel given the key is left out altogether, while an empty activity list is still
  // written as an empty array. A reader therefore has to test for the first but not for the
  // second.
  const OrderedJson quiet = write_trading_dashboard(
      UNWRAP(query_dashboard_trading(conn(), "mv", "2025-07-01", "2025-07-31", "Indian/Maldives")), std::nullopt, {});
  EXPECT_EQ(dump_json(quiet["byChannel"]), R"({"invoice":0.0,"link":0.0,"plan":0.0,"pos":0.0,"storefront":0.0})");
  EXPECT_EQ(quiet["heatmap"].size(), 7u);
  EXPECT_EQ(quiet["heatmap"][0].size(), 24u);
  EXPECT_EQ(quiet["peak"], 0.0);
  EXPECT_FALSE(quiet.contains("funnel"));
  EXPECT_EQ(quiet["activity"], OrderedJson::array());
}

// Checks which statuses and sources each channel accepts. Within a table the totals are powers of
// two, so a wrong sum shows exactly which rows were let in or left out.
TEST_F(PeriodReportsTest, TradingDashboardStatusesAndTheZonesEdge) {
  // A day with nothing else: 3 June in the zone, and the evening before it in UTC.
  const std::pair<const char*, Json> rows[] = {
      {"cloud_transactions", {{"id", "z1"}, {"status", "confirmed"}, {"created_at", "2025-06-02T20:30:00Z"}, {"total", 1}}},
      {"cloud_transactions", {{"id", "z2"}, {"status", "delivered"}, {"created_at", "2025-06-03T01:00:00Z"}, {"total", 2}}},
      {"cloud_transactions", {{"id", "z3"}, {"status", "voided"}, {"created_at", "2025-06-03T01:00:00Z"}, {"total", 4}}},
      {"cloud_transactions", {{"id", "z4"}, {"status", "completed"}, {"created_at", "2025-06-02T18:00:00Z"}, {"total", 8}}},
      // The till's own by the sales list's rule of a source (none, null or "pos"); a till row the
      // web shop, an invoice or a payment link wrote is counted where it came from, never as "pos".
      {"cloud_transactions", {{"id", "z5"}, {"source", "pos"}, {"status", "completed"},
                              {"created_at", "2025-06-03T01:00:00Z"}, {"total", 64}}},
      {"cloud_transactions", {{"id", "z6"}, {"source", nullptr}, {"status", "completed"},
                              {"created_at", "2025-06-03T01:00:00Z"}, {"total", 128}}},
      {"cloud_transactions", {{"id", "z7"}, {"source", "storefront"}, {"status", "completed"},
                              {"created_at", "2025-06-03T02:00:00Z"}, {"total", 256}}},
      {"cloud_transactions", {{"id", "z8"}, {"source", "invoice"}, {"status", "completed"},
                              {"created_at", "2025-06-03T02:00:00Z"}, {"total", 512}}},
      {"cloud_transactions", {{"id", "z9"}, {"source", "payment_link"}, {"status", "delivered"},
                              {"created_at", "2025-06-03T02:00:00Z"}, {"total", 1024}}},
      {"cloud_webshop_orders", {{"id", "o1"}, {"status", "processing"}, {"created_at", "2025-06-03T02:00:00Z"}, {"total", 16}}},
      {"cloud_webshop_orders", {{"id", "o2"}, {"status", "shipped"}, {"created_at", "2025-06-03T02:00:00Z"}, {"total", 32}}},
      {"cloud_webshop_orders", {{"id", "o3"}, {"status", "pending"}, {"created_at", "2025-06-03T02:00:00Z"}, {"total", 64}}},
      {"cloud_webshop_orders", {{"id", "o4"}, {"status", "cancelled"}, {"created_at", "2025-06-03T02:00:00Z"}, {"total", 128}}},
      {"cloud_invoice_payments", {{"id", "q1"}, {"created_at", "2025-06-03T03:00:00Z"}, {"amount", 100},
                                  {"base_currency_amount", 0}, {"exchange_rate", 15.42}}},
      {"cloud_invoice_payments", {{"id", "q2"}, {"paid_at", "2025-06-03T03:00:00Z"}, {"amount", 100}}},
      {"cloud_invoice_payments", {{"id", "q3"}, {"paid_at", "2025-06-03T03:00:00Z"}, {"amount", 100},
                                  {"reversed_at", "2025-06-03T04:00:00Z"}}},
  };
  // The list is const, so each document is copied before the business id is added to it.
  for (const auto& [table, doc] : rows) {
    Json row = doc;
    row["business_id"] = "mv";
    UNWRAP(upsert_row(conn(), table, row));
  }
  const TradingFigures t = UNWRAP(query_dashboard_trading(conn(), "mv", "2025-06-03", "2025-06-03", "Indian/Maldives"));
  // Made up of z1, z2, z5 and z6. z1 at 20:30Z on 2 June is 01:30 on 3 June in the zone, while z4
  // at 18:00Z is 23:00 on 2 June and misses the day. The voided z3 is left out, as are z7 to z9
  // because of their source.
  EXPECT_EQ(t.totals.at("pos"), 3 + 64 + 128);
  // Orders in processing and shipped count, 16 + 32; the pending and the cancelled one don't.
  EXPECT_EQ(t.totals.at("storefront"), 48);
  // q1 has a base amount of 0, which is not taken as the answer: the amount is converted instead,
  // 100 x 15.42 = 1542, and with no paid_at it is dated by created_at. q2 has no rate and counts
  // as 100. The reversed q3 is left out.
  EXPECT_DOUBLE_EQ(t.totals.at("invoice"), 1642);
  // Without a zone the same day is counted in UTC: z1 and z4 fall on 2 June.
  const TradingFigures utc = UNWRAP(query_dashboard_trading(conn(), "mv", "2025-06-03", "2025-06-03", std::nullopt));
  EXPECT_EQ(utc.totals.at("pos"), 2 + 64 + 128);
  // 3 June 2025 is a Tuesday, row 2, and z2, z5 and z6 all fall at 01:00 UTC. In the shop's zone
  // they would stand at 06:00.
  EXPECT_EQ(utc.grid[2][1], 2 + 64 + 128);

  // The end date is valid in each case, so the error can only come from the start date. A short or
  // empty date reads as input that ended too early, a month of 13 as out of range.
  for (const auto& [from, reason] : std::vector<std::pair<std::string, std::string>>{
           {"2025-05", "premature end of input"}, {"2025-13-01", "input is out of range"}, {"", "premature end of input"}}) {
    // A bad date comes back as an error value, not an exception. The ASSERT below guards the call
    // to error(), which needs a result without a value, and the start date is printed to tell the
    // three cases apart.
    auto bad = query_dashboard_trading(conn(), "mv", from, "2025-05-31", "Indian/Maldives");
    ASSERT_FALSE(bad.has_value()) << from;
    EXPECT_EQ(bad.error().text, reason) << from;
  }
}

// A zone whose clocks go forward inside the period (London, 30 March 2025 at 01:00 UTC): each
// sale's cell takes the hour its own offset gives, on either side of the change and on the day
// after it, and rows whose days alternate in id order still add to their own days.
TEST_F(PeriodReportsTest, TakingsHoursAcrossAClockChangeAndDaysOutOfOrder) {
  // In id order the sales fall on local days 30, 29, 30, 29 and 31 March, so code that only ever
  // added to the latest day would split a day in two. The amounts are powers of two, which lets a
  // wrong cell or total be traced to its sales.
  seed_all(R"([
    ["businesses", {"id": "uk", "timezone": "Europe/London", "currency": "GBP"}],
    ["cloud_transactions", {"id": "a1", "business_id": "uk", "source": "pos", "status": "completed",
      "transaction_type": "sale", "created_at": "2025-03-30T00:30:00Z", "total": 1,
      "payments": [{"method": "cash", "amount": 1}]}],
    ["cloud_transactions", {"id": "a2", "business_id": "uk", "source": "pos", "status": "completed",
      "transaction_type": "sale", "created_at": "2025-03-29T12:00:00Z", "total": 2,
      "payments": [{"method": "cash", "amount": 2}]}],
    ["cloud_transactions", {"id": "a3", "business_id": "uk", "source": "pos", "status": "completed",
      "transaction_type": "sale", "created_at": "2025-03-30T01:30:00Z", "total": 4,
      "payments": [{"method": "cash", "amount": 4}]}],
    ["cloud_transactions", {"id": "a4", "business_id": "uk", "source": "pos", "status": "completed",
      "transaction_type": "sale", "created_at": "2025-03-29T23:59:00Z", "total": 8,
      "payments": [{"method": "card", "amount": 8}]}],
    ["cloud_transactions", {"id": "a5", "business_id": "uk", "source": "pos", "status": "completed",
      "transaction_type": "sale", "created_at": "2025-03-30T23:30:00Z", "total": 16,
      "payments": [{"method": "card", "amount": 16}]}]
  ])");
  const ReportBoundsArgs bounds{"2025-03-29", "2025-03-31", false};
  const ChannelTakings t = UNWRAP(query_takings_by_channel(conn(), "uk", bounds));
  std::vector<std::vector<double>> want(7, std::vector<double>(24, 0.0));
  want[6][12] = 2;   // Saturday noon, before the change (UTC+0)
  want[6][23] = 8;   // Saturday 23:59, still UTC+0
  want[0][0] = 1;    // Sunday 00:30, UTC+0
  want[0][2] = 4;    // Sunday 02:30: the clocks have gone forward (UTC+1)
  want[1][0] = 16;   // 23:30 UTC on Sunday is Monday 00:30 local
  // The whole grid is compared, so [0][1] must stay empty too: on that Sunday the clocks go from
  // 01:00 straight to 02:00, and no sale can fall in that local hour.
  EXPECT_EQ(t.heatmap, want);
  ASSERT_EQ(t.days.size(), 3u);
  // 29 March takes a2 and a4, 2 + 8; 30 March takes a1 and a3, 1 + 4; a5 is alone on 31 March
  // because 23:30Z is already past midnight in London.
  EXPECT_EQ(t.days[0].total, 10);
  EXPECT_EQ(t.days[1].total, 5);
  EXPECT_EQ(t.days[2].total, 16);

  // The same sales through the day list, which has to place them on the same local days as the
  // takings report.
  const auto days = UNWRAP(query_sales_by_day(conn(), "uk", bounds));
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].day, "2025-03-29");
  EXPECT_EQ(days[0].sales, 2);
  EXPECT_EQ(days[0].revenue, 10);
  EXPECT_EQ(days[1].sales, 2);
  EXPECT_EQ(days[1].revenue, 5);
  EXPECT_EQ(days[2].day, "2025-03-31");
  EXPECT_EQ(days[2].revenue, 16);
}

// Shows that totals are summed from the exact amounts and rounded once. Adding up the rounded days
// instead would lose takings that are too small to show on a single day.
TEST_F(PeriodReportsTest, TakingsRoundDaysAndTotalsApart) {
  seed_all(R"([
    ["businesses", {"id": "bits", "currency": "MVR"}],
    ["cloud_installment_allocations", {"id": "b1", "business_id": "bits", "applied_at": "2025-06-01T10:00:00Z", "amount": 0.004}],
    ["cloud_installment_allocations", {"id": "b2", "business_id": "bits", "applied_at": "2025-06-02T10:00:00Z", "amount": 0.004}],
    ["cloud_installment_allocations", {"id": "b3", "business_id": "bits", "applied_at": "2025-06-03", "amount": 99}],
    ["cloud_installment_allocations", {"id": "b4", "business_id": "bits", "applied_at": "2025-07-03T10:00:00Z", "amount": 99}]
  ])");
  // b3 has a bare date with no time and b4 lies in July; either one would add 99 to the result if
  // it were counted.
  const ChannelTakings t = UNWRAP(query_takings_by_channel(conn(), "bits", {"2025-06-01", "2025-06-30", false}));
  EXPECT_EQ(t.days[0].plan, 0);
  EXPECT_EQ(t.days[1].plan, 0);
  EXPECT_EQ(t.days[2].total, 0);  // a bare day counts in no period
  // 0.004 + 0.004 = 0.008, which rounds to 0.01, although both days above show 0.
  EXPECT_EQ(t.totals.plan, 0.01);
  EXPECT_EQ(t.totals.total, 0.01);
}

// The full report lists the sales themselves at their totals, so its gross differs from the money
// received in the summary.
TEST_F(PeriodReportsTest, SalesReportOfTheMonth) {
  const SalesReport report = UNWRAP(sales_report_data(conn(), "mv", "2025-05-01", "2025-05-31"));
  const OrderedJson written = write_sales_report(report);
  std::vector<std::string> keys;
  // The keys are gathered in the order they are written, so moving a section fails the test just
  // as dropping one does.
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "to", "totals", "byDay", "byChannel", "byMethod", "byStaff",
                                            "byRegister", "byProduct", "byCategory", "cancelled", "sales"}));
  // The cancelled T6 is reported only here, with its full 70, and is absent from the sales and
  // totals below.
  EXPECT_EQ(dump_json(written["cancelled"]), R"({"count":1,"value":70.0})");
  std::vector<std::string> ids;
  for (const SaleRow& sale : report.sales) ids.push_back(sale.id);
  // T4 falls on 1 May there, T5 on 1 June; invoices issued in April are not May's sales.
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2", "t4", "r1", "t3", "w1"}));
  EXPECT_EQ(report.totals.count, 6);
  // 100 + 50 + 20 - 30 + 200 + 150 = 490. The return counts as one of the six rows and lowers the
  // gross, and T3 stands at its full 200 whether paid or on credit.
  EXPECT_EQ(report.totals.gross, 490);

  const SalesReport none = UNWRAP(sales_report_data(conn(), "mv", "2025-07-01", "2025-07-31"));
  // An empty month still gives every section, with the requested days repeated and the average at
  // 0.
  EXPECT_EQ(dump_json(write_sales_report(none)),
            R"({"from":"2025-07-01","to":"2025-07-31","totals":{"count":0,"gross":0.0,"tax":0.0,"net":0.0,)"
            R"("discount":0.0,"fees":0.0,"average":0.0},"byDay":[],"byChannel":[],"byMethod":[],"byStaff":[],)"
            R"("byRegister":[],"byProduct":[],"byCategory":[],"cancelled":{"count":0,"value":0.0},"sales":[]})");
}

// Ranks products by revenue and checks that margins are worked out only from lines with a known
// cost.
TEST_F(PeriodReportsTest, TopProductsAndMargin) {
  // 500, 300 and 300 sold; the 300 met first wins the tie. The mango is costed: 200 at cost 150.
  seed_all(R"([
    ["businesses", {"id": "tops", "currency": "MVR"}],
    ["cloud_transactions", {"id": "s1", "business_id": "tops", "status": "completed", "created_at": "2025-06-01T10:00:00Z",
      "transaction_number": "S1", "total": 300, "payments": [{"method": "cash", "amount": 300}],
      "items": [{"product_id": "kiwi", "name": "Kiwi", "quantity": 3, "total": 300}]}],
    ["cloud_transactions", {"id": "s2", "business_id": "tops", "status": "completed", "created_at": "2025-06-02T10:00:00Z",
      "transaction_number": "S2", "total": 800, "payments": [{"method": "cash", "amount": 800}],
      "items": [{"product_id": "fig", "name": "Fig", "quantity": 3, "total": 300},
                {"product_id": "mango", "name": "Mango", "quantity": 5, "total": 500}]}]
  ])");
  const ReportBoundsArgs june{"2025-06-01", "2025-06-30", false};
  // The limit cuts after sorting: mango at 500, then kiwi, whose sale s1 is read before the fig's
  // s2. Neither line has a cost, so the margin is null, which is not the same as a margin of 0.
  const auto two = UNWRAP(query_top_products(conn(), "tops", june, 2));
  EXPECT_EQ(dump_json(write_top_products(two)),
            R"([{"productId":"mango","name":"Mango","quantity":5.0,"revenue":500.0,"margin":null,"estimated":false},)"
            R"({"productId":"kiwi","name":"Kiwi","quantity":3.0,"revenue":300.0,"margin":null,"estimated":false}])");
  // A limit of 0 means no products; it is not read as "no limit".
  EXPECT_TRUE(UNWRAP(query_top_products(conn(), "tops", june, 0)).empty());
  EXPECT_TRUE(UNWRAP(query_top_products(conn(), "tops", {"2025-07-01", "2025-07-31", false}, 10)).empty());
  // With nothing billed there is no ratio to give, so the margin is null while the coverage is 0.
  EXPECT_EQ(dump_json(write_sales_margin(UNWRAP(query_sales_margin(conn(), "tops", {"2025-07-01", "2025-07-31", false})))),
            R"({"profit":0.0,"margin":null,"coverage":0.0,"billed":0.0,"estimatedLines":0})");

  seed_all(R"([
    ["businesses", {"id": "costs", "currency": "MVR"}],
    ["cloud_transactions", {"id": "m1", "business_id": "costs", "status": "completed", "created_at": "2025-06-01T10:00:00Z",
      "total": 400, "payments": [{"method": "cash", "amount": 400}],
      "items": [{"product_id": "mango", "name": "Mango", "quantity": 2, "total": 200, "cost_price": 75},
                {"product_id": "plum", "name": "Plum", "quantity": 4, "total": 200}]}],
    ["cloud_transactions", {"id": "m2", "business_id": "costs", "status": "completed", "created_at": "2025-06-02T10:00:00Z",
      "total": 50, "payments": [{"method": "cash", "amount": 50}],
      "items": [{"product_id": "pear", "name": "Pear", "quantity": 1, "total": 50}]}],
    ["cloud_transactions", {"id": "m3", "business_id": "costs", "status": "completed", "transaction_type": "return",
      "created_at": "2025-06-03T10:00:00Z", "total": -50, "payment_method": "cash",
      "items": [{"product_id": "pear", "name": "Pear", "quantity": -1, "total": -50}]}]
  ])");
  // Only the mango line has a cost: 200 - 2 x 75 = 50 profit, and 50 / 200 = 0.25. Billed is 200 +
  // 200 + 50 - 50 = 400, so coverage is 200 / 400 = 0.5. The margin is over the costed part alone;
  // over everything billed it would be 0.125.
  const SalesMargin m = UNWRAP(query_sales_margin(conn(), "costs", june));
  EXPECT_EQ(dump_json(write_sales_margin(m)),
            R"({"profit":50.0,"margin":0.25,"coverage":0.5,"billed":400.0,"estimatedLines":0})");
  // The pear sold and returned sums to nothing and is not listed.
  const auto costed = UNWRAP(query_top_products(conn(), "costs", june, 10));
  // Mango and plum remain, tied at 200, and the mango is first because its line is read first. The
  // plum has no cost and therefore no margin.
  ASSERT_EQ(costed.size(), 2u);
  EXPECT_EQ(costed[0].product_id, "mango");
  EXPECT_EQ(costed[0].margin, 0.25);
  EXPECT_EQ(costed[1].margin, std::nullopt);
}

// Checks how sales of one product are gathered by buyer and listed by day, including buyers known
// only by name or not at all.
TEST_F(PeriodReportsTest, ProductBuyers) {
  // P sold twice to Ali (c1), twice to walk-ins, to "Sam" and "SAM" without ids, and on an invoice
  // dated by its issue day; "P-2" contains P's id but is another product.
  seed_all(R"([
    ["businesses", {"id": "buy", "timezone": "Indian/Maldives", "currency": "MVR"}],
    ["cloud_transactions", {"id": "b1", "business_id": "buy", "status": "completed", "created_at": "2025-06-01T10:00:00Z",
      "transaction_number": "B1", "customer_id": " c1 ", "customer_name": "Ali", "total": 100,
      "items": [{"product_id": "P", "name": "Pen", "quantity": 2, "total": 100}]}],
    ["cloud_transactions", {"id": "b2", "business_id": "buy", "status": "completed", "created_at": "2025-06-03T10:00:00Z",
      "transaction_number": "B2", "customer_id": "c1", "customer_name": "Ali Rasheed", "total": 60,
      "items": [{"product_id": "P", "name": "Pen", "quantity": 1, "total": 50},
                {"product_id": "P-2", "name": "Pencil", "quantity": 1, "total": 10}]}],
    ["cloud_transactions", {"id": "b3", "business_id": "buy", "status": "completed", "created_at": "2025-06-02T10:00:00Z",
      "total": 30, "items": [{"product_id": "P", "name": "Pen", "quantity": 1, "total": 30}]}],
    ["cloud_transactions", {"id": "b4", "business_id": "buy", "status": "completed", "created_at": "2025-06-04T10:00:00Z",
      "customer_id": "  ", "total": 30, "items": [{"product_id": "P", "name": "Pen", "quantity": 1, "total": 30}]}],
    ["cloud_transactions", {"id": "b5", "business_id": "buy", "status": "completed", "created_at": "2025-06-05T10:00:00Z",
      "customer_name": "Sam", "total": 20, "items": [{"product_id": "P", "name": "Pen", "quantity": 1, "total": 20}]}],
    ["cloud_transactions", {"id": "b6", "business_id": "buy", "status": "completed", "created_at": "2025-06-06T10:00:00Z",
      "customer_name": "SAM", "total": 20, "items": [{"product_id": "P", "name": "Pen", "quantity": 1, "total": 20}]}],
    ["cloud_transactions", {"id": "b7", "business_id": "buy", "status": "completed", "created_at": "2025-06-07T10:00:00Z",
      "customer_name": "Ali", "total": 10, "items": [{"product_id": "P-2", "name": "Pencil", "quantity": 1, "total": 10}]}],
    ["cloud_transactions", {"id": "b8", "business_id": "buy", "status": "voided", "created_at": "2025-06-07T10:00:00Z",
      "total": 10, "items": [{"product_id": "P", "name": "Pen", "quantity": 1, "total": 10}]}],
    ["cloud_invoices", {"id": "i1", "business_id": "buy", "type": "invoice", "status": "paid", "invoice_number": "INV-1",
      "customer_id": "c2", "customer_name": "Bo", "created_at": "2025-06-20T10:00:00Z",
      "issue_date": "2025-06-09T20:00:00Z", "total": 500,
      "items": [{"product_id": "P", "name": "Pen", "quantity": 10, "total": 500}]}]
  ])");
  // Seven sales add up to 17 pens and 750. b2 adds only its pen line of 50, not its total of 60;
  // b7 has just the other product, and b8 is voided.
  const ProductSales p = UNWRAP(product_sales_history(conn(), "buy", "P", 10));
  // Buyers are grouped by trimmed id, then by name regardless of case, and a blank id without a
  // name is a walk-in; they are sorted by revenue. The group for c1 shows "Ali" from b1, while the
  // recent list keeps each sale's own name. The invoice's issue time, 20:00Z on 9 June, is 10 June
  // in the shop's zone, and its created_at is not used.
  EXPECT_EQ(dump_json(write_product_sales_history(p)),
            R"({"quantity":17.0,"revenue":750.0,"sales":7,"buyers":[)"
            R"({"customerId":"c2","name":"Bo","quantity":10.0,"revenue":500.0,"times":1,"lastDay":"2025-06-10"},)"
            R"({"customerId":"c1","name":"Ali","quantity":3.0,"revenue":150.0,"times":2,"lastDay":"2025-06-03"},)"
            R"({"customerId":null,"name":"Walk-in","quantity":2.0,"revenue":60.0,"times":2,"lastDay":"2025-06-04"},)"
            R"({"customerId":null,"name":"Sam","quantity":2.0,"revenue":40.0,"times":2,"lastDay":"2025-06-06"}],)"
            R"("recent":[)"
            R"({"id":"i1","channel":"invoice","number":"INV-1","day":"2025-06-10","customer":"Bo","quantity":10.0,"gross":500.0},)"
            R"({"id":"b6","channel":"pos","number":null,"day":"2025-06-06","customer":"SAM","quantity":1.0,"gross":20.0},)"
            R"({"id":"b5","channel":"pos","number":null,"day":"2025-06-05","customer":"Sam","quantity":1.0,"gross":20.0},)"
            R"({"id":"b4","channel":"pos","number":null,"day":"2025-06-04","customer":null,"quantity":1.0,"gross":30.0},)"
            R"({"id":"b2","channel":"pos","number":"B2","day":"2025-06-03","customer":"Ali Rasheed","quantity":1.0,"gross":50.0},)"
            R"({"id":"b3","channel":"pos","number":null,"day":"2025-06-02","customer":null,"quantity":1.0,"gross":30.0},)"
            R"({"id":"b1","channel":"pos","number":"B1","day":"2025-06-01","customer":"Ali","quantity":2.0,"gross":100.0}]})");

  // Never sold; and twelve sales keep the ten latest days while counting all twelve.
  EXPECT_EQ(dump_json(write_product_sales_history(UNWRAP(product_sales_history(conn(), "buy", "none", 10)))),
            R"({"quantity":0.0,"revenue":0.0,"sales":0,"buyers":[],"recent":[]})");
  for (int i = 1; i <= 12; ++i) {
    // Days below 10 need the added zero to be valid dates. Starting the ids at 101 keeps them
    // equally long, so id order and day order agree.
    const std::string day = (i < 10 ? "2025-08-0" : "2025-08-") + std::to_string(i);
    UNWRAP(upsert_row(conn(), "cloud_transactions",
                      {{"id", "d" + std::to_string(100 + i)}, {"business_id", "buy"}, {"status", "completed"},
                       {"created_at", day + "T01:00:00Z"}, {"total", 1},
                       {"items", Json::array({{{"product_id", "dozen"}, {"quantity", 1}, {"total", 1}}})}}));
  }
  const ProductSales dozen = UNWRAP(product_sales_history(conn(), "buy", "dozen", 10));
  EXPECT_EQ(dozen.sales, 12);
  // The limit cuts only the recent list: 3 to 12 August remain of the twelve days, while the sales
  // count and the buyer's times still cover all of them.
  ASSERT_EQ(dozen.recent.size(), 10u);
  EXPECT_EQ(dozen.recent.front().day, "2025-08-12");
  EXPECT_EQ(dozen.recent.back().day, "2025-08-03");
  ASSERT_EQ(dozen.buyers.size(), 1u);
  EXPECT_EQ(dozen.buyers[0].times, 12);

  // Sales of one day keep the order they are read in (till sales by id), the limit cutting
  // within the day: the later day first, then the day's first two by id.
  for (const auto& [id, at] : {std::pair{"s3", "2025-09-01T03:00:00Z"}, {"s1", "2025-09-01T05:00:00Z"},
                               {"s4", "2025-09-01T01:00:00Z"}, {"s2", "2025-09-01T02:00:00Z"},
                               {"s9", "2025-09-02T02:00:00Z"}}) {
    UNWRAP(upsert_row(conn(), "cloud_transactions",
                      {{"id", id}, {"business_id", "buy"}, {"status", "completed"}, {"created_at", at}, {"total", 1},
                       {"items", Json::array({{{"product_id", "same-day"}, {"quantity", 1}, {"total", 1}}})}}));
  }
  const ProductSales same_day = UNWRAP(product_sales_history(conn(), "buy", "same-day", 3));
  std::vector<std::string> ids;
  for (const auto& line : same_day.recent) ids.push_back(line.id);
  // Sorting has to be stable by day: s9 on the later day, then s1 and s2, though s3 is later in
  // the day than s2 and s4 is the earliest of all.
  EXPECT_EQ(ids, (std::vector<std::string>{"s9", "s1", "s2"}));

  // The command's text, written without the tree, is the answer the tree dumps to.
  for (const ProductSales* sales : {&p, &dozen, &same_day}) {
    EXPECT_EQ(product_sales_history_text(*sales), dump_json(write_product_sales_history(*sales)));
  }
}

}  // namespace
}  // namespace pos::test
