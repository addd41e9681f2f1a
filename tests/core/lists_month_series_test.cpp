// The six-month sales chart and the invoice months chart: local months, currencies, lateness.
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/lists/month_series.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Holds only the compared fields of a month, so that a whole series can be checked with one
// EXPECT_EQ.
struct MonthFigure {
  std::string month;
  double total;
  std::int64_t sales;
  // Totals are compared exactly, with no tolerance.
  bool operator==(const MonthFigure&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MonthFigure. The stream prints six significant digits by default, so two totals that differ
// further down look the same in a failure message.
void PrintTo(const MonthFigure& m, std::ostream* os) { *os << m.month << " " << m.total << " " << m.sales; }

class SalesMonths : public test::ListStore {
 protected:
  // Five hours ahead of UTC: 20:00 UTC on 30 September is 01:00 on 1 October there.
  static constexpr std::string_view kFiveAhead = "Asia/Karachi";
  void SetUp() override {
    ListStore::SetUp();
    // Besides the sales that count, the set holds one cancelled sale and one without a time, which
    // must not reach any month. "based" has both a total of 10 and a base currency total of 30,
    // and the latter is the one used.
    const std::vector<Json> sales = {
        {{"id", "evening"}, {"created_at", "2023-09-30T20:00:00+00:00"}, {"total", 100}},
        {{"id", "morning"}, {"created_at", "2023-09-30T10:00:00+00:00"}, {"total", 1000}},
        {{"id", "return"}, {"created_at", "2024-01-10T08:00:00+00:00"}, {"total", -20}, {"transaction_type", "return"}},
        {{"id", "dollars"}, {"created_at", "2024-03-01T08:00:00+00:00"}, {"total", 500}, {"exchange_rate", 0.1}},
        {{"id", "void"}, {"created_at", "2024-03-01T09:00:00+00:00"}, {"total", 999}, {"status", "cancelled"}},
        {{"id", "based"}, {"created_at", "2024-02-11T09:00:00+00:00"}, {"total", 10}, {"base_currency_total", 30}},
        {{"id", "web"}, {"created_at", "2024-03-02T09:00:00+00:00"}, {"total", 7}, {"source", "storefront"}},
        {{"id", "no-time"}, {"total", 5}},
    };
    for (const auto& s : sales) {
      put("cloud_transactions", s);
      // The twin has the same amounts and times, so a query that forgot the business would double
      // the figures.
      put_twin("cloud_transactions", s);
    }
  }
  // Today is fixed at 15 March 2024, which makes the six months October to March. No source means
  // every source, and no zone means UTC.
  std::vector<MonthFigure> months(std::optional<std::string_view> source, std::optional<std::string_view> zone) {
    std::vector<MonthFigure> out;
    for (const auto& m : UNWRAP(query_sales_months(conn(), test::kListShop, source, "2024-03-15", zone))) {
      out.push_back({m.month, m.total, m.sales});
    }
    return out;
  }
};

// Months without sales still appear, with zeros, so the chart has six entries in order whatever
// the data.
TEST_F(SalesMonths, SixLocalMonthsWithZerosWhereEmpty) {
  // The evening sale is 1 October in the zone; the morning one is still September and dropped.
  EXPECT_EQ(months(std::nullopt, kFiveAhead),
            (std::vector<MonthFigure>{{"2023-10", 100, 1},
                                      {"2023-11", 0, 0},
                                      {"2023-12", 0, 0},
                                      {"2024-01", -20, 0},  // a return adds its total, no sale
                                      {"2024-02", 30, 1},
                                      {"2024-03", 57, 2}}));  // a tenth of 500, and 7
  // In UTC the evening sale is September too.
  EXPECT_EQ(months(std::nullopt, std::nullopt).front(), (MonthFigure{"2023-10", 0, 0}));
}

// Sales that name no source are left out when one is asked for, so October is empty here. A source
// that is not known does not give an empty chart: it acts as if none had been given.
TEST_F(SalesMonths, OneSourceOrAll) {
  const auto web = months("storefront", kFiveAhead);
  EXPECT_EQ(web.back(), (MonthFigure{"2024-03", 7, 1}));
  EXPECT_EQ(web.front(), (MonthFigure{"2023-10", 0, 0}));
  EXPECT_EQ(months("bogus", kFiveAhead), months(std::nullopt, kFiveAhead));
}

// A month's total is its sales' amounts (in the business's money, to the millionth) added up
// exactly and rounded once, half a cent away from zero, whatever hours they fall in and whether an
// hour is added up as kept or read sale by sale (a time in another offset): added in floating
// point, an exact half cent came out on either side. The figures are the decimal sums.
TEST_F(SalesMonths, AHalfCentRoundsAwayFromZeroOnceTheSalesAreAddedExactly) {
  // Without a rate the sale is stored with no exchange_rate field. by_sale decides only how the
  // time is written, not the amount.
  struct Sale {
    double total;
    std::optional<double> rate;
    bool by_sale;  // its hour read sale by sale
  };
  // Two traps are covered. 1.005 has no exact double and the nearest one lies just below it, so
  // rounding the double gives 1.00. Rounding too early also fails: five hours of 0.001 would each
  // become 0, while their sum 0.005 rounds to 0.01. With rates, 0.25 * 15.42 = 3.855 becomes 3.86,
  // and 190.437 - 0.01 + 38.55 = 228.977 becomes 228.98.
  const struct {
    const char* what;
    std::vector<Sale> sales;
    double total;
  } cases[] = {
      {"one sale of a half cent, kept", {{1.005, {}, false}}, 1.01},
      {"one sale of a half cent, read by sale", {{1.005, {}, true}}, 1.01},
      {"a return of a half cent", {{-1.005, {}, false}}, -1.01},
      {"dollars at 15.42 making a half cent", {{0.25, 15.42, false}}, 3.86},
      {"tenths, each hour kept, a half cent read by sale", {{0.1, {}, false}, {0.2, {}, false}, {0.005, {}, true}}, 0.31},
      {"a half cent in thousandths over five hours", {{0.001, {}, false}, {0.001, {}, false}, {0.001, {}, true},
                                                      {0.001, {}, false}, {0.001, {}, false}}, 0.01},
      {"dollars and a return", {{12.35, 15.42, false}, {-0.01, {}, true}, {2.5, 15.42, true}}, 228.98},
      {"thousandths whose floating sum falls short of a half cent",
       {{1.573, {}, false}, {1.091, {}, false}, {0.481, {}, false}}, 3.15},
      {"no half cent", {{19.99, {}, false}, {0.004, {}, true}}, 19.99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes only the previous case's sales. Those from SetUp can stay, because none of them
    // falls in June.
    UNWRAP(conn().execute("DELETE FROM cloud_transactions WHERE id LIKE 'half-%'"));
    // Numbers the ids and the hours. Sales in UTC use hour n, at most 4 in these cases; those
    // written with +05:00 use 10 + n, which is 5 + n in UTC, so the two kinds never share an hour.
    int n = 0;
    for (const Sale& s : c.sales) {
      // Each sale in an hour of its own; a time five hours ahead is no UTC hour's own text.
      Json sale = {{"id", fmt::format("half-{}", n)},
                   {"total", s.total},
                   {"created_at", s.by_sale ? fmt::format("2024-06-10T{:02d}:00:00+05:00", 10 + n)
                                            : fmt::format("2024-06-10T{:02d}:00:00+00:00", n)}};
      if (s.rate) sale["exchange_rate"] = *s.rate;
      if (s.total < 0) sale["transaction_type"] = "return";
      put("cloud_transactions", sale);
      ++n;
    }
    const auto got = UNWRAP(query_sales_months(conn(), test::kListShop, std::nullopt, "2024-06-15", std::nullopt));
    ASSERT_EQ(got.back().month, "2024-06");
    // An exact comparison on purpose: the result has to be the very double that the decimal
    // literal gives.
    EXPECT_EQ(got.back().total, c.total);
  }
}

// The failure comes back as an error in the result, with the date parser's own sentence, and not
// as an empty chart.
TEST_F(SalesMonths, ATodayThatIsNoDayFails) {
  auto r = query_sales_months(conn(), test::kListShop, std::nullopt, "15/03/2024", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "input contains invalid characters");
}

// Covers invoices and installment bills together, since both add to the same months.
class InvoiceMonths : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    // Rows that must be skipped carry 5000, so one that slips in stands out. "too-old" is created
    // on the day before the three months asked for. Rows without a type count as invoices.
    const std::vector<Json> invoices = {
        {{"id", "late"}, {"status", "sent"}, {"total", 1000}, {"amount_paid", 300}, {"due_date", "2024-03-01"},
         {"created_at", "2024-03-02T08:00:00Z"}},
        {{"id", "draft"}, {"status", "draft"}, {"total", 5000}, {"created_at", "2024-03-02T08:00:00Z"}},
        {{"id", "quoted"}, {"status", "quoted"}, {"total", 5000}, {"created_at", "2024-03-02T08:00:00Z"}},
        {{"id", "quote"}, {"type", "quotation"}, {"status", "sent"}, {"total", 5000},
         {"created_at", "2024-03-02T08:00:00Z"}},
        {{"id", "deleted"}, {"status", "sent"}, {"total", 5000}, {"deleted_at", "2024-03-03"},
         {"created_at", "2024-03-02T08:00:00Z"}},
        {{"id", "rated"}, {"status", "paid"}, {"total", 200}, {"amount_paid", 200}, {"exchange_rate", 2},
         {"created_at", "2024-02-02T08:00:00Z"}},
        {{"id", "based"}, {"status", "sent"}, {"total", 100}, {"base_currency_total", 150}, {"due_date", "2024-04-01"},
         {"created_at", "2024-02-03T08:00:00Z"}},
        {{"id", "overpaid"}, {"status", "partial"}, {"total", 10}, {"amount_paid", 30},
         {"created_at", "2024-01-03T08:00:00Z"}},
        {{"id", "too-old"}, {"status", "sent"}, {"total", 5000}, {"created_at", "2023-12-31T08:00:00Z"}},
    };
    for (const auto& i : invoices) {
      put("cloud_invoices", i);
      put_twin("cloud_invoices", i);
    }
    // A bill without a status counts as open, and a cancelled one is left out. With today at 15
    // March, the bill due on the 10th is late and the one due on 1 April is waiting.
    const std::vector<Json> bills = {
        {{"id", "issued"}, {"status", "issued"}, {"total_due", 100}, {"due_date", "2024-03-10"},
         {"created_at", "2024-03-05T08:00:00Z"}},
        {{"id", "no-status"}, {"total_due", 50}, {"due_date", "2024-04-01"}, {"created_at", "2024-03-06T08:00:00Z"}},
        {{"id", "cancelled"}, {"status", "cancelled"}, {"total_due", 900}, {"created_at", "2024-03-06T08:00:00Z"}},
    };
    for (const auto& b : bills) {
      put("cloud_installment_bills", b);
      put_twin("cloud_installment_bills", b);
    }
  }
  // No zone is passed, so months are split in UTC.
  std::vector<InvoiceMonth> months(int count) {
    return UNWRAP(query_invoice_months(conn(), test::kListShop, "2024-03-15", std::nullopt, count));
  }
};

// What is unpaid goes to late once the due date has passed and to waiting before that, so March's
// 1150 is 300 settled, 50 waiting and 800 late. January does not add up this way: the full payment
// of 30 is settled against a total of 10.
TEST_F(InvoiceMonths, SettledWaitingAndLate) {
  const auto m = months(3);
  // Asserted because the loop below reads m by index.
  ASSERT_EQ(m.size(), 3u);
  struct Expected {
    const char* month;
    double total, settled, waiting, late;
    std::int64_t sales;
  };
  const std::vector<Expected> expected = {
      {"2024-01", 10, 30, 0, 0, 1},            // payments above the amount leave waiting at 0
      {"2024-02", 550, 400, 150, 0, 2},        // 200 at rate 2, and a base total of 150
      {"2024-03", 1150, 300, 50, 800, 3},      // 700 late on the invoice, 100 on the issued bill
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].month);
    EXPECT_EQ(m[i].month, expected[i].month);
    EXPECT_DOUBLE_EQ(m[i].total, expected[i].total);
    EXPECT_DOUBLE_EQ(m[i].settled, expected[i].settled);
    EXPECT_DOUBLE_EQ(m[i].waiting, expected[i].waiting);
    EXPECT_DOUBLE_EQ(m[i].late, expected[i].late);
    EXPECT_EQ(m[i].sales, expected[i].sales);
  }
}

