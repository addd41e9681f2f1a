// Report periods in the business's own days (UTC+5 in the Maldives), and the trading dashboard's
// accumulator.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lists/report_period.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Checks how a reporting period is built from a business's time zone and two bounds, and how a UTC
// time is then placed on a local day or left out. period_bounds makes the period,
// select_period_rows fetches a slightly wider set of rows, and period_day makes the final choice.
// The fixture seeds businesses with a good, a misspelt, a non-text and an absent zone. The last
// test needs no store: it feeds amounts to the dashboard figures and rounds them.
class ReportPeriodTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    seed("businesses", {{"id", "mv"}, {"timezone", "Indian/Maldives"}});
    seed("businesses", {{"id", "lower"}, {"timezone", "indian/maldives"}});
    seed("businesses", {{"id", "number"}, {"timezone", 5}});
    seed("businesses", {{"id", "none"}});
  }
  void seed(std::string_view table, const Json& doc) { UNWRAP(upsert_row(conn(), table, doc)); }
};

TEST_F(ReportPeriodTest, BoundsReadTheZoneAndInstants) {
  // Only an exact zone name counts; the others fall back to UTC.
  for (const char* business : {"lower", "number", "none", "missing"}) {
    // The id "missing" has no row in businesses, and still yields a period, only without a zone.
    EXPECT_EQ(period_bounds(conn(), business, "2024-05-01", "2024-05-31", false).zone, std::nullopt) << business;
  }

  const ReportPeriod days = period_bounds(conn(), "mv", "2024-05-01", "2024-05-31", false);
  EXPECT_EQ(days.zone, "Indian/Maldives");
  EXPECT_EQ(days.start, "2024-05-01");
  EXPECT_EQ(days.end, "2024-05-31");
  EXPECT_FALSE(days.instants);
  // Five hours on it is 00:30 on the 1st of May, so the time belongs to the period though its UTC
  // date is in April.
  EXPECT_EQ(period_day(days, "2024-04-30T19:30:00+00:00"), "2024-05-01");
  // The 31st in UTC, but the 1st of June there.
  EXPECT_EQ(period_day(days, "2024-05-31T20:00:00+00:00"), std::nullopt);

  // With the flag set the bounds are exact instants. 19:00 UTC is midnight in the Maldives, so
  // these two enclose the whole of local May, and start and end still read as local days.
  const ReportPeriod exact = period_bounds(conn(), "mv", "2024-04-30T19:00:00.000000+00:00",
                                           "2024-05-31T18:59:59.999000+00:00", true);
  EXPECT_EQ(exact.start, "2024-05-01");
  EXPECT_EQ(exact.end, "2024-05-31");
  EXPECT_EQ(period_day(exact, "2024-04-30T19:30:00+00:00"), "2024-05-01");
  // One microsecond before the start is already outside.
  EXPECT_EQ(period_day(exact, "2024-04-30T18:59:59.999999Z"), std::nullopt);
  // The end itself is inside, even when written with fewer digits than the bound.
  EXPECT_EQ(period_day(exact, "2024-05-31T18:59:59.999+00:00"), "2024-05-31");
  EXPECT_EQ(period_day(exact, "2024-05-31T19:00:00+00:00"), std::nullopt);

  // An end that is not an instant leaves that side open.
  const ReportPeriod open_end = period_bounds(conn(), "mv", "2024-05-01T00:00:00.000000+00:00", "2024-05-31", true);
  EXPECT_EQ(open_end.start, "2024-05-01");
  EXPECT_EQ(open_end.end, "9999-12-31");
  EXPECT_EQ(period_day(open_end, "9000-01-01T00:00:00Z"), "9000-01-01");
  // "0000" is no instant, so this time the start is open. The business has no zone, so its days
  // are UTC days.
  const ReportPeriod open_start = period_bounds(conn(), "none", "0000", "2024-05-01T10:00:00.000000+00:00", true);
  EXPECT_EQ(open_start.start, "0000-01-01");
  EXPECT_EQ(period_day(open_start, "0001-01-01T00:00:00Z"), "0001-01-01");

  // Without bounds every readable time is inside; times without an offset count nowhere.
  const ReportPeriod all = period_bounds(conn(), "mv", "0000", "9999", false);
  // Without the flag the bounds stay as given and are not filled out to a full date such as
  // 0000-01-01.
  EXPECT_EQ(all.start, "0000");
  EXPECT_EQ(all.end, "9999");
  // 23:00 plus five hours is 04:00 on the next day, here in the next year.
  EXPECT_EQ(period_day(all, "1999-12-31T23:00:00Z"), "2000-01-01");
  for (const char* unread : {"2024-05-01T10:00:00", "2024-05-01", "", "2024-05-01T10:00:00+24:00"}) {
    EXPECT_EQ(period_day(all, unread), std::nullopt) << unread;
  }
  // A longer bound without the flag is cut to its day.
  EXPECT_EQ(period_bounds(conn(), "mv", "2024-05-01 and more", "2024-05-31", false).start, "2024-05-01");
}

