// The till sales' figures kept by the shop's local hour: after every kind of write (sales either
// side of midnight in the shop's zone, a zone change, a void, a return, sales pulled from another
// till, moved and removed) the kept hours are those made again from the kept figures, fall on
// the local days the documents give, and the period reports that read them answer what they
// answer from the sales one by one.
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/lists/trading_dashboard.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "reports/period_figures.hpp"
#include "reports/tax_payments.hpp"
#include "reports/tax_report.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// A shop in the Maldives (UTC+5): s1 at 23:59 there on 1 May, s2 at 00:01 on 2 May, a sale half on
// credit, a second till's sale, and another business's sale at the same instant as s1.
constexpr std::string_view kShopRows = R"([
  ["businesses", {"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"}],
  ["businesses", {"id": "other", "timezone": "Pacific/Kiritimati", "currency": "USD"}],
  ["cloud_transactions", {"id": "s1", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T1-1", "created_at": "2025-05-01T18:59:00Z", "total": 100,
    "tax_amount": 7.41, "payments": [{"method": "cash", "amount": 100}],
    "items": [{"product_id": "tea", "name": "Tea", "quantity": 4, "total": 100}]}],
  ["cloud_transactions", {"id": "s2", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T1-2", "created_at": "2025-05-01T19:01:00Z", "total": 40.5,
    "discount_amount": 4.5, "payments": [{"method": "card", "amount": 40.5}],
    "items": [{"product_id": "cake", "name": "Cake", "quantity": 1, "total": 40.5}]}],
  ["cloud_transactions", {"id": "s3", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T1-3", "created_at": "2025-05-02T03:10:00+00:00", "total": 60,
    "balance_due": 40, "payments": [{"method": "cash", "amount": 20}, {"method": "credit", "amount": 40}],
    "items": [{"product_id": "tea", "name": "Tea", "quantity": 2, "total": 60}]}],
  ["cloud_transactions", {"id": "x1", "business_id": "other", "source": "pos", "status": "completed",
    "transaction_type": "sale", "created_at": "2025-05-01T18:59:00Z", "total": 999,
    "payments": [{"method": "cash", "amount": 999}]}]
])";

// A return of part of s1, given after midnight in the shop's zone.
constexpr std::string_view kReturnOfS1 = R"({"id": "r1", "business_id": "mv", "source": "pos",
  "status": "completed", "transaction_type": "return", "invoice_id": "s1", "transaction_number": "R-1",
  "created_at": "2025-05-01T19:30:00Z", "total": -25, "payment_method": "cash",
  "payments": [{"method": "cash", "amount": -25}]})";

struct Write {
  std::string table;
  std::string row;  // the document, or the id of the row removed when `remove`
  bool remove = false;
};

