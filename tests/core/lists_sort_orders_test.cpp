// The list pages' sorts that walk an index of their own (or sum apart) give the rows, in the order
// and with the total, of a plain sort of the documents: each sort crossed with the whole history
// and a period, and with windows from the first row to past the last. The fixtures tie often on
// the sort's key, so the ties' order by id shows.
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/kept/kept_builds.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/lists/people_pages.hpp"
#include "core/lists/register_pages.hpp"
#include "core/lists/sales_pages.hpp"
#include "tests/core/lists_fixture.hpp"
#include "tests/core/movement_keys_before.hpp"

namespace pos {
namespace {

struct SortWindow {
  std::int64_t offset, limit;
};
constexpr SortWindow kWindows[] = {{0, 3}, {2, 3}, {5, 4}, {9, 50}, {40, 3}};

// The ids of a plain sort of `table`'s documents of the business, with the page's own order text
// and the id after it, read without any index (so SQLite sorts every matching row itself).
std::vector<std::string> plainly_sorted(Connection& c, std::string_view table, std::string_view order,
                                        std::string_view period, SortWindow w) {
  const std::string sql = fmt::format(
      "SELECT id FROM {} NOT INDEXED WHERE business_id = ?1{} ORDER BY {}, id LIMIT {} OFFSET {}", table,
      period.empty() ? std::string() : fmt::format(" AND json_extract(data, '$.created_at') {}", period), order,
      w.limit, w.offset);
  return UNWRAP(c.query_texts(sql, {std::string(test::kListShop)}));
}

std::int64_t plainly_counted(Connection& c, std::string_view table, std::string_view period) {
  return UNWRAP(c.query_int(
      fmt::format("SELECT count(*) FROM {} NOT INDEXED WHERE business_id = ?1{}", table,
                  period.empty() ? std::string() : fmt::format(" AND json_extract(data, '$.created_at') {}", period)),
      {std::string(test::kListShop)}));
}

// February 2026 as the pages' period filter gives it for a business without a zone, and as the
// plain sort writes it over the stored times.
constexpr const char* kFebruaryFrom = "2026-02-01";
constexpr const char* kFebruaryTo = "2026-02-28";
constexpr const char* kFebruary = "BETWEEN '2026-02-01' AND '2026-02-28T99'";

class SortOrders : public test::ListStore {};

class MovementSortOrders : public test::ListStore {
 protected:
  void SetUp() override {
    test::ListStore::SetUp();
    // Changes that tie (as numbers: -1 and -1.0; missing, null and a word all sort as 0), ids out of
    // their order of writing, and times either side of the period.
    const std::vector<std::pair<const char*, Json>> changes = {
        {"m7", -1},  {"m2", -1.0}, {"m9", 2},    {"m1", -1}, {"m5", Json()}, {"m3", "many"}, {"m8", 2},
        {"m0", 0.5}, {"m4", -1},   {"m6", 2},    {"ma", -3}, {"mb", 0},      {"mc", -1},
    };
    int n = 0;
    for (const auto& [id, change] : changes) {
      Json doc = {{"id", id}, {"product_id", "P1"}, {"adjustment_type", "sale"},
                  {"created_at", fmt::format("2026-0{}-{:02d}T08:00:00+00:00", 1 + n % 3, 1 + n)}};
      if (!change.is_null() || n % 2) doc["quantity_change"] = change;
      put("cloud_stock_adjustments", doc);
      put_twin("cloud_stock_adjustments", doc);
      ++n;
    }
    // Movements at the same time as others (a sale's movements share its time), ids either side of
    // theirs, so the date sorts' ties show too.
    for (const auto& [id, at] : {std::pair{"m11", "2026-02-03T08:00:00+00:00"}, std::pair{"m00", "2026-02-03T08:00:00+00:00"},
                                 std::pair{"mz", "2026-02-03T08:00:00+00:00"}, std::pair{"m55", "2026-03-06T08:00:00+00:00"},
                                 std::pair{"m44", "2026-01-10T08:00:00+00:00"}}) {
      put("cloud_stock_adjustments", {{"id", id}, {"product_id", "P1"}, {"adjustment_type", "sale"}, {"created_at", at},
                                      {"quantity_change", -1}});
    }
  }