TEST_F(ReportPeriodTest, PeriodRowsAreWidenedByADayAndKeptToTheBusiness) {
  // The fetch covers UTC dates from 30 April to 1 June, one day more on either side than asked,
  // which drops a and e. The extra day is needed for b, whose UTC date is before the period.
  const std::vector<std::pair<std::string, std::string>> sales = {
      {"a", "2024-04-29T23:00:00Z"}, {"b", "2024-04-30T19:30:00Z"}, {"c", "2024-05-31T20:00:00Z"},
      {"d", "2024-06-01T10:00:00Z"}, {"e", "2024-06-02T00:00:00Z"}};
  for (const auto& [id, at] : sales) seed("cloud_transactions", {{"id", id}, {"business_id", "mv"}, {"created_at", at}});
  seed("cloud_transactions", {{"id", "theirs"}, {"business_id", "none"}, {"created_at", "2024-05-10T10:00:00Z"}});

  const ReportPeriod may = period_bounds(conn(), "mv", "2024-05-01", "2024-05-31", false);
  const auto rows = UNWRAP(select_period_rows(may, conn(), "cloud_transactions", "mv", "json_extract(data, '$.created_at')"));
  std::vector<std::string> ids, inside;
  for (const Json& row : rows) {
    ids.push_back(row["id"]);
    // The fetch is only a coarse cut. By local day c falls at 01:00 on 1 June and d later that
    // day, so b alone remains.
    if (period_day(may, row["created_at"].get<std::string>())) inside.push_back(row["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(inside, (std::vector<std::string>{"b"}));

  // Open bounds bring back all five sales, but still not the other business's.
  const ReportPeriod ever = period_bounds(conn(), "mv", "0000", "9999", false);
  EXPECT_EQ(UNWRAP(select_period_rows(ever, conn(), "cloud_transactions", "mv", "json_extract(data, '$.created_at')")).size(),
            5u);
  // An unknown table has to come back as a failure; an empty list would look like a period without
  // sales.
  EXPECT_FALSE(select_period_rows(ever, conn(), "no_such_table", "mv", "json_extract(data, '$.created_at')"));
}

TEST(TradingFiguresTest, AddsOnLocalWeekdayAndHourWithinTheDays) {
  TradingFigures f;
  // 2024-05-05 is a Sunday: 03:15 in UTC, 08:15 in the Maldives.
  dashboard_add(f, "2024-05-05T03:15:00+00:00", 10, "pos", "2024-05-01", "2024-05-31", std::nullopt);
  // 03:15 and 03:45 UTC are 08:15 and 08:45 there, so this amount and the next share one cell: 5 +
  // 2.5 = 7.5.
  dashboard_add(f, "2024-05-05T03:15:00+00:00", 5, "pos", "2024-05-01", "2024-05-31", "Indian/Maldives");
  dashboard_add(f, "2024-05-05T03:45:00+00:00", 2.5, "plan", "2024-05-01", "2024-05-31", "Indian/Maldives");
  // Outside the days, unreadable, or without offset: nothing.
  dashboard_add(f, "2024-04-30T20:00:00+00:00", 100, "pos", "2024-04-01", "2024-04-30", "Indian/Maldives");
  dashboard_add(f, "2024-05-05", 100, "pos", "2024-05-01", "2024-05-31", std::nullopt);
  dashboard_add(f, "garbage", 100, "pos", "2024-05-01", "2024-05-31", std::nullopt);
  // The grid is indexed by weekday, with Sunday as 0, and then by hour.
  EXPECT_EQ(f.grid[0][3], 10);
  EXPECT_EQ(f.grid[0][8], 7.5);
  // Totals are kept per kind across all cells: pos is 10 + 5.
  EXPECT_EQ(f.totals, (std::map<std::string, double, std::less<>>{{"plan", 2.5}, {"pos", 15}}));
  // The peak is the highest single cell, 10 against 7.5, not their sum.
  EXPECT_EQ(f.peak, 10);
  // A return lowers its cell but never the peak.
  dashboard_add(f, "2024-05-05T03:20:00+00:00", -30, "pos", "2024-05-01", "2024-05-31", std::nullopt);
  EXPECT_EQ(f.grid[0][3], -20);
  EXPECT_EQ(f.peak, 10);

  TradingFigures r;
  // 0.125 is exact in binary and so a true half. Both signs round away from zero; rounding to even
  // would give 0.12.
  r.totals = {{"a", 0.125}, {"b", -0.125}};
  r.grid[6][23] = 1.005;  // just below its half as a double
  r.peak = 1234.567;
  const TradingFigures rounded = dashboard_round(r);
  EXPECT_EQ(rounded.totals.at("a"), 0.13);
  EXPECT_EQ(rounded.totals.at("b"), -0.13);
  EXPECT_EQ(rounded.grid[6][23], 1.0);
  EXPECT_EQ(rounded.peak, 1234.57);
}

}  // namespace
}  // namespace pos::test
