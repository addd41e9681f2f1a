// The till sales list and the month series read figures kept beside the sales (per sale, per UTC
// day, per UTC hour) by triggers. Whatever writes the sales, those answers stay the ones a plain
// recomputation from the documents gives: checked over random sales with returns, voids, later
// payments, foreign currency, discounts, cancelled rows, odd and missing times and sales on both
// sides of the business's local midnight (a zone half an hour off the UTC hours), after local
// writes, pulls, deletions, an emptied and refilled mirror, and on a store made before the figures,
// while that store makes them in the background.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <date/date.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/json/row_read.hpp"
#include "core/kept/background_runs.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/sales_figures_index.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/lists/month_series.hpp"
#include "core/lists/sales_pages.hpp"
#include "core/sales/record_sale.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sale_payments.hpp"
#include "core/sales/sale_returns.hpp"
#include "core/sales/sale_voids.hpp"
#include "core/store/backups.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/time/zones.hpp"
#include "core/util/clock.hpp"
#include "core/util/money.hpp"
#include "tests/core/lists_fixture.hpp"
#include "tests/core/lists_plain_sales.hpp"

namespace pos {
namespace {

constexpr std::string_view kShopZone = "Asia/Kolkata";  // +05:30: local midnight is 18:30 UTC
constexpr std::string_view kSeriesToday = "2026-03-20";      // the month series: Oct 2025 .. Mar 2026

using Opt = std::optional<std::string>;
using test::sales_query;

class KeptSalesFigures : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("businesses", {{"id", test::kListShop}, {"name", "Reef Mart"}, {"timezone", kShopZone}});
  }

  // A stored time near one of the local midnights (or month ends) the queries cut at, now and
  // then in another form, or missing.
  Json random_time() {
    static constexpr const char* kMidnights[] = {"2026-02-28T18:30:00", "2026-03-01T18:30:00", "2026-03-31T18:30:00",
                                                 "2025-11-30T18:30:00", "2025-09-30T18:30:00"};
    const int form = pick(40);
    if (form == 0) return nullptr;
    if (form == 1) return 20260301;  // a number, below every text
    if (form == 2) return "2026-03-01";  // a bare day
    const auto base = parse_rfc3339(std::string(kMidnights[pick(5)]) + "Z");
    const auto at = *base + std::chrono::seconds(pick(6 * 3600) - 3 * 3600) * (pick(8) == 0 ? 0 : 1);
    if (form == 3) return date::format("%Y-%m-%dT%H:%M:%S+05:30", date::floor<std::chrono::seconds>(at + std::chrono::minutes(330)));
    if (form == 4) return date::format("%Y-%m-%dT%H:%M:%SZ", date::floor<std::chrono::seconds>(at));
    return date::format("%Y-%m-%dT%H:%M:%S.000000+00:00", date::floor<std::chrono::seconds>(at));
  }

  Json random_sale(int n) {
    static constexpr const char* kMethods[] = {"cash", "card", "bank_transfer", "credit", "5"};
    Json s = {{"id", fmt::format("S{:03}", n)},
              {"transaction_number", fmt::format("TX-{:04}", n)},
              {"created_at", random_time()}};
    const int m = pick(7);
    if (m < 5) s["payment_method"] = kMethods[m];
    if (m == 5) s["payment_method"] = 5;
    const bool back = pick(6) == 0;
    if (back) s["transaction_type"] = "return";
    if (pick(8) == 0) s["status"] = "cancelled";
    else if (pick(2) == 0) s["status"] = "completed";
    const int paid = pick(4);
    if (paid == 0) s["payment_status"] = "partial";
    if (paid == 1) s["payment_status"] = "paid";
    if (pick(3) == 0) s["source"] = pick(2) == 0 ? "storefront" : "pos";
    if (pick(3) == 0) {
      s["customer_id"] = "c1";
      s["customer_name"] = pick(2) == 0 ? "Aisha Ali" : "hassan";
    }
    // Cents, less a discount now and then; a return's total is negative as stored.
    double total = (100 + pick(90000)) / 100.0;
    if (pick(5) == 0) total = std::round(total * 90) / 100;
    if (back) total = -total;
    if (pick(25) == 0) {
      s["total"] = fmt::format("{:.2f}", total);  // a total stored as text
    } else if (pick(40) != 0) {
      s["total"] = total;
    }
    if (pick(8) == 0) {
      s["currency"] = "USD";
      s["exchange_rate"] = 15.42;
      if (pick(2) == 0) s["base_currency_total"] = std::round(total * 1542) / 100;
    }
    return s;
  }

  // A later write of a sale: paid, voided, moved to another time, its total corrected, or moved to
  // the other business.
  Json changed(Json s) {
    switch (pick(5)) {
      case 0: s["payment_status"] = "paid"; break;
      case 1: s["status"] = "cancelled"; break;
      case 2: s["created_at"] = random_time(); break;
      case 3: s["total"] = (100 + pick(9000)) / 100.0; break;
      default: s["business_id"] = pick(3) == 0 ? test::kListOther : test::kListShop; break;
    }
    return s;
  }

  // Local writes, pulls and deletions in random order.
  void write_randomly(int steps) {
    for (int i = 0; i < steps; ++i) {
      const int what = pick(10);
      if (what < 5 || sales_.empty()) {
        sales_.push_back(random_sale(next_++));
        UNWRAP(upsert_row(conn(), "cloud_transactions", with_business(sales_.back())));
      } else if (what < 7) {
        auto& s = sales_[static_cast<std::size_t>(pick(static_cast<int>(sales_.size())))];
        s = changed(with_business(s));
        UNWRAP(upsert_row(conn(), "cloud_transactions", s));
      } else if (what < 8) {
        const auto at = sales_.begin() + pick(static_cast<int>(sales_.size()));
        UNWRAP(delete_row_tx(conn(), "cloud_transactions", (*at)["id"].get<std::string>()));
        sales_.erase(at);
      } else {
        // A pull page: new sales and later versions of known ones.
        std::vector<Json> page;
        for (int k = 0; k < 6; ++k) {
          if (pick(2) == 0 || sales_.empty()) {
            sales_.push_back(with_business(random_sale(next_++)));
            page.push_back(sales_.back());
          } else {
            auto& s = sales_[static_cast<std::size_t>(pick(static_cast<int>(sales_.size())))];
            s = changed(with_business(s));
            page.push_back(s);
          }
        }
        UNWRAP(apply_cloud_rows(conn(), "cloud_transactions", page));
      }
    }
  }

  static Json with_business(Json s) {
    if (!s.contains("business_id")) s["business_id"] = test::kListShop;
    return s;
  }

  // The filters the pages are tried under.
  static std::vector<std::pair<const char*, SalesQuery>> page_cases() {
    return {
        {"everything", sales_query({}, {})},
        {"a local day", sales_query({}, {}, {}, "2026-03-01", "2026-03-01")},
        {"two local days", sales_query({}, {}, {}, "2026-02-28", "2026-03-01")},
        {"a month", sales_query({}, {}, {}, "2026-03-01", "2026-03-31")},
        {"from a day on", sales_query({}, {}, {}, "2026-03-01")},
        {"up to a day", sales_query({}, {}, {}, {}, "2026-02-28")},
        {"from an instant", sales_query({}, {}, {}, "2026-03-01T18:00:00Z")},
        {"up to an instant in another offset", sales_query({}, {}, {}, {}, "2026-03-02T06:00:00+05:30")},
        {"instants within one UTC day", sales_query({}, {}, {}, "2026-03-01T02:00:00Z", "2026-03-01T20:00:00Z")},
        {"a month written short", sales_query({}, {}, {}, "2026-03", "2026-03")},
        {"a method", sales_query("cash", {}, {}, "2026-02-28", "2026-03-31")},
        {"a method a number is named by", sales_query("5", {})},
        {"voided", sales_query({}, "voided", {}, "2026-03-01")},
        {"unpaid by card", sales_query("card", "unpaid", {}, {}, "2026-03-01")},
        {"refunded", sales_query({}, "refunded")},
        {"the web shop", sales_query({}, {}, {}, "2026-02-28", "2026-03-02", {}, "storefront")},
        {"the till, paid", sales_query({}, "paid", {}, {}, {}, {}, "pos")},
        {"a customer", sales_query({}, {}, {}, "2026-03-01", {}, "c1")},
        {"a search", sales_query({}, {}, "ali", "2026-02-28")},
        {"a searched number", sales_query("cash", {}, "TX-00")},
    };
  }