struct Case {
  std::string name;
  std::vector<Write> writes;
  // The business's sales by local day, worked by hand from the documents.
  std::map<std::string, std::int64_t> sales_by_day;
  // Whether the reports read the kept hours (else the sales, one by one).
  bool read_kept = true;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"either side of midnight in the shop's zone", {}, {{"2025-05-01", 1}, {"2025-05-02", 2}}},
      {"the zone changed to UTC",
       {{"businesses", R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 1}}},
      {"the zone removed (UTC), then set again",
       {{"businesses", R"({"id": "mv", "currency": "MVR"})"},
        {"businesses", R"({"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"})"}},
       {{"2025-05-01", 1}, {"2025-05-02", 2}}},
      {"a sale voided",
       {{"cloud_transactions", R"({"id": "s2", "business_id": "mv", "source": "pos", "status": "cancelled",
          "transaction_type": "sale", "transaction_number": "T1-2", "created_at": "2025-05-01T19:01:00Z",
          "total": 40.5, "payments": [{"method": "card", "amount": 40.5}],
          "items": [{"product_id": "cake", "name": "Cake", "quantity": 1, "total": 40.5}]})"}},
       {{"2025-05-01", 1}, {"2025-05-02", 2}}},
      {"a return of the sale before midnight, given after it",
       {{"cloud_transactions", R"({"id": "r1", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "return", "invoice_id": "s1", "transaction_number": "R-1",
          "created_at": "2025-05-01T19:30:00Z", "total": -25, "payment_method": "cash",
          "payments": [{"method": "cash", "amount": -25}],
          "items": [{"product_id": "tea", "name": "Tea", "quantity": 1, "total": 25}]})"}},
       {{"2025-05-01", 1}, {"2025-05-02", 3}}},
      // The hour's cell reached 100 before the return (its id after the sale's) took 60 of it: the
      // dashboard's peak is the largest cell as the sales are added.
      {"a return in the hour of its sale",
       {{"cloud_transactions", R"({"id": "s1r", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "return", "invoice_id": "s1", "transaction_number": "R-2",
          "created_at": "2025-05-01T18:40:00Z", "total": -60, "payment_method": "cash",
          "payments": [{"method": "cash", "amount": -60}]})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 2}}},
      {"a sale pulled from another till, then pulled again a day later in its time",
       {{"cloud_transactions", R"({"id": "t2-1", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "sale", "transaction_number": "T2-1", "created_at": "2025-05-02T10:00:00Z",
          "total": 12.25, "payments": [{"method": "cash", "amount": 12.25}]})"},
        {"cloud_transactions", R"({"id": "t2-1", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "sale", "transaction_number": "T2-1", "created_at": "2025-05-03T10:00:00Z",
          "total": 12.25, "payments": [{"method": "cash", "amount": 12.25}]})"}},
       {{"2025-05-01", 1}, {"2025-05-02", 2}, {"2025-05-03", 1}}},
      {"a sale removed, and a sale moved to another business",
       {{"cloud_transactions", "s3", true},
        {"cloud_transactions", R"({"id": "s1", "business_id": "other", "source": "pos", "status": "completed",
          "transaction_type": "sale", "transaction_number": "T1-1", "created_at": "2025-05-01T18:59:00Z",
          "total": 100, "payments": [{"method": "cash", "amount": 100}]})"}},
       {{"2025-05-02", 1}}},
      // A sale in dollars taken into rufiyaa at 15.42: amounts of no whole number of cents.
      {"a sale in another currency",
       {{"cloud_transactions", R"({"id": "usd", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "sale", "transaction_number": "T1-8", "created_at": "2025-05-02T05:00:00Z",
          "currency": "USD", "exchange_rate": 15.42, "total": 10.01, "tax_amount": 0.74,
          "payments": [{"method": "card", "amount": 10.01}],
          "items": [{"product_id": "tea", "name": "Tea", "quantity": 1, "total": 10.01}]})"}},
       {{"2025-05-01", 1}, {"2025-05-02", 3}}},
      // Half a unit: the items' sum would depend on the order the quantities are added in.
      {"half a unit sold",
       {{"cloud_transactions", R"({"id": "half", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "sale", "transaction_number": "T1-9", "created_at": "2025-05-02T05:00:00Z",
          "total": 0.3333333333333333, "payments": [{"method": "cash", "amount": 0.3333333333333333}],
          "items": [{"product_id": "tea", "name": "Tea", "quantity": 0.5, "total": 0.3333333333333333}]})"}},
       {},
       false},
  };
  return kCases;
}