  void expect_sorted(const char* when) {
    // The whole history, February's days, and two instants, as the filter writes them, next to
    // times that movements share (stored without a fraction, so one sorts before its instant).
    struct Period {
      const char *name, *from, *to, *sql;
    };
    const Period periods[] = {
        {"all", nullptr, nullptr, ""},
        {"february", kFebruaryFrom, kFebruaryTo, kFebruary},
        {"instants", "2026-02-03T08:00:00Z", "2026-03-06T08:00:00Z",
         "BETWEEN '2026-02-03T08:00:00.000000+00:00' AND '2026-03-06T08:00:00.000000+00:00'"},
    };
    for (const auto& sort : MOVEMENT_SORTS) {
      for (const Period& p : periods) {
        for (const auto w : kWindows) {
          SCOPED_TRACE(fmt::format("{}: {} {} {}+{}", when, sort.key, p.name, w.offset, w.limit));
          MovementsQuery q;
          q.window = {std::string(sort.key), w.offset, w.limit};
          if (p.from) {
            q.from = p.from;
            q.to = p.to;
          }
          const auto page = UNWRAP(query_stock_movements_page(conn(), test::kListShop, q));
          const std::string_view period = p.sql;
          EXPECT_EQ(ids_of(page.rows), plainly_sorted(conn(), "cloud_stock_adjustments", sort.order, period, w));
          EXPECT_EQ(page.total, plainly_counted(conn(), "cloud_stock_adjustments", period));
        }
      }
    }
  }