  void expect_pages_agree() {
    expect_pages_agree(page_cases(), {"date_desc", "date_asc", "total_desc", "total_asc", "customer_asc", "number_desc"},
                       {0, 9}, 12);
  }
  // Each case's pages by each sort at each offset, `limit` rows a page, against the documents'.
  void expect_pages_agree(const std::vector<std::pair<const char*, SalesQuery>>& cases,
                          std::initializer_list<const char*> sorts, std::initializer_list<std::int64_t> offsets,
                          std::int64_t limit) {
    for (const auto& [name, q] : cases) {
      SCOPED_TRACE(name);
      for (const char* sort : sorts) {
        SCOPED_TRACE(sort);
        for (const std::int64_t offset : offsets) {
          SalesQuery page = q;
          page.window.sort = sort;
          page.window.offset = offset;
          page.window.limit = limit;
          // Whole days sum in whole millionths, the plain statements in floating point.
          test::expect_plain_page(conn(), page, kShopZone, 1e-6);
        }
      }
    }
  }

  // The month series as the documents give it: every sale of the business not voided, by its
  // local month, each sale's amount (in the business's money, to the millionth) added exactly and
  // each month's sum rounded once to the cent, half away from zero.
  std::vector<SalesMonth> plain_months(std::optional<std::string_view> source) {
    const auto range = UNWRAP(list_month_range(kSeriesToday, 6));
    const std::string first = day_start_in_zone(range.first_day, kShopZone);
    const std::string end = day_start_in_zone(add_days_to_date(range.last_day, 1), kShopZone);
    std::vector<SalesMonth> out;
    for (const auto& m : range.months) out.push_back(SalesMonth{m, 0, 0});
    std::vector<long long> millionths(out.size(), 0);
    const auto rows = UNWRAP(select_rows(conn(), "cloud_transactions", "business_id = ?1",
                                         {std::string(test::kListShop)}, "id", kEveryRow, 0));
    for (const auto& row : rows) {
      const auto at = json_str(row, "created_at");
      if (!at || *at < first || *at >= end || json_str(row, "status") == std::optional<std::string_view>("cancelled")) {
        continue;
      }
      const auto from = json_str(row, "source");
      if (source && std::string_view(from.value_or("pos")) != *source) continue;
      const auto bucket = list_month_bucket(range.months, *at, kShopZone);
      if (!bucket) continue;
      millionths[*bucket] += std::llround(json_f64(row, "total").value_or(0) * base_currency_rate(row) * 1e6);
      if (json_str(row, "transaction_type") != std::optional<std::string_view>("return")) ++out[*bucket].sales;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      const long long m = millionths[i];
      out[i].total = static_cast<double>(m >= 0 ? (m + 5000) / 10000 : -((-m + 5000) / 10000)) / 100;
    }
    return out;
  }

  void expect_months_agree() {
    for (const std::optional<std::string_view> source :
         {std::optional<std::string_view>(), std::optional<std::string_view>("storefront"),
          std::optional<std::string_view>("pos")}) {
      SCOPED_TRACE(source.value_or("every source"));
      const auto want = plain_months(source);
      const auto got = UNWRAP(query_sales_months(conn(), test::kListShop, source, kSeriesToday, kShopZone));
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].month);
        EXPECT_EQ(got[i].month, want[i].month);
        EXPECT_EQ(got[i].sales, want[i].sales);
        EXPECT_DOUBLE_EQ(got[i].total, want[i].total);
      }
    }
  }

  // Every page (each sort, two offsets, every filter and searches that the kept texts answer, that
  // read every sale and that the LIKE alone answers) and the month series, as text to the last bit.
  std::vector<std::string> answers();

  // `count` sales of a few prices (runs of equal totals, one stored as text, 0 beside -0, none), their
// ids in no order of their writing.
  void write_few_prices(int count);
  // Every page by total, both ways, at windows inside, across and past the runs, under filters,
  // against the documents' answer, over a store of `sales` sales.
  void expect_pages_by_total_agree(std::int64_t sales);

  // The store as an older program leaves it: the list's kept rows and their searched texts gone
  // with their triggers and version rows, then opened again. With `figures_index`, the figures
  // index over the documents the release before them kept as well.
  void open_as_older_store(bool figures_index = false) {
    ASSERT_TRUE(conn()
                    .execute_batch("DROP TABLE sale_list_rows; DROP TABLE sale_list_days; DROP TABLE sale_month_hours; "
                                   "DROP TABLE sale_list_shops; DROP TRIGGER sale_list_facts_insert; "
                                   "DROP TRIGGER sale_list_facts_update; DROP TRIGGER sale_list_facts_delete; "
                                   "DELETE FROM meta WHERE key IN ('sale_list_rows_version', 'text_suffixes_version');")
                    .has_value());
    if (figures_index) {
      ASSERT_TRUE(conn().execute_batch(document_figures_index_sql() + ";").has_value());
    }
    reopen();
  }
  bool has_figures_index() {
    return UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_transactions_figures'")) > 0;
  }
  void reopen() {
    unlock();
    store_.reset();
    store_ = UNWRAP(open_store(dir_.path()));
  }

  // One run of the background builds; false once every build is whole.
  bool advance_once(std::int64_t rows) {
    unlock();
    return !UNWRAP(advance_kept_builds(*store_, rows)).name.empty();
  }
  bool building() {
    for (const auto name : {kSaleListRowsBuild, kSaleTextsBuild}) {
      if (!UNWRAP(kept_build_state(conn(), name)).whole) return true;
    }
    return false;
  }

  // What the builds keep, as text: the rows (the business by its id), the days and hours that
  // hold anything and the searched texts with their suffixes.
  std::vector<std::string> kept() {
    std::vector<std::string> out;
    for (const char* sql : {
             "SELECT 'row ' || quote(s.business_id) || ',' || quote(r.sale) || ',' || quote(r.id) || ',' || "
             "quote(r.created) || ',' || quote(r.method) || ',' || quote(r.state) || ',' || quote(r.source) || ',' || "
             "quote(r.total) || ',' || quote(r.customer_name) || ',' || quote(r.number) || ',' || "
             "quote(r.base_amount) || ',' || quote(r.odd) FROM sale_list_rows r JOIN sale_list_shops s ON "
             "s.shop = r.shop ORDER BY r.sale",
             "SELECT 'day ' || quote(business_id) || ',' || quote(day) || ',' || quote(source) || ',' || quote(method) "
             "|| ',' || quote(state) || ',' || sales || ',' || amount FROM sale_list_days WHERE sales <> 0 OR amount "
             "<> 0 ORDER BY 1",
             "SELECT 'hour ' || quote(business_id) || ',' || quote(hour) || ',' || quote(source) || ',' || sales || ',' "
             "|| amount || ',' || odd FROM sale_month_hours WHERE sales <> 0 OR amount <> 0 OR odd <> 0 ORDER BY 1",
             "SELECT 'text ' || s.suffix || ' ' || quote(t.text) FROM text_suffixes s JOIN suffixed_texts t ON t.tid = "
             "s.tid ORDER BY 1"}) {
      for (std::string& row : UNWRAP(conn().query_texts(sql))) out.push_back(std::move(row));
    }
    return out;
  }

  // The rows that share their time (or number) with another and lack their id as their tie.
  std::int64_t untied_rows() {
    return UNWRAP(conn().query_int(
        "SELECT count(*) FROM sale_list_rows AS r WHERE (at_tie IS NOT id AND EXISTS (SELECT 1 FROM sale_list_rows AS "
        "o WHERE o.shop = r.shop AND o.created IS r.created AND o.sale <> r.sale)) OR (number_tie IS NOT id AND "
        "EXISTS (SELECT 1 FROM sale_list_rows AS o WHERE o.shop = r.shop AND o.number IS r.number AND o.sale <> "
        "r.sale))"));
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::mt19937 rng_{20260301};
  std::vector<Json> sales_;
  int next_ = 0;
};

TEST_F(KeptSalesFigures, AgreeWithTheDocumentsAfterEveryKindOfWrite) {
  write_randomly(150);
  {
    SCOPED_TRACE("after local writes, pulls and deletions");
    expect_pages_agree();
    expect_months_agree();
  }
  write_randomly(250);
  {
    SCOPED_TRACE("after more of them");
    expect_pages_agree();
    expect_months_agree();
  }
  // The mirror emptied and pulled again, as a rebuild from the cloud does.
  unlock();
  UNWRAP(reset_local_data(*store_));
  put("businesses", {{"id", test::kListShop}, {"name", "Reef Mart"}, {"timezone", kShopZone}});
  std::vector<Json> pulled;
  for (const auto& s : sales_) pulled.push_back(s);
  UNWRAP(apply_cloud_rows(conn(), "cloud_transactions", pulled));
  {
    SCOPED_TRACE("after the mirror was emptied and pulled again");
    expect_pages_agree();
    expect_months_agree();
  }
}