class SaleDayFigures : public StoreTest {
 protected:
  void write(const Write& w) {
    if (w.remove) {
      UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), w.table, w.row); }));
    } else {
      UNWRAP(upsert_row(conn(), w.table, Json::parse(w.row)));
    }
  }

  // Runs the background builds to the end, `rows` documents a run.
  void build(std::int64_t rows) {
    unlock();
    while (!UNWRAP(advance_kept_builds(*store_, rows)).name.empty()) {
    }
  }

  KeptBuildState days_build() { return UNWRAP(kept_build_state(conn(), kTillDaysBuild)); }
  // Whether the top products read the kept product months (over every year).
  bool product_months_read() {
    return UNWRAP(visit_till_product_periods(conn(), "mv", "0000", "9999",
                                             [](std::string_view, std::string_view, const ProductPeriodFigures&,
                                                std::string_view) {}));
  }
  KeptBuildState product_months_build() { return UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)); }

  // Every kept hour and product month and year of every business, as its row reads (a product's
  // row with its place by gross, which the top products walk).
  std::vector<std::string> kept_rows() {
    return UNWRAP(conn().query_texts(
        "SELECT * FROM (SELECT business_id || ' ' || day || ' ' || hour || ' ' || hex(figures) FROM till_day_figures "
        "ORDER BY business_id, day, hour) UNION ALL SELECT * FROM (SELECT s.business_id || ' ' || m.period || ' ' || "
        "quote(m.product) || ' ' || hex(m.figures) || ' ' || quote(m.gross_key) FROM till_product_months m JOIN "
        "till_product_shops s USING (shop) ORDER BY s.business_id, m.period, m.product)"));
  }

  // The answers of the reports that read the kept hours, over a few periods.
  std::vector<std::string> answers(std::optional<std::string_view> zone) {
    std::vector<std::string> out;
    for (const auto& [from, to] : {std::pair{"2025-05-01", "2025-05-01"}, std::pair{"2025-05-02", "2025-05-02"},
                                   std::pair{"2025-05-01", "2025-05-31"}, std::pair{"2025-04-01", "2025-06-30"}}) {
      const ReportBoundsArgs bounds{from, to, false};
      out.push_back(dump_json(write_sales_summary(UNWRAP(query_sales_summary(conn(), "mv", bounds)))));
      out.push_back(dump_json(write_channel_takings(UNWRAP(query_takings_by_channel(conn(), "mv", bounds)))));
      out.push_back(dump_json(write_trading_dashboard(
          dashboard_round(UNWRAP(query_dashboard_trading(conn(), "mv", from, to, zone))), std::nullopt, {})));
      out.push_back(dump_json(write_day_sales(UNWRAP(query_sales_by_day(conn(), "mv", bounds)))));
      out.push_back(dump_json(write_method_totals_list(UNWRAP(payments_by_method_rows(conn(), "mv", bounds)))));
      out.push_back(dump_json(write_tax_report(UNWRAP(tax_payments_data(conn(), "mv", from, to)))));
      out.push_back(dump_json(write_top_products(UNWRAP(query_top_products(conn(), "mv", bounds, 20)))));
      out.push_back(dump_json(write_sales_margin(UNWRAP(query_sales_margin(conn(), "mv", bounds)))));
    }
    // An open period's summary.
    out.push_back(dump_json(write_sales_summary(UNWRAP(query_sales_summary(conn(), "mv", {"0000", "9999", false})))));
    return out;
  }
};

TEST_F(SaleDayFigures, KeptHoursFollowEveryWriteAndTheReportsAnswerAsFromTheSales) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch("DELETE FROM cloud_transactions; DELETE FROM businesses;"));
    for (const Json& pair : Json::parse(kShopRows)) {
      UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
    }
    for (const Write& w : c.writes) write(w);
    // A zone changed starts the hours over in the background.
    build(3);

    const auto hours = UNWRAP(read_till_hours(conn(), "mv", "0000", "9999"));
    EXPECT_EQ(hours.has_value(), c.read_kept);
    if (hours) {
      std::map<std::string, std::int64_t> by_day;
      for (const TillHourFigures& h : *hours) by_day[h.day] += h.sales;
      EXPECT_EQ(by_day, c.sales_by_day);
    }

    // The hours kept write by write are those made again from the kept figures.
    const std::vector<std::string> kept = kept_rows();
    UNWRAP(meta_set(conn(), "sale_day_figures_version", "0"));
    UNWRAP(meta_set(conn(), "till_product_months_version", "0"));
    ASSERT_FALSE(UNWRAP(sale_day_figures_whole(conn())));
    ASSERT_FALSE(product_months_read());
    // Meanwhile the reports read the sales one by one: their answers are the ones to keep.
    const auto business = UNWRAP(get_row(conn(), "businesses", "mv"));
    std::optional<std::string> zone;
    if (business && business->contains("timezone")) zone = (*business)["timezone"].get<std::string>();
    const std::vector<std::string> from_sales = answers(zone);
    UNWRAP(create_sale_day_figures(conn()));
    UNWRAP(create_sale_product_months(conn()));
    // Made again in the background, two documents a run, so runs meet in an hour.
    build(2);
    EXPECT_EQ(kept_rows(), kept);
    EXPECT_EQ(answers(zone), from_sales);
  }
}