  std::vector<std::string> movement_indexes() {
    return UNWRAP(conn().query_texts(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND name IN ('cloud_stock_adjustments_by_change', "
        "'cloud_stock_adjustments_counts') ORDER BY name"));
  }
  KeptBuildState keys_build() { return UNWRAP(kept_build_state(conn(), "movement keys")); }
};

TEST_F(MovementSortOrders, ByChangeAndDateAreThoseOfAPlainSort) {
  expect_sorted("timed");
  // A movement without a time, which SQLite sorts first by date ascending and last descending, and
  // times that do not begin with a day, which a period takes or leaves as their texts compare.
  put("cloud_stock_adjustments", {{"id", "m6a"}, {"product_id", "P1"}, {"adjustment_type", "sale"}});
  expect_sorted("one untimed");
  put("cloud_stock_adjustments", {{"id", "m6b"}, {"product_id", "P1"}, {"adjustment_type", "sale"},
                                  {"created_at", "2026-02-1"}, {"quantity_change", -1}});
  put("cloud_stock_adjustments", {{"id", "m6c"}, {"product_id", "P1"}, {"adjustment_type", "sale"},
                                  {"created_at", 20260210}, {"quantity_change", 2}});
  expect_sorted("odd times");
}

// A store this program wrote before the movements' kept keys, with the two indexes on the
// documents they replace: the open drops the indexes and the keys are made in the background, the
// sorts answering as a plain sort meanwhile; stopped part way, the build goes on from its mark at
// the next start; once whole the sorts read the keys, with the same answers.
TEST_F(MovementSortOrders, AStoreBeforeTheirKeysGetsThemInTheBackground) {
  EXPECT_TRUE(movement_indexes().empty());
  UNWRAP(conn().execute_batch(test::movement_keys_before_sql(true)));
  reopen();
  EXPECT_TRUE(movement_indexes().empty());
  EXPECT_FALSE(keys_build().whole);
  expect_sorted("before the keys");

  advance_kept_builds_by(6, 1);
  const KeptBuildState part = keys_build();
  ASSERT_FALSE(part.whole);
  EXPECT_EQ(part.mark, 6);
  expect_sorted("half made");
  // Written while they are made, ahead of the mark and behind it: kept once they are whole.
  put("cloud_stock_adjustments", {{"id", "m6a"}, {"product_id", "P1"}, {"adjustment_type", "sale"},
                                  {"created_at", "2026-02-09T08:00:00+00:00"}, {"quantity_change", 2}});
  put("cloud_stock_adjustments", {{"id", "m7"}, {"product_id", "P1"}, {"adjustment_type", "sale"},
                                  {"created_at", "2026-02-01T08:00:00+00:00"}, {"quantity_change", 0.5}});
  reopen();
  EXPECT_EQ(keys_build().mark, part.mark);
  expect_sorted("half made, after a start");

  advance_kept_builds_by(6, 0);
  EXPECT_TRUE(keys_build().whole);
  EXPECT_TRUE(movement_indexes().empty());
  expect_sorted("made");
  // Kept by their triggers: a movement's change and time moved, one gone.
  put("cloud_stock_adjustments", {{"id", "m9"}, {"product_id", "P1"}, {"adjustment_type", "sale"},
                                  {"created_at", "2026-02-20T08:00:00+00:00"}, {"quantity_change", -1}});
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'mc'"));
  expect_sorted("kept");
}

TEST_F(SortOrders, WebShopOrdersByTotalAndCustomerAreThoseOfAPlainSort) {
  // Totals that tie (10 and 10.0; a missing total and a word sort as 0), names that differ only in
  // case or are missing (listed as "zzzz"), ids out of their order of writing.
  const std::vector<std::tuple<const char*, Json, Json>> orders = {
      {"o7", 10, "ali"},   {"o2", 10.0, "Ali"},  {"o9", 25.5, Json()}, {"o1", Json(), "Bee"}, {"o5", "ten", "bee"},
      {"o3", 10, "ZZZZ"},  {"o8", 25.5, "Ali"},  {"o0", 3, "carl"},    {"o4", 10, Json()},    {"o6", 0, "ali"},
      {"oa", 99, "Dana"},  {"ob", 10, "ali "},
  };
  int n = 0;
  for (const auto& [id, total, name] : orders) {
    Json doc = {{"id", id}, {"order_number", fmt::format("WO-{}", n)}, {"status", "pending"},
                {"created_at", fmt::format("2026-0{}-{:02d}T08:00:00+00:00", 1 + n % 3, 1 + n)}};
    if (!total.is_null()) doc["total"] = total;
    if (!name.is_null()) doc["customer_name"] = name;
    put("cloud_webshop_orders", doc);
    put_twin("cloud_webshop_orders", doc);
    ++n;
  }
  for (const auto& sort : std::span(TRANSACTION_SORTS).first(5)) {
    for (const bool february : {false, true}) {
      for (const auto w : kWindows) {
        SCOPED_TRACE(fmt::format("{} {} {}+{}", sort.key, february ? "february" : "all", w.offset, w.limit));
        OrdersQuery q;
        q.window = {std::string(sort.key), w.offset, w.limit};
        if (february) {
          q.from = kFebruaryFrom;
          q.to = kFebruaryTo;
        }
        const auto page = UNWRAP(query_orders_page(conn(), test::kListShop, q));
        const std::string_view period = february ? kFebruary : "";
        EXPECT_EQ(ids_of(page.rows), plainly_sorted(conn(), "cloud_webshop_orders", sort.order, period, w));
        EXPECT_EQ(page.total, plainly_counted(conn(), "cloud_webshop_orders", period));
      }
    }
  }
}

TEST_F(SortOrders, SuppliersByWhatIsOwedAreThoseOfTheSortsOwnSums) {
  for (const char* id : {"S1", "S9", "S4", "7", "S2", "S3"}) put("cloud_suppliers", {{"id", id}, {"name", id}});
  put("cloud_suppliers", {{"id", "S5"}, {"name", "S5"}, {"is_active", 0}});
  // S9 owes 0.1 + 0.2 + 0.3 in the order of its bills' numbers (0.6000000000000001), more than S1's
  // 0.6: added in the order they were written (0.3 + 0.2 + 0.1) the two would tie and S1 come first.
  const std::vector<Json> bills = {
      {{"id", "B1"}, {"supplier_id", "S9"}, {"bill_number", "SB-3"}, {"total", 0.3}},
      {{"id", "B2"}, {"supplier_id", "S9"}, {"bill_number", "SB-2"}, {"total", 0.2}},
      {{"id", "B3"}, {"supplier_id", "S9"}, {"bill_number", "SB-1"}, {"total", 0.1}},
      {{"id", "B4"}, {"supplier_id", "S1"}, {"bill_number", "SB-4"}, {"total", 0.6}},
      // A supplier id stored as a number names supplier "7"; an overpaid bill owes nothing; the
      // balance wins over the total and the amount paid; a bill without a supplier owes no one.
      {{"id", "B5"}, {"supplier_id", 7}, {"bill_number", "SB-5"}, {"total", 40}, {"amount_paid", 10}},
      {{"id", "B6"}, {"supplier_id", "S4"}, {"bill_number", "SB-6"}, {"total", 5}, {"amount_paid", 9}},
      {{"id", "B7"}, {"supplier_id", "S2"}, {"bill_number", "SB-7"}, {"total", 100}, {"balance_due", "30"}},
      {{"id", "B8"}, {"bill_number", "SB-8"}, {"total", 500}},
      {{"id", "B9"}, {"supplier_id", "S3"}, {"bill_number", Json()}, {"total", 30}},
  };
  for (const auto& b : bills) {
    put("cloud_supplier_bills", b);
    put_twin("cloud_supplier_bills", b);
  }
  for (const char* status : {"all", "active", "inactive"}) {
    for (const auto w : kWindows) {
      SCOPED_TRACE(fmt::format("{} {}+{}", status, w.offset, w.limit));
      SuppliersQuery q;
      q.status = status;
      q.window = {"owed_desc", w.offset, w.limit};
      const auto kept = UNWRAP(query_suppliers_page(conn(), test::kListShop, q));
      const auto documents = UNWRAP(query_suppliers_page(conn(), test::kListShop, q, ListRowsFrom::documents));
      EXPECT_EQ(ids_of(kept.rows), ids_of(documents.rows));
      EXPECT_EQ(Json(kept.rows), Json(documents.rows));
      EXPECT_EQ(kept.total, documents.total);
      EXPECT_EQ(kept.counts, documents.counts);
    }
  }
  SuppliersQuery q;
  q.window.sort = "owed_desc";
  // The ties (7, S2 and S3 owe 30 each; S4 and S5 nothing) come by id.
  EXPECT_EQ(ids_of(UNWRAP(query_suppliers_page(conn(), test::kListShop, q)).rows),
            (std::vector<std::string>{"7", "S2", "S3", "S9", "S1", "S4", "S5"}));
}

TEST_F(SortOrders, CustomersOfAPeriodAreThoseOfTheirDocuments) {
  // Names that differ in case only, creation times that tie, either side of the period and of no
  // form a day reads; balances owed (invoices) that tie and that add up in an order of their own.
  const std::vector<std::tuple<const char*, Json, Json>> customers = {
      {"c7", "ali", "2026-02-03T08:00:00Z"}, {"c2", "Ali", "2026-02-03T08:00:00Z"}, {"c9", "Bee", "2026-01-20"},
      {"c1", Json(), "2026-02-10"},          {"c5", "bee", "soon"},                 {"c3", "Carl", "2026-02-27"},
      {"c8", "dana", Json()},                {"c0", "Eve", "2026-03-01"},           {"c4", "eve", "2026-02-01"},
  };
  for (const auto& [id, name, created] : customers) {
    Json doc = {{"id", id}};
    if (!name.is_null()) doc["name"] = name;
    if (!created.is_null()) doc["created_at"] = created;
    put("cloud_customers", doc);
    put_twin("cloud_customers", doc);
  }
  int n = 0;
  for (const auto& [customer, owed] : std::vector<std::pair<const char*, double>>{
           {"c7", 0.1}, {"c7", 0.2}, {"c2", 0.3}, {"c3", 0.3}, {"c1", 12.5}, {"c4", 0.3}, {"c9", 7}}) {
    put("cloud_invoices", {{"id", fmt::format("i{}", n++)}, {"customer_id", customer}, {"type", "invoice"},
                           {"status", "sent"}, {"total", owed}, {"balance_due", owed}});
  }
  for (const char* sort : {"name_asc", "name_desc", "date_desc", "date_asc", "balance_desc", "balance_asc"}) {
    for (const bool february : {false, true}) {
      for (const auto w : kWindows) {
        SCOPED_TRACE(fmt::format("{} {} {}+{}", sort, february ? "february" : "all", w.offset, w.limit));
        CustomersQuery q;
        q.window = {std::string(sort), w.offset, w.limit};
        if (february) {
          q.joined_from = kFebruaryFrom;
          q.joined_to = "2026-03-01";
        }
        const auto kept = UNWRAP(query_customers_page(conn(), test::kListShop, q));
        const auto documents = UNWRAP(query_customers_page(conn(), test::kListShop, q, ListRowsFrom::documents));
        EXPECT_EQ(Json(kept.rows), Json(documents.rows));
        EXPECT_EQ(kept.total, documents.total);
        ASSERT_TRUE(kept.sum && documents.sum);
        EXPECT_EQ(*kept.sum, *documents.sum);
      }
    }
  }
}

}  // namespace
}  // namespace pos