// The till's own writes: sales in the business currency and in dollars, with line discounts, on
// account and paid later, returned and voided, across the local midnight.
// Amounts that are no whole cents in the business's money (tenths added in floating point,
// dollars at 15.42, thousandths, a rate below one) over random sales, returns, voids and later
// writes: each month the series gives is the documents' own, added exactly and rounded once
// (among the seeds, ones whose months added in floating point came out a cent off).
TEST_F(KeptSalesFigures, MonthsOfAmountsInFractionsOfACentAgreeWithTheDocuments) {
  const struct {
    int seed;
    const char* kind;
  } cases[] = {{28, "tenths"}, {55, "tenths"}, {13, "dollars"}, {22, "dollars"}, {35, "dollars"},
               {3, "thousandths"}, {20, "thousandths"}, {7, "a rate below one"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.kind, c.seed));
    rng_.seed(static_cast<unsigned>(c.seed));
    UNWRAP(conn().execute("DELETE FROM cloud_transactions"));
    sales_.clear();
    const std::string_view kind = c.kind;
    for (int i = 0; i < 300; ++i) {
      Json s = with_business(random_sale(next_++));
      // Two sales in three of the kind, the others as the fixture writes them.
      if (pick(3) != 0) {
        if (kind == "tenths") s["total"] = (pick(2) ? 0.1 : -0.1) + 0.2 * pick(5);
        if (kind == "dollars") {
          s["currency"] = "USD";
          s["exchange_rate"] = 15.42;
          s.erase("base_currency_total");
        }
        if (kind == "thousandths") s["total"] = pick(100000) / 1000.0;
        if (kind == "a rate below one") s["exchange_rate"] = 0.0648;
      }
      sales_.push_back(s);
      UNWRAP(upsert_row(conn(), "cloud_transactions", s));
    }
    write_randomly(100);
    expect_months_agree();
  }
}

// A shop of a few prices lists most of its sales in long runs of one total, each run in the ids'
// order whichever way the total is sorted: pages starting and ending inside a run, across runs,
// under filters, a total as text, missing (0) or negative zero beside 0, and past the last sale.
TEST_F(KeptSalesFigures, PagesByTotalOfAFewPricesListEqualTotalsAsTheDocumentsDo) {
  write_few_prices(160);
  expect_pages_by_total_agree(160);
}

// A store of the release before the kept rows (its figures index over the documents with it) makes
// them in the background: with the rows half made, and sales written and changed on either side
// of the build's mark meanwhile, the pages by total (first and deep, runs of one price across the
// kept rows and the documents) and their counts and sums are the documents'. The documents'
// figures index serves meanwhile and goes once the rows are whole.
TEST_F(KeptSalesFigures, PagesByTotalWhileTheRowsAreMadeListAsTheDocumentsDo) {
  write_few_prices(160);
  open_as_older_store(true);
  EXPECT_TRUE(has_figures_index());
  ASSERT_TRUE(advance_once(70));
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  {
    SCOPED_TRACE("half made");
    expect_pages_by_total_agree(160);
  }
  // Sales past the mark kept by the triggers, and sales the build has passed written again.
  write_few_prices(25);
  for (int n = 0; n < 10; ++n) {
    auto& s = sales_[static_cast<std::size_t>(pick(60))];
    s["total"] = pick(2) == 0 ? Json(30) : Json(12.75);
    UNWRAP(upsert_row(conn(), "cloud_transactions", s));
  }
  {
    SCOPED_TRACE("written meanwhile");
    expect_pages_by_total_agree(185);
  }
  SCOPED_TRACE("reopened while made");
  reopen();
  EXPECT_TRUE(has_figures_index());
  expect_pages_by_total_agree(185);
  while (advance_once(70)) {
  }
  EXPECT_FALSE(has_figures_index());
  expect_pages_by_total_agree(185);
}

// While the rows are made beside the documents' figures index, the pages by number (the first, deep,
// past the last sale, and of a period: its whole days' documents named by their index of the time,
// the part days' read) list, count and add up as the documents do: numbers shared by sales either
// side of the build's mark, some stored as numbers, times a number, a bare day or missing, and
// sales written past the mark meanwhile.
TEST_F(KeptSalesFigures, PagesByNumberWhileTheRowsAreMadeListAsTheDocumentsDo) {
  const auto write = [&](int count) {
    for (int n = 0; n < count; ++n) {
      Json s = with_business(random_sale(next_++));
      s["transaction_number"] = pick(8) == 0 ? Json(pick(30)) : Json(fmt::format("TX-{:03}", pick(40)));
      sales_.push_back(s);
      UNWRAP(upsert_row(conn(), "cloud_transactions", s));
    }
  };
  write(160);
  open_as_older_store(true);
  ASSERT_TRUE(advance_once(70));
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  ASSERT_TRUE(has_figures_index());
  write(20);
  const std::vector<std::pair<const char*, SalesQuery>> filters = {
      {"everything", sales_query({}, {})},
      {"a year", sales_query({}, {}, {}, "2025-06-01", "2026-05-31")},
      {"a month", sales_query({}, {}, {}, "2026-03-01", "2026-03-31")},
      {"from a day on", sales_query({}, {}, {}, "2026-03-01")},
      {"up to a day", sales_query({}, {}, {}, {}, "2026-02-28")},
      {"a local day", sales_query({}, {}, {}, "2026-03-01", "2026-03-01")},
      {"a year, paid by cash", sales_query("cash", "paid", {}, "2025-06-01", "2026-05-31")},
  };
  for (const auto& [name, q] : filters) {
    SCOPED_TRACE(name);
    for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 12}, {9, 30}, {57, 30}, {120, 50}, {179, 12}, {0, 200}}) {
      SCOPED_TRACE(fmt::format("{} at {}", limit, offset));
      SalesQuery page = q;
      page.window.sort = "number_desc";
      page.window.offset = offset;
      page.window.limit = limit;
      test::expect_plain_page(conn(), page, kShopZone, 1e-6);
    }
  }
}

// The figures index kept while the rows are made is the one the release before made: its text is
// the previous release's schema's, and an index of that name in another form goes at the open.
TEST_F(KeptSalesFigures, OnlyTheReleaseBeforesFiguresIndexIsKeptWhileTheRowsAreMade) {
  std::ifstream schema(std::string(RADIDEV_PREVIOUS_RELEASE_DIR) + "/schema.sql");
  std::string line;
  bool found = false;
  while (std::getline(schema, line)) found = found || line == document_figures_index_sql() + ";";
  EXPECT_TRUE(found) << document_figures_index_sql();
  write_few_prices(20);
  ASSERT_TRUE(conn().execute_batch("CREATE INDEX cloud_transactions_figures ON cloud_transactions(business_id, "
                                   "json_extract(data, '$.payment_method'));")
                  .has_value());
  open_as_older_store();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  EXPECT_FALSE(has_figures_index());
  expect_pages_by_total_agree(20);
}

void KeptSalesFigures::write_few_prices(int count) {
  const std::vector<Json> prices = {25, 25, 25, 25, 30, 30, "25", 12.75, 0, -0.0, nullptr};
  for (int n = 0; n < count; ++n) {
    Json s = with_business(random_sale(next_));
    // Ids out of the order the sales are written in, so a run of one price holds sales on either
    // side of the build's mark in the ids' order.
    s["id"] = fmt::format("P{:05}", (next_++ * 7919) % 10007);
    const Json& price = prices[static_cast<std::size_t>(pick(static_cast<int>(prices.size())))];
    if (price.is_null()) {
      s.erase("total");
    } else {
      s["total"] = price;
    }
    sales_.push_back(s);
    UNWRAP(upsert_row(conn(), "cloud_transactions", s));
  }
}

void KeptSalesFigures::expect_pages_by_total_agree(std::int64_t sales) {
  const std::vector<std::pair<const char*, SalesQuery>> filters = {
      {"everything", sales_query({}, {})},
      {"a month", sales_query({}, {}, {}, "2026-03-01", "2026-03-31")},
      {"a method", sales_query("cash", {})},
      {"voided", sales_query({}, "voided")},
      {"the till, paid", sales_query({}, "paid", {}, {}, {}, {}, "pos")},
  };
  for (const auto& [name, q] : filters) {
    SCOPED_TRACE(name);
    for (const char* sort : {"total_desc", "total_asc"}) {
      SCOPED_TRACE(sort);
      for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
               {0, 12}, {3, 5}, {11, 40}, {40, 1}, {57, 30}, {95, 12}, {130, 50}, {sales - 1, 12}, {0, 200}}) {
        SCOPED_TRACE(fmt::format("{} at {}", limit, offset));
        SalesQuery page = q;
        page.window.sort = sort;
        page.window.offset = offset;
        page.window.limit = limit;
        test::expect_plain_page(conn(), page, kShopZone, 1e-6);
      }
    }
  }
}