// A zone changed while the program runs: the hours are made again in the background by the
// program's loop, the reports reading the sales meanwhile.
TEST_F(SaleDayFigures, AZoneChangeMakesTheHoursAgainInTheBackground) {
  for (const Json& pair : Json::parse(kShopRows)) UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
  ASSERT_TRUE(days_build().whole);
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})")));
  EXPECT_FALSE(days_build().whole);
  EXPECT_FALSE(UNWRAP(read_till_hours(conn(), "mv", "0000", "9999")).has_value());
  const std::vector<std::string> from_sales = answers("UTC");

  unlock();
  {
    std::jthread loop([&](std::stop_token stop) { watch_kept_builds(*store_, pos::clock(), stop, std::chrono::milliseconds(5)); });
    for (int i = 0; i < 2000 && !days_build().whole; ++i) {
      unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    unlock();
  }
  ASSERT_TRUE(days_build().whole);
  const auto hours = UNWRAP(read_till_hours(conn(), "mv", "0000", "9999"));
  ASSERT_TRUE(hours.has_value());
  std::map<std::string, std::int64_t> by_day;
  for (const TillHourFigures& h : *hours) by_day[h.day] += h.sales;
  EXPECT_EQ(by_day, (std::map<std::string, std::int64_t>{{"2025-05-01", 2}, {"2025-05-02", 1}}));
  EXPECT_EQ(answers("UTC"), from_sales);
}

// The hand-worked figures of the first case's 2 May (s2 at 00:01 and the credit sale at 08:10 in
// the shop's zone): what each kept member adds up.
TEST_F(SaleDayFigures, AnHourHoldsWhatItsSalesAddUp) {
  for (const Json& pair : Json::parse(kShopRows)) UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
  const auto hours = UNWRAP(read_till_hours(conn(), "mv", "2025-05-02", "2025-05-02"));
  ASSERT_TRUE(hours);
  ASSERT_EQ(hours->size(), 2u);
  const TillHourFigures& midnight = (*hours)[0];
  EXPECT_EQ(midnight.hour, 0);
  EXPECT_EQ(midnight.firsts, 1);
  EXPECT_EQ(money_of(midnight.amount), 40.5);
  EXPECT_EQ(money_of(midnight.discount), 4.5);
  EXPECT_EQ(midnight.items, 1);
  const TillHourFigures& credit = (*hours)[1];
  EXPECT_EQ(credit.hour, 8);
  // Only the cash part came in; the sale is counted once.
  EXPECT_EQ(credit.rows, 1);
  EXPECT_EQ(money_of(credit.amount), 20);
  EXPECT_EQ(credit.items, 2);
  EXPECT_EQ(money_of(UNWRAP(read_till_hours(conn(), "mv", "2025-05-01", "2025-05-01"))->front().tax), 7.41);
}