// Counts below 1 give the current month alone and counts above 24 give 24, ending in March 2024
// and so starting in April 2022. Neither is an error.
TEST_F(InvoiceMonths, CountIsHeldToOneToTwentyFour) {
  for (const auto& [count, size, first] : std::vector<std::tuple<int, std::size_t, std::string>>{
           {0, 1, "2024-03"}, {-4, 1, "2024-03"}, {1, 1, "2024-03"}, {6, 6, "2023-10"}, {30, 24, "2022-04"}}) {
    SCOPED_TRACE(count);
    const auto m = months(count);
    ASSERT_EQ(m.size(), size);
    EXPECT_EQ(m.front().month, first);
    EXPECT_EQ(m.back().month, "2024-03");
  }
}

// The range is worked out from the date text alone, so this needs no store.
TEST(MonthRange, CutOffAndTheDateParsersSentences) {
  const auto r = UNWRAP(list_month_range("2024-03-15", 6));
  EXPECT_EQ(r.months, (std::vector<std::string>{"2023-10", "2023-11", "2023-12", "2024-01", "2024-02", "2024-03"}));
  EXPECT_EQ(r.first_day, "2023-10-01");
  // The day before the first day. In a zone ahead of UTC the first local month begins on that UTC
  // date, as the evening sale above shows.
  EXPECT_EQ(r.cut_off, "2023-09-30");
  struct Case {
    const char* today;
    const char* sentence;
  };
  // The sentence depends on where reading stops: text that ends too soon, a wrong separator, or a
  // full date with more after it. 2023-02-29 is well formed but out of range, as 2023 is no leap
  // year.
  const std::vector<Case> cases = {
      {"", "premature end of input"},          {"2024-03", "premature end of input"},
      {"15/03/2024", "input contains invalid characters"}, {"2024-03-15x", "trailing input"},
      {"2024-13-01", "input is out of range"},  {"2023-02-29", "input is out of range"},
      {"2024-03-15T10:00:00", "trailing input"},
  };
  for (const auto& c : cases) {
    auto bad = list_month_range(c.today, 6);
    // Asserted so that the error is read only when there is one.
    ASSERT_FALSE(bad) << c.today;
    EXPECT_EQ(bad.error().text, c.sentence) << c.today;
  }
  // The parser takes short numbers as they are.
  EXPECT_EQ(UNWRAP(list_month_range("2024-3-5", 1)).months, std::vector<std::string>{"2024-03"});
}

}  // namespace
}  // namespace pos