TEST_F(KeptSalesFigures, TheTillsOwnWritesKeepThemToo) {
  put("cloud_settings", {{"id", "rs"}, {"key", "register_settings"}, {"value", {{"require_open_register", false}}}});
  put("cloud_customers", {{"id", "c1"}, {"name", "Aisha Ali"}, {"credit_allowed", true}, {"credit_limit", 100000}});
  ManualClock clock(*parse_rfc3339("2026-03-01T15:00:00Z"));
  ScopedClock using_clock(clock);
  const LocalSaleNumber no_local = [](Connection&) -> StoreResult<std::string> { return std::string("L-1"); };
  // Sales paid at the till with what one unit of their first line charged (none when discounted).
  std::vector<std::pair<std::string, std::optional<double>>> paid_at_till;
  std::vector<std::string> on_account;
  for (int i = 0; i < 60; ++i) {
    clock.advance(std::chrono::minutes(7));  // 15:07 .. 22:00 UTC: the local midnight at 18:30
    SaleInput sale;
    sale.business_id = std::string(test::kListShop);
    sale.transaction_number = fmt::format("P-{:03}", i);
    double total = 0, charged = 0;
    for (int k = 0; k < 1 + pick(3); ++k) {
      Line l;
      l.line_id = fmt::format("l{}", k);
      l.name = "Tea";
      l.quantity = 1 + pick(3);
      l.unit_price = 5 + pick(400) * 0.25;
      if (pick(4) == 0) l.line_discount = Discount{"percent", 10};
      total += l.quantity * l.unit_price;
      const double gross = round_money(l.quantity * l.unit_price);
      charged += round_money(gross - (l.line_discount ? round_money(gross * 0.1) : 0.0));
      sale.lines.push_back(std::move(l));
    }
    const int kind = pick(6);
    if (kind == 0) {
      sale.currency = "USD";
      sale.exchange_rate = 15.42;
      sale.tenders.push_back(Tender{"cash", "cash", "Cash", std::ceil(total / 15.42) + 5});
    } else if (kind == 1) {
      sale.customer_id = "c1";
      sale.customer_name = "Aisha Ali";
      sale.tenders.push_back(Tender{"credit", "credit", "On account", round_money(charged)});
    } else {
      // A card pays at most the total; cash may be more, the change out of it.
      const char* method = kind < 4 ? "cash" : "card";
      sale.tenders.push_back(Tender{method, method, method, kind < 4 ? std::ceil(total) + 10 : round_money(charged)});
    }
    auto done = UNWRAP(in_tx([&](Tx& c) { return record_sale(c, sale, no_local); }));
    if (kind == 1) {
      on_account.push_back(done.id);
    } else {
      const Line& first = sale.lines.front();
      paid_at_till.emplace_back(done.id, first.line_discount || sale.currency ? std::nullopt
                                                                              : std::optional(first.unit_price));
    }
    const auto returnable = std::find_if(paid_at_till.begin(), paid_at_till.end(),
                                         [](const auto& s) { return s.second.has_value(); });
    if (i % 9 == 4 && returnable != paid_at_till.end()) {
      ReturnInput back;
      back.transaction_id = returnable->first;
      back.lines.push_back(ReturnLine{0, 1});
      back.refunds.push_back(Tender{"cash", "cash", "Cash", *returnable->second});
      paid_at_till.erase(returnable);
      back.transaction_number = fmt::format("R-{:03}", i);
      UNWRAP(in_tx([&](Tx& c) { return record_return(c, std::string(test::kListShop), back); }));
    }
    if (i % 11 == 6 && paid_at_till.size() > 1) {
      const std::string id = paid_at_till.back().first;
      paid_at_till.pop_back();
      UNWRAP(in_tx([&](Tx& c) {
        return record_void(c, std::string(test::kListShop), VoidRequest{id, "Twice", std::nullopt, std::nullopt});
      }));
    }
    if (i % 5 == 0 && !on_account.empty()) {
      const auto owed = UNWRAP(get_row(conn(), "cloud_transactions", on_account.front()));
      ASSERT_TRUE(owed);
      SalePayment pay;
      pay.transaction_id = on_account.front();
      pay.amount = json_f64(*owed, "balance_due").value_or(0) / 2;
      pay.method = "cash";
      if (pay.amount > 0) {
        UNWRAP(in_tx([&](Tx& c) { return record_sale_payment(c, std::string(test::kListShop), pay); }));
      }
      on_account.erase(on_account.begin());
    }
  }
  expect_pages_agree();
  expect_months_agree();
}

// One line per page: its filters, sort and offset, then what it answered (the rows' ids, the
// total, the sum to the last bit, the counts and the facets).
std::string page_line(std::string_view name, const SalesQuery& q, const ListPageResult& page) {
  std::string line = fmt::format("{} | {} | {} |", name, q.window.sort.value_or("-"), q.window.offset.value_or(0));
  for (const auto& row : page.rows) line += " " + std::string(json_str(row, "id").value_or("?"));
  line += fmt::format(" | total {} sum {:.17g} |", page.total, page.sum.value_or(-1));
  for (const auto* figures : {&page.counts, &page.facets}) {
    for (const auto& [key, n] : figures->value_or(ListCounts{})) line += fmt::format(" {}={}", key, n);
    line += " |";
  }
  return line;
}

std::vector<std::string> KeptSalesFigures::answers() {
  auto cases = page_cases();
  for (const char* search : {"AISHA", "TX-01", "hass", "0%", "no such sale"}) {
    cases.emplace_back("a search", sales_query({}, {}, search));
  }
  std::vector<std::string> lines;
  for (const auto& [name, q] : cases) {
    for (const char* sort : {"date_desc", "date_asc", "total_desc", "total_asc", "customer_asc", "number_desc"}) {
      for (const std::int64_t offset : {0, 7}) {
        SalesQuery page = q;
        page.window.sort = sort;
        page.window.offset = offset;
        page.window.limit = 9;
        lines.push_back(page_line(name, page, UNWRAP(query_transactions_page(conn(), test::kListShop, page))));
      }
    }
  }
  for (const std::optional<std::string_view> source :
       {std::optional<std::string_view>(), std::optional<std::string_view>("storefront")}) {
    for (const auto& m : UNWRAP(query_sales_months(conn(), test::kListShop, source, kSeriesToday, kShopZone))) {
      lines.push_back(fmt::format("{} {} {} {:.17g}", source.value_or("-"), m.month, m.sales, m.total));
    }
  }
  return lines;
}

// The sales list answers what it answered when these answers were recorded (in
// tests/core/answers/), whatever form the figures behind it are kept in: every sort, at two
// offsets, under every filter, with searches that the kept texts and the LIKE alone each answer. RADIDEV_RECORD_ANSWERS=1 writes the file again from the code as it stands.
TEST_F(KeptSalesFigures, AnswerAsTheyWereRecorded) {
  write_randomly(400);
  auto cases = page_cases();
  for (const char* search : {"AISHA", "TX", "hass", "0%", "X-0_1", "no such sale", "  tx-01  "}) {
    cases.emplace_back("a search", sales_query({}, {}, search));
  }
  cases.emplace_back("an unknown status and method", sales_query("cheque", "lost", {}, "2026-02-01"));
  std::vector<std::string> lines;
  for (const auto& [name, q] : cases) {
    for (const char* sort : {"date_desc", "date_asc", "total_desc", "total_asc", "customer_asc", "number_desc",
                             "no_such_sort"}) {
      for (const std::int64_t offset : {0, 7, 40}) {
        SalesQuery page = q;
        page.window.sort = sort;
        page.window.offset = offset;
        page.window.limit = 9;
        lines.push_back(page_line(name, page, UNWRAP(query_transactions_page(conn(), test::kListShop, page))));
      }
    }
  }
  const std::string file = std::string(RADIDEV_CORE_ANSWERS_DIR) + "/transactions_page.txt";
  if (std::getenv("RADIDEV_RECORD_ANSWERS")) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& l : lines) out << l << '\n';
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::vector<std::string> recorded;
  for (std::string l; std::getline(in, l);) recorded.push_back(l);
  ASSERT_EQ(recorded.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], recorded[i]);
}