// The hours made in the background after an upgrade: while the build is part way the reports
// answer from the sales; the writes made meanwhile on either side of its mark (a sale, a void, a
// return, a sale removed) are kept once; a zone change starts it over; a build stopped part way and
// begun again at the next start ends with the hours a build in one go makes.
TEST_F(SaleDayFigures, MadeInTheBackgroundAnswerAsTheSalesUntilWhole) {
  for (const Json& pair : Json::parse(kShopRows)) UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
  for (int i = 0; i < 12; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_transactions", Json::parse(fmt::format(
        R"({{"id": "m{0:02}", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "sale",
           "transaction_number": "M-{0}", "created_at": "2025-05-0{1}T{2:02}:30:00Z", "total": {3},
           "payments": [{{"method": "{4}", "amount": {3}}}]}})",
        i, 1 + i % 3, 17 + i % 5, 0.1 * (i + 1), i % 2 ? "cash" : "card"))));
  }
  const auto business = UNWRAP(get_row(conn(), "businesses", "mv"));
  const std::string zone = (*business)["timezone"].get<std::string>();

  // An older store's hours: made again in the background at the next start.
  UNWRAP(meta_set(conn(), "sale_day_figures_version", "1"));
  UNWRAP(meta_set(conn(), "till_product_months_version", "0"));
  reopen();
  ASSERT_FALSE(days_build().whole);
  EXPECT_TRUE(kept_rows().empty());
  EXPECT_FALSE(UNWRAP(read_till_hours(conn(), "mv", "0000", "9999")).has_value());
  const std::vector<std::string> from_sales = answers(zone);

  const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_transactions");
  unlock();
  while (days_build().mark < last / 2) {
    unlock();
    UNWRAP(advance_kept_builds(*store_, 3));
  }
  const KeptBuildState half = days_build();
  ASSERT_FALSE(half.whole);
  EXPECT_FALSE(kept_rows().empty());
  {
    SCOPED_TRACE("half made");
    EXPECT_FALSE(UNWRAP(read_till_hours(conn(), "mv", "0000", "9999")).has_value());
    EXPECT_EQ(answers(zone), from_sales);
  }

  // Stopped part way, as a kill between two runs leaves it: the next start goes on from the mark.
  reopen();
  EXPECT_EQ(days_build().mark, half.mark);
  EXPECT_FALSE(days_build().whole);

  // Writes on both sides of the mark while the build runs.
  const std::int64_t mark = days_build().mark;
  const auto doc_of = [&](std::string_view id) {
    return *conn().query_int(fmt::format("SELECT rowid FROM cloud_transactions WHERE id = '{}'", id));
  };
  ASSERT_LE(doc_of("s1"), mark);
  ASSERT_GT(doc_of("m11"), mark);
  for (const std::string_view id : {"s2", "m10"}) {  // voided, one kept and one not yet
    Json doc = *UNWRAP(get_row(conn(), "cloud_transactions", id));
    doc["status"] = "cancelled";
    UNWRAP(upsert_row(conn(), "cloud_transactions", doc));
  }
  UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_transactions", "m11"); }));
  UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_transactions", "s3"); }));
  UNWRAP(upsert_row(conn(), "cloud_transactions", Json::parse(kReturnOfS1)));
  unlock();
  UNWRAP(advance_kept_builds(*store_, 2));
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})")));
  // The zone changed: the hours start over.
  EXPECT_EQ(days_build().mark, 0);
  EXPECT_TRUE(kept_rows().empty());
  ASSERT_FALSE(days_build().whole);
  const std::vector<std::string> meanwhile = answers("UTC");

  build(4);
  EXPECT_TRUE(days_build().whole);
  EXPECT_TRUE(UNWRAP(read_till_hours(conn(), "mv", "0000", "9999")).has_value());
  EXPECT_EQ(answers("UTC"), meanwhile);
  // The same hours as made in one go from the same sales.
  const std::vector<std::string> kept = kept_rows();
  UNWRAP(meta_set(conn(), "sale_day_figures_version", "1"));
  UNWRAP(meta_set(conn(), "till_product_months_version", "0"));
  reopen();
  build(1000);
  EXPECT_EQ(kept_rows(), kept);
}