// The kept amounts are of REAL affinity, so a whole one is held in an integer's bytes: each reads
// back as the REAL the sale's amount is (whole, past what an integer holds, fractional, negative,
// as text, none), and the pages by total and their sums are the documents'.
TEST_F(KeptSalesFigures, KeptAmountsReadBackAsTheSalesAmounts) {
  // The last four beyond what the kept sums in millionths hold: read back, then deleted.
  const std::vector<Json> totals = {10,     12.5,  -3,    0,       -0.0, 123456789.0, 0.1, "7.25", "abc", nullptr,
                                    9007199254740993.0, 9.5e18, -9.3e18, 1e300};
  for (std::size_t k = 0; k < totals.size(); ++k) {
    Json sale = {{"id", fmt::format("A{:02}", k)}, {"transaction_number", fmt::format("A-{}", k)},
                 {"created_at", fmt::format("2025-02-{:02}T10:00:00.000000+00:00", k + 1)},
                 {"payment_method", "cash"}, {"status", "completed"}, {"base_currency_total", totals[k]},
                 {"exchange_rate", 2}};
    if (!totals[k].is_null()) sale["total"] = totals[k];
    put("cloud_transactions", sale);
  }
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT quote(total) || ' ' || quote(base_amount) FROM sale_list_rows ORDER BY "
                                      "sale")),
            UNWRAP(conn().query_texts(
                "SELECT quote(CAST(coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) AS REAL)) || ' ' || "
                "quote(CAST(nullif(pos_sale_base_total(coalesce(data -> '$.total', 'null'), coalesce(data -> "
                "'$.base_currency_total', 'null'), coalesce(data -> '$.exchange_rate', 'null')), coalesce(CAST("
                "json_extract(data, '$.total') AS REAL), 0)) AS REAL)) FROM cloud_transactions ORDER BY rowid")));
  for (std::size_t k = totals.size() - 4; k < totals.size(); ++k) {
    UNWRAP(delete_row_tx(conn(), "cloud_transactions", fmt::format("A{:02}", k)));
  }
  expect_pages_agree();
}

// A store made before the kept figures gets them from the sales it holds when it opens.
TEST_F(KeptSalesFigures, AStoreMadeBeforeThemGetsThemWhenOpened) {
  write_randomly(200);
  ASSERT_TRUE(conn()
                  .execute_batch("DROP TABLE sale_list_rows; DROP TABLE sale_list_days; DROP TABLE sale_month_hours; "
                                 "DROP TRIGGER sale_list_facts_insert; DROP TRIGGER sale_list_facts_update; "
                                 "DROP TRIGGER sale_list_facts_delete;")
                  .has_value());
  write_randomly(60);  // written while nothing kept them
  reopen();
  expect_pages_agree();
  expect_months_agree();
  while (advance_once(1000)) {
  }
  expect_pages_agree();
  expect_months_agree();
}

// Kept rows and searched texts of another version (spoilt here, with their version rows gone, as
// an older program leaves them) are made again from the sales when the store opens.
TEST_F(KeptSalesFigures, ThoseOfAnotherVersionAreMadeAgainWhenOpened) {
  write_randomly(200);
  ASSERT_TRUE(conn()
                  .execute_batch("DELETE FROM sale_list_rows WHERE sale % 3 = 0; "
                                 "DELETE FROM text_suffixes WHERE suffix >= 'tx' AND suffix < 'ty'; "
                                 "DELETE FROM meta WHERE key IN ('sale_list_rows_version', 'text_suffixes_version');")
                  .has_value());
  reopen();
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "made again" : "while made again");
    if (whole) {
      while (advance_once(1000)) {
      }
    }
    expect_pages_agree();
    for (const char* search : {"TX-01", "tx-0", "aisha"}) {
      SCOPED_TRACE(search);
      test::expect_plain_page(conn(), sales_query({}, {}, search), kShopZone, 1e-6);
    }
  }
}

// A store of an earlier form of the walks: the wide ones of "3", those of "5" (equal totals in
// time order by total), of "6" (every sale's id by date and number, the whole time by total, name
// and number) and the narrow ones of "4" (the order and the id alone): each is put away and its
// rows made again in the background, the pages answering as the documents do meanwhile and once
// whole, the walks then of this form.
TEST_F(KeptSalesFigures, AnEarlierFormOfTheWalksIsMadeAgainInTheBackground) {
  struct Form {
    const char* version;
    const char* walks;  // the walks' SQL of that form
  };
  const Form forms[] = {
      {"3", ""},
      // The walk by total holding equal totals in time order.
      {"5",
       "DROP INDEX sale_list_rows_totals; CREATE INDEX sale_list_rows_totals ON sale_list_rows(shop, total, created, "
       "method, state, source, id);"},
      // The walks by date and number holding every sale's id, those by total, name and number the
      // whole time, the rows no ties.
      {"6",
       "DROP INDEX sale_list_rows_dates; DROP INDEX sale_list_rows_totals; DROP INDEX sale_list_rows_names; DROP "
       "INDEX sale_list_rows_numbers; DROP TRIGGER sale_list_rows_at_ties; DROP TRIGGER sale_list_rows_number_ties; "
       "ALTER TABLE sale_list_rows DROP COLUMN at_tie; ALTER TABLE sale_list_rows DROP COLUMN number_tie; CREATE "
       "INDEX sale_list_rows_dates ON sale_list_rows(shop, created, method, state, source, total, id); CREATE INDEX "
       "sale_list_rows_totals ON sale_list_rows(shop, total, id, created, method, state, source); CREATE INDEX "
       "sale_list_rows_names ON sale_list_rows(shop, coalesce(customer_name, 'zzzz') COLLATE NOCASE, id, created, "
       "method, state, source); CREATE INDEX sale_list_rows_numbers ON sale_list_rows(shop, number, created, method, "
       "state, source, id);"},
      {"4",
       "DROP INDEX sale_list_rows_names; DROP INDEX sale_list_rows_numbers; CREATE INDEX sale_list_rows_names ON "
       "sale_list_rows(shop, coalesce(customer_name, 'zzzz') COLLATE NOCASE, id); CREATE INDEX sale_list_rows_numbers "
       "ON sale_list_rows(shop, number, id);"},
      // The amounts untyped, each real held in eight bytes.
      {"8", ""},
      // The walks by total, name and number holding eight bytes of the time's key.
      {"12",
       "DROP INDEX sale_list_rows_totals; DROP INDEX sale_list_rows_names; DROP INDEX sale_list_rows_numbers; CREATE "
       "INDEX sale_list_rows_totals ON sale_list_rows(shop, total, id, substr(created, 1, 8), method, state, source); "
       "CREATE INDEX sale_list_rows_names ON sale_list_rows(shop, coalesce(customer_name, 'zzzz') COLLATE NOCASE, id, "
       "substr(created, 1, 8), method, state, source); CREATE INDEX sale_list_rows_numbers ON sale_list_rows(shop, "
       "number, substr(created, 1, 8), method, state, source, number_tie);"},
  };
  const auto walked = [&](const char* index) {
    return UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM pragma_index_info('{}')", index)));
  };
  write_randomly(200);
  for (const Form& form : forms) {
    SCOPED_TRACE(form.version);
    ASSERT_TRUE(conn().execute_batch(form.walks).has_value());
    ASSERT_TRUE(conn().execute("UPDATE meta SET value = ?1 WHERE key = 'sale_list_rows_version'", {form.version}).has_value());
    reopen();
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
    // Of this form now, so a later open leaves the rows alone.
    const auto version = UNWRAP(meta_get(conn(), "sale_list_rows_version"));
    ASSERT_TRUE(version.has_value());
    EXPECT_NE(*version, form.version);
    expect_pages_agree();
    write_randomly(30);
    expect_pages_agree();
    // Stopped part way and started again.
    advance_once(40);
    ASSERT_TRUE(building());
    reopen();
    expect_pages_agree();
    while (advance_once(1000)) {
    }
    EXPECT_EQ(UNWRAP(conn().query_texts("SELECT name || ' ' || type FROM pragma_table_info('sale_list_rows') WHERE "
                                        "name IN ('total', 'base_amount') ORDER BY 1")),
              (std::vector<std::string>{"base_amount REAL", "total REAL"}));
    EXPECT_EQ(walked("sale_list_rows_names"), 7);
    EXPECT_EQ(walked("sale_list_rows_numbers"), 7);
    // An expression (the time's first bytes) has no name.
    EXPECT_EQ(UNWRAP(conn().query_texts(
                  "SELECT coalesce(name, '-') FROM pragma_index_info('sale_list_rows_totals') ORDER BY seqno")),
              (std::vector<std::string>{"shop", "total", "id", "-", "method", "state", "source"}));
    EXPECT_EQ(UNWRAP(conn().query_texts("SELECT name FROM pragma_index_info('sale_list_rows_dates') ORDER BY seqno")),
              (std::vector<std::string>{"shop", "created", "method", "state", "source", "total", "at_tie"}));
    for (const char* walk : {"sale_list_rows_totals", "sale_list_rows_names", "sale_list_rows_numbers"}) {
      const auto sql = UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE name = ?1", {std::string(walk)}));
      ASSERT_EQ(sql.size(), 1u);
      EXPECT_NE(sql[0].find(kSaleListCoarseTime), std::string::npos) << sql[0];
    }
    EXPECT_EQ(untied_rows(), 0);
    EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE at_tie IS NOT NULL")), 0);
    expect_pages_agree();
    for (const char* search : {"TX-01", "tx-0", "aisha"}) {
      SCOPED_TRACE(search);
      test::expect_plain_page(conn(), sales_query({}, {}, search), kShopZone, 1e-6);
    }
  }
}

// Sales that share a time or a number list in their ids' order through the walks by date and
// number, whose entries hold the ties rather than the ids: at every offset across each run of
// them, both ways, and after the runs grow, shrink and move.
TEST_F(KeptSalesFigures, SalesSharingATimeOrANumberListInTheirIdsOrder) {
  static constexpr const char* kTimes[] = {"2026-03-01T10:00:00.000000+00:00", "2026-03-01T10:00:00.000000+00:00",
                                           "2026-03-01T10:00:01.000000+00:00", "2026-03-02T05:00:00.000000+00:00"};
  const auto sale = [&](int i, int time) {
    // Ids out of the order the sales are written in.
    Json s = {{"id", fmt::format("T{:02}", (i * 17) % 41)}, {"business_id", test::kListShop},
              {"created_at", kTimes[time % 4]}, {"payment_method", i % 2 ? "cash" : "card"},
              {"total", 5.0 + i % 3}};
    if (i % 7 == 6) s["created_at"] = nullptr;
    if (i % 3 == 0) s["transaction_number"] = "TX-SAME";
    else if (i % 5 == 1) s["transaction_number"] = 7;  // a number stored as a JSON number
    else if (i % 5 != 2) s["transaction_number"] = fmt::format("TX-{:02}", i);
    return s;
  };
  for (int i = 0; i < 40; ++i) UNWRAP(upsert_row(conn(), "cloud_transactions", sale(i, i)));
  const auto expect_every_offset = [&] {
    for (const auto& [name, q] : {std::pair{"everything", sales_query({}, {})},
                                  std::pair{"a local day", sales_query({}, {}, {}, "2026-03-01", "2026-03-01")},
                                  std::pair{"a method", sales_query("cash", {})}}) {
      SCOPED_TRACE(name);
      for (const char* sort : {"date_desc", "date_asc", "number_desc"}) {
        SCOPED_TRACE(sort);
        for (std::int64_t offset = 0; offset < 42; ++offset) {
          SalesQuery page = q;
          page.window.sort = sort;
          page.window.offset = offset;
          page.window.limit = 3;
          test::expect_plain_page(conn(), page, kShopZone, 1e-6);
        }
      }
    }
  };
  EXPECT_EQ(untied_rows(), 0);
  expect_every_offset();
  // Moved into and out of the runs, deleted, and written again.
  for (int i = 0; i < 40; i += 3) UNWRAP(upsert_row(conn(), "cloud_transactions", sale(i, i + 1)));
  for (int i = 1; i < 40; i += 6) {
    UNWRAP(delete_row_tx(conn(), "cloud_transactions", sale(i, 0)["id"].get<std::string>()));
  }
  for (int i = 1; i < 40; i += 12) UNWRAP(upsert_row(conn(), "cloud_transactions", sale(i, 2)));
  EXPECT_EQ(untied_rows(), 0);
  expect_every_offset();
  // The walks by date and number hold no ids; the ties are the ids of the rows that share.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM pragma_index_info('sale_list_rows_numbers') WHERE name = "
                                    "'id'")),
            0);
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE number_tie IS NOT NULL")), 10);
}

// A period's instant bound among sales whose times differ from it by less than the walks by total,
// name and number tell apart (a microsecond to half a minute either way) and by more (ten minutes,
// an hour): each is in or out as its whole time says, on both sides, whichever walk the page takes.
TEST_F(KeptSalesFigures, APeriodsBoundAmongSalesOfItsCoarseTimeCutsThemAsTheirTimesDo) {
  constexpr std::string_view kBound = "2026-03-01T10:00:00.000000+00:00";
  static constexpr std::int64_t kMicros[] = {-3600000000, -600000000, -30000000, -1000000, -1, 0,
                                             1,           1000000,    30000000,  600000000, 3600000000};
  const auto bound = *parse_rfc3339(std::string(kBound));
  int i = 0;
  for (const std::int64_t micros : kMicros) {
    const auto at = date::floor<std::chrono::microseconds>(bound) + std::chrono::microseconds(micros);
    Json s = {{"id", fmt::format("B{:02}", (i * 5) % 11)},
              {"business_id", test::kListShop},
              {"created_at", date::format("%Y-%m-%dT%H:%M:%S+00:00", at)},
              {"payment_method", "card"},
              {"total", 4.0 + i % 2},
              {"transaction_number", fmt::format("TX-B{}", i % 4)}};
    if (i % 3 == 0) s["customer_name"] = "Aisha Ali";
    UNWRAP(upsert_row(conn(), "cloud_transactions", s));
    ++i;
  }
  // Some sales share the bound's coarse time and some do not, so both the entry's test and the
  // time read near the bound decide.
  const std::string coarse = fmt::format("SELECT count(*) FROM sale_list_rows WHERE {} = {}", kSaleListCoarseTime,
                                         sale_list_coarse_of("pos_time_key(?1)"));
  const auto near = UNWRAP(conn().query_int(coarse, {std::string(kBound)}));
  EXPECT_GE(near, 3);
  EXPECT_LT(near, static_cast<std::int64_t>(std::size(kMicros)));
  expect_pages_agree(
      {{"from the bound", sales_query({}, {}, {}, "2026-03-01T10:00:00Z")},
       {"up to the bound", sales_query({}, {}, {}, {}, "2026-03-01T10:00:00Z")},
       {"from a microsecond past it", sales_query({}, {}, {}, "2026-03-01T10:00:00.000001Z")},
       {"between two near it", sales_query({}, {}, {}, "2026-03-01T09:59:59Z", "2026-03-01T10:00:01Z")}},
      {"total_desc", "total_asc", "customer_asc", "number_desc", "date_desc"}, {0, 2}, 4);
}

// Rows kept in a form before, with the time and the id as their order keys rather than their
// shaped ones (and with the texts themselves, a form before that), are put away and made again
// in the background (not dropped while the store opens), writes landing on either side of the
// build's mark meanwhile: every answer meanwhile is the whole figures', and the rows, days, hours
// and texts end as a build from the documents makes them.
TEST_F(KeptSalesFigures, RowsOfAFormBeforeAreMadeAgainInTheBackground) {
  write_randomly(200);
  // Half the rows as the order keys' form kept them, half as the texts' form before it.
  ASSERT_TRUE(conn()
                  .execute_batch("UPDATE sale_list_rows SET id = pos_order_key(pos_id_value(id)), created = "
                                 "pos_order_key(pos_time_value(created)) WHERE sale % 2 = 0; UPDATE sale_list_rows SET "
                                 "id = pos_id_value(id), created = pos_time_value(created) WHERE sale % 2 = 1; UPDATE "
                                 "meta SET value = '11' WHERE key = 'sale_list_rows_version';")
                  .has_value());
  const auto rows = UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows"));
  ASSERT_GT(rows, 50);
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE typeof(created) = 'text'")), 0);
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE typeof(created) = 'blob' AND created "
                                    "IS NOT pos_time_key(pos_order_value(created))")),
            0);
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows")), 0);
  expect_pages_agree();
  ASSERT_TRUE(advance_once(40));
  write_randomly(30);
  expect_pages_agree();
  expect_months_agree();
  while (advance_once(40)) {
  }
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE typeof(created) = 'text' OR "
                                    "typeof(id) = 'text'")),
            0);
  expect_pages_agree();
  expect_months_agree();
  // The rows, days and hours as one build makes them; the texts hold every text it keeps (and those
  // of the sales deleted meanwhile, which a text once kept keeps).
  const auto split = [](const std::vector<std::string>& lines) {
    std::pair<std::vector<std::string>, std::set<std::string>> out;
    for (const auto& line : lines) {
      if (line.starts_with("text ")) {
        out.second.insert(line);
      } else {
        out.first.push_back(line);
      }
    }
    return out;
  };
  const auto [made, texts_made] = split(kept());
  open_as_older_store();
  while (advance_once(100000)) {
  }
  const auto [fresh, fresh_texts] = split(kept());
  EXPECT_EQ(made, fresh);
  EXPECT_TRUE(std::includes(texts_made.begin(), texts_made.end(), fresh_texts.begin(), fresh_texts.end()));
}