// A summary asked while the sale facts and the hours summed from them are both made again (an
// upgrade's first minutes): the hours made so far hold the sales up to the lesser mark, the
// summary adds to them the sales past it, one by one, and answers at every run of the builds, with
// writes on both sides of the marks, as it answers from the sales alone.
TEST_F(SaleDayFigures, ASummaryWhileTheHoursAreMadeAddsTheSalesPastThem) {
  for (const Json& pair : Json::parse(kShopRows)) UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
  const auto sale = [](int i, std::string_view status) {
    return Json::parse(fmt::format(
        R"({{"id": "m{0:02}", "business_id": "mv", "source": "pos", "status": "{5}", "transaction_type": "sale",
           "transaction_number": "M-{0}", "created_at": "2025-05-0{1}T{2:02}:30:00Z", "total": {3},
           "tax_amount": 0.25, "discount_amount": 0.5, "balance_due": {6},
           "payments": [{{"method": "{4}", "amount": {3}}}],
           "items": [{{"product_id": "tea", "name": "Tea", "quantity": {7}, "total": {3}}}]}})",
        i, 1 + i % 3, 17 + i % 5, 0.1 * (i + 1), i % 2 ? "cash" : "card", status, i % 4 == 0 ? 0.1 * (i + 1) : 0,
        1 + i % 3));
  };
  for (int i = 0; i < 16; ++i) UNWRAP(upsert_row(conn(), "cloud_transactions", sale(i, "completed")));
  // The summaries of a day, a month, a longer period and every day, as the shell writes them.
  const auto summaries = [&] {
    std::vector<std::string> out;
    for (const auto& [from, to] : {std::pair{"2025-05-02", "2025-05-02"}, std::pair{"2025-05-01", "2025-05-31"},
                                   std::pair{"2025-04-01", "2025-06-30"}, std::pair{"0000", "9999"}}) {
      out.push_back(dump_json(write_sales_summary(UNWRAP(query_sales_summary(conn(), "mv", {from, to, false})))));
    }
    return out;
  };
  const auto facts_build = [&] { return UNWRAP(kept_build_state(conn(), kTillFactsBuild)); };

  // An older store's facts: made again in the background at the next start, and the hours with
  // them (their triggers went with the facts).
  UNWRAP(meta_set(conn(), "sale_facts_version", "0"));
  reopen();
  ASSERT_FALSE(facts_build().whole);
  ASSERT_FALSE(days_build().whole);
  const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_transactions");
  const std::vector<std::string> from_sales = summaries();
  // The hours made so far, of every day.
  const auto made = [&] { return UNWRAP(read_till_hours_made(conn(), "mv", "0000", "9999", TillHourParts::period_sums)); };
  ASSERT_TRUE(made().has_value());
  EXPECT_EQ(made()->through, 0);

  bool written = false, part_made = false;
  // What the summaries answered after each run, and where the builds were.
  std::vector<std::pair<std::string, std::vector<std::string>>> before_writes, after_writes;
  for (int runs = 0; !days_build().whole; ++runs) {
    ASSERT_LT(runs, 100) << "the builds never became whole";
    unlock();
    UNWRAP(advance_kept_builds(*store_, 2));
    const KeptBuildState facts = facts_build(), days = days_build();
    const std::string at = fmt::format("facts at {}{}, hours at {}{}", facts.mark, facts.whole ? " (whole)" : "",
                                       days.mark, days.whole ? " (whole)" : "");
    SCOPED_TRACE(at);
    const auto hours = made();
    ASSERT_TRUE(hours.has_value());
    if (!days.whole) {
      // The hours run behind the facts, never past them.
      if (!facts.whole) EXPECT_LE(days.mark, facts.mark);
      EXPECT_EQ(hours->through, days.mark);
      if (days.mark > 0) {
        part_made = true;
        EXPECT_GT(hours->hours.front().firsts, 0);
      }
    } else {
      EXPECT_TRUE(hours->whole());
    }
    // Once part made: a sale voided and one removed on each side of the hours' mark, a return of a
    // sale they hold and a new sale, all past the facts' mark or behind it.
    if (!written && days.mark >= last / 2 && !days.whole) {
      written = true;
      const auto doc_of = [&](std::string_view id) {
        return *conn().query_int(fmt::format("SELECT rowid FROM cloud_transactions WHERE id = '{}'", id));
      };
      ASSERT_LE(doc_of("s2"), days.mark);
      ASSERT_GT(doc_of("m15"), days.mark);
      UNWRAP(upsert_row(conn(), "cloud_transactions", sale(15, "cancelled")));
      Json s2 = *UNWRAP(get_row(conn(), "cloud_transactions", "s2"));
      s2["status"] = "cancelled";
      UNWRAP(upsert_row(conn(), "cloud_transactions", s2));
      UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_transactions", "s3"); }));
      UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_transactions", "m14"); }));
      UNWRAP(upsert_row(conn(), "cloud_transactions", Json::parse(kReturnOfS1)));
      UNWRAP(upsert_row(conn(), "cloud_transactions", sale(16, "completed")));
    }
    (written ? after_writes : before_writes).emplace_back(at, summaries());
  }
  // Whole, the hours answer as the sales alone do (the other tests here): what the summaries
  // answered part way, as they would whole.
  for (const auto& [at, answered] : before_writes) EXPECT_EQ(answered, from_sales) << at;
  ASSERT_FALSE(after_writes.empty());
  const std::vector<std::string> whole = summaries();
  EXPECT_NE(whole, from_sales);
  for (const auto& [at, answered] : after_writes) EXPECT_EQ(answered, whole) << at;
  EXPECT_TRUE(part_made);
  EXPECT_TRUE(facts_build().whole);
}