// The method "cash" is kept as none and a missing one as an empty blob, in the rows and so in every
// walk; the days hold each as its text. Methods near it (another case, a number, an empty text,
// JSON's null, an object) keep their own values, and every page, facet, count and sum filtered by
// each of them, or by none, is the documents'.
TEST_F(KeptSalesFigures, TheMethodCashIsKeptAsNoneAndEveryMethodReadsAsItsDocumentGivesIt) {
  const std::vector<Json> methods = {"cash", nullptr, "Cash", "card", 0, "", "cash ", "5", 5, Json::object()};
  for (int n = 0; n < 120; ++n) {
    Json s = random_sale(n);
    const std::size_t m = static_cast<std::size_t>(n) % (methods.size() + 1);
    if (m == methods.size()) {
      s.erase("payment_method");
    } else {
      s["payment_method"] = methods[m];
    }
    sales_.push_back(s);
    UNWRAP(upsert_row(conn(), "cloud_transactions", with_business(s)));
  }
  // Each kept method against its document's: none for "cash", the empty blob for a missing one.
  EXPECT_EQ(UNWRAP(conn().query_texts(
                "SELECT quote(r.method) FROM sale_list_rows r JOIN cloud_transactions t ON t.rowid = r.sale ORDER BY "
                "r.sale")),
            UNWRAP(conn().query_texts(
                "SELECT CASE WHEN m IS NULL THEN 'X''''' WHEN m = 'cash' THEN 'NULL' ELSE quote(m) END FROM (SELECT "
                "data ->> '$.payment_method' AS m FROM cloud_transactions WHERE business_id IS NOT NULL ORDER BY "
                "rowid)")));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE method = 'cash'")), 0);
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE method IS NULL")), 5);
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_days WHERE method = 'cash'")), 0);
  for (const char* method : {"cash", "Cash", "cash ", "card", "0", "5", "", "none"}) {
    SCOPED_TRACE(method);
    for (const char* status : {"", "paid", "voided"}) {
      for (const auto& [from, to] : {std::pair<Opt, Opt>(), std::pair<Opt, Opt>("2026-02-28", "2026-03-01"),
                                     std::pair<Opt, Opt>("2026-03-01T02:00:00Z", {})}) {
        for (const char* sort : {"date_desc", "total_asc", "customer_asc", "number_desc"}) {
          SalesQuery q = sales_query(*method ? Opt(method) : Opt(), *status ? Opt(status) : Opt(), {}, from, to);
          q.window.sort = sort;
          q.window.limit = 12;
          test::expect_plain_page(conn(), q, kShopZone, 1e-6);
        }
      }
    }
  }
  expect_months_agree();
}

// Rows of the form before, the method "cash" held as its text and a missing one as none, are made
// again in the background: every answer meanwhile is the documents', the work stopped part way
// goes on from where it stopped at the next open, and it ends as one build from the documents.
TEST_F(KeptSalesFigures, RowsHoldingTheMethodCashAsItsTextAreMadeAgainInTheBackground) {
  write_randomly(200);
  ASSERT_TRUE(conn()
                  .execute_batch("UPDATE sale_list_rows SET method = CASE WHEN method IS NULL THEN 'cash' WHEN "
                                 "typeof(method) = 'blob' THEN NULL ELSE method END; UPDATE meta SET value = '9' "
                                 "WHERE key = 'sale_list_rows_version';")
                  .has_value());
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE method = 'cash'")), 10);
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows")), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(advance_once(30));
  expect_pages_agree();
  reopen();
  ASSERT_TRUE(building());
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows")), 0);
  write_randomly(20);
  expect_pages_agree();
  while (advance_once(30)) {
  }
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows WHERE method = 'cash'")), 0);
  expect_pages_agree();
  expect_months_agree();
  const auto resumed = kept();
  open_as_older_store();
  while (advance_once(100000)) {
  }
  // The texts of sales changed meanwhile stay among the kept ones: the rows, days and hours alone.
  const auto without_texts = [](std::vector<std::string> rows) {
    std::erase_if(rows, [](const std::string& r) { return r.starts_with("text "); });
    return rows;
  };
  EXPECT_EQ(without_texts(kept()), without_texts(resumed));
}

// A store made before the kept rows and texts answers at once: they are made in the background, and
// at every point of that work (the rows half made, then the texts) each page, sum and month is to
// the last bit what the whole figures answer, a search read from every sale meanwhile.
TEST_F(KeptSalesFigures, WhileMadeInTheBackgroundAnswerAsWhenWhole) {
  write_randomly(200);
  const auto whole = answers();
  {
    // From a store of the release before them, its figures index over the documents serving meanwhile.
    SCOPED_TRACE("beside the documents' figures index");
    open_as_older_store(true);
    int runs = 0;
    do {
      SCOPED_TRACE(fmt::format("after {} runs", runs));
      // Kept while the rows are made; dropped in a step of its own after their last run.
      if (!UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole) {
        EXPECT_TRUE(has_figures_index());
      }
      const auto got = answers();
      ASSERT_EQ(got.size(), whole.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], whole[i]);
      ++runs;
    } while (advance_once(50));
    EXPECT_GE(runs, 4);
    EXPECT_FALSE(has_figures_index());
  }
  const auto expect_whole_answers_until_built = [&](int at_least) {
    int runs = 0;
    do {
      SCOPED_TRACE(fmt::format("after {} runs", runs));
      const auto got = answers();
      ASSERT_EQ(got.size(), whole.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], whole[i]);
      ++runs;
    } while (advance_once(50));
    EXPECT_FALSE(building());
    EXPECT_GE(runs, at_least);
  };
  open_as_older_store();
  // The rows' trigger keeps the texts of every sale it makes, so the texts need no walk of their own.
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_rows")), 0);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM text_suffixes")), 0);
  expect_whole_answers_until_built(4);
  {
    SCOPED_TRACE("the searched texts alone of another version");
    ASSERT_TRUE(conn().execute_batch("DELETE FROM meta WHERE key = 'text_suffixes_version';").has_value());
    reopen();
    EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kSaleTextsBuild)).whole);
    expect_whole_answers_until_built(4);
  }
}

// The work stopped part way (the store closed between runs) goes on at the next open from where it
// stopped and ends with what one uninterrupted build keeps; sales written, changed and deleted
// while it runs, on either side of its mark, are kept once, as the documents give them.
// A background run sums its rows into the days and hours and keeps their searched texts once for
// the run rather than by the rows' insert trigger: the days, the hours, the texts, their numbers
// and their suffixes end as the till's own writes keep them, over texts met again in the same run
// and in a later one, a name that is another sale's number, values that are numbers (equal and
// not), too short, too long and not ASCII.
TEST_F(KeptSalesFigures, RunsKeepTheirDaysHoursAndTextsAsTheTillsWritesKeepThem) {
  const std::vector<Json> names = {"Aisha Ali", "hassan", "Aisha Ali", "TX-0002", 5, 5.0, "5", "Al", "",
                                   std::string(70, 'q'), "Zo\u00eb \u00dcnal", "zo\u00eb \u00fcnal", "HASSAN", nullptr,
                                   "hassan"};
  for (int n = 0; n < 60; ++n) {
    Json s = random_sale(n);
    s["transaction_number"] = n % 13 == 12 ? Json(n) : Json(fmt::format("TX-{:04}", n % 9 == 8 ? n - 3 : n));
    s.erase("customer_name");
    if (const Json& name = names[static_cast<std::size_t>(n) % names.size()]; !name.is_null()) s["customer_name"] = name;
    UNWRAP(upsert_row(conn(), "cloud_transactions", with_business(s)));
  }
  const auto numbered = [&] {
    auto out = kept();
    for (const char* sql : {"SELECT 'numbered ' || tid || ' ' || quote(text) FROM suffixed_texts ORDER BY tid",
                            "SELECT 'suffix ' || quote(suffix) || ' ' || tid FROM text_suffixes ORDER BY 1"}) {
      for (std::string& row : UNWRAP(conn().query_texts(sql))) out.push_back(std::move(row));
    }
    return out;
  };
  const auto by_the_till = numbered();
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM suffixed_texts")), 60);
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM sale_list_days WHERE sales > 1")), 3);
  for (const std::int64_t rows : {7, 100000}) {
    SCOPED_TRACE(rows);
    open_as_older_store();
    while (advance_once(rows)) {
    }
    EXPECT_EQ(numbered(), by_the_till);
  }
}

// A store whose rows' insert triggers did that work for every row, the runs' too, gets the
// triggers of today when opened, its kept rows, days, hours and texts left as they are; the till's
// writes after it are kept by them as before.
TEST_F(KeptSalesFigures, InsertTriggersOfTheFormBeforeAreMadeAgainInPlace) {
  write_randomly(60);
  const auto before = kept();
  for (const char* name : {"sale_list_rows_insert", "text_suffixes_sale"}) {
    SCOPED_TRACE(name);
    const auto sql = UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                                               {std::string(name)}));
    ASSERT_EQ(sql.size(), 1u);
    const std::string when = fmt::format(" WHEN NOT {}", kRunKeepsRowWorkSql);
    std::string older = sql.front();
    const auto at = older.find(when);
    ASSERT_NE(at, std::string::npos);
    older.erase(at, when.size());
    ASSERT_TRUE(conn().execute_batch(fmt::format("DROP TRIGGER {}; {};", name, older)).has_value());
  }
  reopen();
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                    "('sale_list_rows_insert', 'text_suffixes_sale') AND instr(sql, ?1) > 0",
                                    {std::string(kRunKeepsRowWorkSql)})),
            2);
  EXPECT_FALSE(building());
  EXPECT_EQ(kept(), before);
  write_randomly(40);
  expect_pages_agree();
  expect_months_agree();
}

// A store of the release before the kept rows: once the rows and their texts are whole, what served
// while they were made (the release before's search, the documents' figures index) goes in steps of
// its own after the last runs, and without writing over the pages it frees: each step writes a few
// pages to the log, not every page of what it drops. The search goes a piece at a time (its
// triggers, then its rows, then the search itself), no step taking more than a piece of it; a start
// that finds it part way drops the rest.
TEST_F(KeptSalesFigures, WhatServedWhileTheRowsWereMadeGoesInStepsOfItsOwnWithoutWritingItsPages) {
  ASSERT_TRUE(conn().execute_batch("BEGIN;").has_value());
  write_few_prices(6000);
  ASSERT_TRUE(conn().execute_batch("COMMIT;").has_value());
  const auto with_search = [&] {
    for (const auto& sql : release_before_search_sql()) ASSERT_TRUE(conn().execute_batch(sql + ";").has_value());
    ASSERT_TRUE(conn()
                    .execute_batch("INSERT INTO transaction_search(rowid, transaction_number, customer_name) SELECT "
                                   "rowid, json_extract(data, '$.transaction_number'), json_extract(data, "
                                   "'$.customer_name') FROM cloud_transactions;")
                    .has_value());
    open_as_older_store(true);
    ASSERT_TRUE(UNWRAP(transaction_search_kept(conn())));
  };
  with_search();
  const auto pages_of = [&](const char* like) {
    return UNWRAP(conn().query_int("SELECT count(*) FROM dbstat WHERE name LIKE ?1", {std::string(like)}));
  };
  const std::int64_t index_pages = pages_of("cloud_transactions_figures");
  const std::int64_t search_pages = pages_of("transaction_search%");
  ASSERT_GE(index_pages, 30);
  ASSERT_GE(search_pages, 30);
  // Pieces of 32 KB: the fixture's segments, texts and sizes in a few pieces each.
  const SearchPieceBytesForTests pieces(32 << 10);
  // Each step that ran rows of the two builds or dropped: what it was, what is left after it.
  std::vector<std::string> steps;
  std::vector<std::int64_t> written;  // the pages each drop wrote
  std::vector<std::int64_t> taken;    // the search's pages each drop took
  for (;;) {
    sqlite3* db = conn().handle();
    int now = 0, high = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 1);
    const std::int64_t search_before = pages_of("transaction_search%");
    unlock();
    const KeptBuildStep step = UNWRAP(advance_kept_builds(*store_, 100000));
    if (step.name.empty()) break;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 1);
    if (step.dropped) {
      written.push_back(now);
      taken.push_back(search_before - pages_of("transaction_search%"));
    }
    steps.push_back(fmt::format("{} {}{}: index {}, search {}", step.dropped ? "dropped" : "ran", step.name,
                                step.whole ? " (whole)" : "", has_figures_index(),
                                UNWRAP(transaction_search_kept(conn()))));
  }
  ASSERT_FALSE(building());
  // The texts are made at the open: the search goes first, then the index.
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ(steps.front(), fmt::format("ran {} (whole): index true, search true", kSaleListRowsBuild));
  for (std::size_t i = 1; i + 2 < steps.size(); ++i) {
    EXPECT_EQ(steps[i], fmt::format("dropped {}: index true, search true", kSaleListRowsBuild)) << i;
  }
  EXPECT_EQ(steps[steps.size() - 2], fmt::format("dropped {}: index true, search false", kSaleListRowsBuild));
  EXPECT_EQ(steps.back(), fmt::format("dropped {}: index false, search false", kSaleListRowsBuild));
  ASSERT_EQ(written.size(), steps.size() - 1);
  for (std::size_t i = 0; i + 1 < written.size(); ++i) {
    EXPECT_LT(written[i], search_pages / 4) << "step " << i << " of the search's " << search_pages;
    EXPECT_LT(taken[i], search_pages / 3) << "step " << i << " of the search's " << search_pages;
  }
  EXPECT_LT(written.back(), index_pages / 4) << "of the index's " << index_pages;
  expect_pages_by_total_agree(6000);

  // Stopped part way (its triggers gone, some of its rows): the next start drops the rest.
  ASSERT_TRUE(conn().execute_batch("DROP INDEX IF EXISTS cloud_transactions_figures;").has_value());
  with_search();
  for (int drops = 0; drops < 3;) {
    unlock();
    const KeptBuildStep step = UNWRAP(advance_kept_builds(*store_, 100000));
    ASSERT_FALSE(step.name.empty());
    drops += step.dropped ? 1 : 0;
  }
  ASSERT_TRUE(UNWRAP(transaction_search_kept(conn())));
  ASSERT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'transaction_search_%' AND "
                                    "type = 'trigger'")),
            0);
  ASSERT_LT(pages_of("transaction_search%"), search_pages);
  reopen();
  EXPECT_FALSE(UNWRAP(transaction_search_kept(conn())));
  EXPECT_EQ(pages_of("transaction_search%"), 0);
  while (advance_once(100000)) {
  }
  expect_pages_by_total_agree(6000);
}

TEST_F(KeptSalesFigures, MadeInTheBackgroundEndAsAWholeBuildDoes) {
  write_randomly(200);
  open_as_older_store();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(advance_once(30));
  reopen();
  ASSERT_TRUE(building());
  while (advance_once(30)) {
  }
  const auto resumed = kept();
  open_as_older_store();
  while (advance_once(100000)) {
  }
  EXPECT_EQ(kept(), resumed);

  // Writes between runs: every page is the documents' meanwhile, the answers do not move when the
  // build ends, and the rows, days, hours and index end as one build from the documents makes them.
  open_as_older_store();
  for (int round = 0; round < 6; ++round) {
    write_randomly(15);
    ASSERT_TRUE(advance_once(25));
  }
  ASSERT_TRUE(building());
  expect_pages_agree();
  const auto meanwhile = answers();
  while (advance_once(25)) {
  }
  EXPECT_EQ(answers(), meanwhile);
  const auto built_meanwhile = kept();
  open_as_older_store();
  while (advance_once(100000)) {
  }
  const auto built_once = kept();
  // The texts of sales deleted or renamed meanwhile stay among the kept ones (the search's LIKE
  // still decides), so the texts kept meanwhile hold those of one build and may hold more.
  const auto texts = [](const std::vector<std::string>& rows, bool wanted) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      if ((r.rfind("text ", 0) == 0) == wanted) out.push_back(r);
    }
    return out;
  };
  EXPECT_EQ(texts(built_meanwhile, false), texts(built_once, false));
  const auto once = texts(built_once, true), meanwhile_texts = texts(built_meanwhile, true);
  EXPECT_TRUE(std::includes(meanwhile_texts.begin(), meanwhile_texts.end(), once.begin(), once.end()));
}

}  // namespace
}  // namespace pos