// The product months made in the background after an upgrade: part way the top products and the
// margin answer from the sales; writes on either side of the mark (a void of a day's first sale, a
// sale removed, a sale moved to another day) are kept once; stopped and begun again at the next
// start, the build ends with the rows a build in one go makes.
TEST_F(SaleDayFigures, ProductMonthsMadeInTheBackgroundAnswerAsTheSalesUntilWhole) {
  for (const Json& pair : Json::parse(kShopRows)) UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
  for (int i = 0; i < 12; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_transactions", Json::parse(fmt::format(
        R"({{"id": "m{0:02}", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "sale",
           "transaction_number": "M-{0}", "created_at": "2025-05-0{1}T{2:02}:30:00Z", "total": {3},
           "payments": [{{"method": "cash", "amount": {3}}}],
           "items": [{{"product_id": "p{4}", "name": "P{4}", "quantity": 1, "total": {3}, "cost_price": 0.05}}]}})",
        i, 1 + i % 3, 17 + i % 5, 0.1 * (i + 1), i % 4))));
  }
  UNWRAP(meta_set(conn(), "till_product_months_version", "0"));
  reopen();
  const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_transactions");
  unlock();
  while (product_months_build().mark < last / 2) {
    unlock();
    UNWRAP(advance_kept_builds(*store_, 3));
  }
  const KeptBuildState half = product_months_build();
  ASSERT_FALSE(half.whole);
  EXPECT_FALSE(product_months_read());
  const std::string zone = "Indian/Maldives";
  reopen();
  EXPECT_EQ(product_months_build().mark, half.mark);

  const auto doc_of = [&](std::string_view id) {
    return *conn().query_int(fmt::format("SELECT rowid FROM cloud_transactions WHERE id = '{}'", id));
  };
  ASSERT_LE(doc_of("m00"), half.mark);
  ASSERT_GT(doc_of("m11"), half.mark);
  for (const std::string_view id : {"m00", "m10"}) {  // voided, one kept and one not yet
    Json doc = *UNWRAP(get_row(conn(), "cloud_transactions", id));
    doc["status"] = "cancelled";
    UNWRAP(upsert_row(conn(), "cloud_transactions", doc));
  }
  UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_transactions", "m11"); }));
  // Pulled again at another day, one kept and one not yet; and a sale committed meanwhile.
  for (const std::string_view id : {"m04", "m09"}) {
    Json doc = *UNWRAP(get_row(conn(), "cloud_transactions", id));
    doc["created_at"] = "2025-05-03T20:00:00Z";
    UNWRAP(upsert_row(conn(), "cloud_transactions", doc));
  }
  ASSERT_LE(doc_of("m04"), half.mark);
  ASSERT_GT(doc_of("m09"), half.mark);
  UNWRAP(upsert_row(conn(), "cloud_transactions", Json::parse(R"({"id": "n1", "business_id": "mv", "source": "pos",
      "status": "completed", "transaction_type": "sale", "transaction_number": "N-1",
      "created_at": "2025-05-03T21:00:00Z", "total": 3, "payments": [{"method": "cash", "amount": 3}],
      "items": [{"product_id": "p1", "name": "P1", "quantity": 1, "total": 3}]})")));
  const std::vector<std::string> meanwhile = answers(zone);
  build(4);
  EXPECT_TRUE(product_months_build().whole);
  EXPECT_TRUE(product_months_read());
  EXPECT_EQ(answers(zone), meanwhile);
  const std::vector<std::string> kept = kept_rows();
  UNWRAP(meta_set(conn(), "till_product_months_version", "0"));
  reopen();
  build(1000);
  EXPECT_EQ(kept_rows(), kept);
}

}  // namespace
}  // namespace pos::test
