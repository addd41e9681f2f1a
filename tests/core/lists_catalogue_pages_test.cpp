// The products list and the stock movements list.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/images/pending_photos.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/store/meta.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

class ProductsPage : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    const std::vector<Json> products = {
        {{"id", "P1"}, {"name", "Apple"}, {"sku", "APL-1"}, {"track_stock", true}, {"stock", 4}, {"cost", 2.5},
         {"low_stock_threshold", 2}, {"inventory_class", "simple"}, {"image", "apple.png"}},
        {{"id", "P2"}, {"name", "banana"}, {"parent_product_id", "P1"}, {"track_stock", true}, {"stock", -3},
         {"cost", 10}},
        {{"id", "P3"}, {"name", "Cherry"}, {"track_stock", false}, {"stock", 10}, {"cost", 1}, {"image", ""},
         {"is_active", true}},
        {{"id", "P4"}, {"name", "Date"}, {"inventory_class", "bundled"}, {"track_stock", true}, {"stock", 1},
         {"low_stock_threshold", 5}, {"image", "date.png"}},
        {{"id", "P5"}, {"name", "Elder"}, {"inventory_class", "variable"}},
        {{"id", "P6"}, {"name", "Fig"}, {"is_active", false}},
        {{"id", "P7"}, {"name", "Grape"}, {"is_active", 0}},
        {{"id", "P8"}, {"name", "Honey"}, {"not_for_sale", true}},
        {{"id", "P9"}, {"name", "Ice"}, {"is_deleted", true}},
        {{"id", "P10"}, {"name", "Jam"}, {"deleted_at", "2024-01-01T00:00:00Z"}},
    };
    for (const auto& p : products) {
      put("cloud_products", p);
      put_twin("cloud_products", p);
    }
    UNWRAP(meta_set(conn(), pending_photo_key("P3"), "cherry.jpg"));
  }
  ListPageResult page(ProductsQuery q) { return UNWRAP(query_products_page(conn(), test::kListShop, q)); }

  static ListCounts counts(std::array<std::int64_t, 5> types, std::array<std::int64_t, 5> stocks) {
    ListCounts out;
    const std::array<const char*, 5> type_words = {"all", "skus", "main", "variants", "bundles"};
    const std::array<const char*, 5> stock_words = {"tracked", "low", "out", "in", "untracked"};
    for (std::size_t i = 0; i < 5; ++i) {
      out[std::string("type:") + type_words[i]] = types[i];
      out[std::string("stock:") + stock_words[i]] = stocks[i];
    }
    return out;
  }
};

TEST_F(ProductsPage, EachCountGroupFollowsTheOtherFilter) {
  struct Case {
    const char* what;
    ProductsQuery q;
    std::vector<std::string> ids;
    ListCounts counts;
  };
  ProductsQuery variants;
  variants.type = " variants ";
  ProductsQuery tracked;
  tracked.stock = "tracked";
  ProductsQuery upper;
  upper.stock = "LOW";
  const std::vector<Case> cases = {
      {"no filter", {}, {"P1", "P2", "P3", "P4", "P5"}, counts({5, 4, 4, 1, 1}, {3, 1, 1, 1, 2})},
      {"variants", variants, {"P2"}, counts({5, 4, 4, 1, 1}, {1, 0, 1, 0, 0})},
      {"tracked", tracked, {"P1", "P2", "P4"}, counts({3, 3, 2, 1, 1}, {3, 1, 1, 1, 2})},
      {"upper-case word", upper, {"P1", "P2", "P3", "P4", "P5"}, counts({5, 4, 4, 1, 1}, {3, 1, 1, 1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = page(c.q);
    EXPECT_EQ(ids_of(p.rows), c.ids);
    EXPECT_EQ(p.total, static_cast<std::int64_t>(c.ids.size()));
    EXPECT_EQ(p.counts, c.counts);
  }
  // Stock value: 4 at 2.5 adds 10, -3 at 10 adds nothing, untracked stock nothing.
  EXPECT_EQ(page({}).sum, 10);
}

TEST_F(ProductsPage, IdsPhotosAndHiddenProducts) {
  ProductsQuery none;
  none.ids = std::vector<std::string>{};
  const auto empty = page(none);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.total, 0);
  EXPECT_EQ(empty.counts, counts({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}));
  EXPECT_EQ(empty.sum, 0);

  struct Case {
    const char* what;
    ProductsQuery q;
    std::vector<std::string> ids;
  };
  ProductsQuery some;
  some.ids = std::vector<std::string>{"P2", "other-P1", "P1", " P4"};
  ProductsQuery has;
  has.photo = " has";
  ProductsQuery missing;
  missing.photo = "missing";
  ProductsQuery hidden;
  hidden.include_hidden = true;
  ProductsQuery not_for_sale;
  not_for_sale.include_not_for_sale = true;
  ProductsQuery search;
  search.search = "apl";
  const std::vector<Case> cases = {
      {"ids of this business, untrimmed", some, {"P1", "P2"}},
      {"a waiting photo counts as there", has, {"P1", "P3", "P4"}},
      {"missing photo", missing, {"P2", "P5"}},
      {"hidden", hidden, {"P1", "P2", "P3", "P4", "P5", "P6", "P7"}},
      {"not for sale", not_for_sale, {"P1", "P2", "P3", "P4", "P5", "P8"}},
      {"sku search", search, {"P1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(page(c.q).rows), c.ids) << c.what;

  const auto rows = page(has).rows;
  EXPECT_EQ(rows[1]["image_pending"], "cherry.jpg");
  EXPECT_FALSE(rows[0].contains("image_pending"));
}

// Products whose stock values add to another last bit in any order but their ids': in id order
// 1 + 1 + 1e16 - 1e16 is 2, while the order they were written in (p3, p1, p4, p2) and their name
// order (p3, p2, p4, p1) each lose a 1 beside 1e16 and give 1. Beside them an untracked product, a
// variant, a hidden one and a deleted one, each business's under its own ids.
class ProductsOfIds : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    const std::vector<Json> products = {
        {{"id", "p3"}, {"name", "Anchovy"}, {"track_stock", true}, {"stock", 1e16}, {"cost", 1}, {"price", 5}},
        {{"id", "p1"}, {"name", "dory"}, {"track_stock", true}, {"stock", 3}, {"cost", 1}, {"price", 9},
         {"low_stock_threshold", 2}},
        {{"id", "p4"}, {"name", "Carp"}, {"track_stock", true}, {"stock", 1e16}, {"cost", -1}, {"price", 7}},
        {{"id", "p2"}, {"name", "Bream"}, {"track_stock", true}, {"stock", 1}, {"cost", 1}, {"price", 9},
         {"low_stock_threshold", 4}, {"parent_product_id", "p3"}},
        {{"id", "p5"}, {"name", "Eel"}, {"track_stock", false}, {"stock", 8}, {"cost", 1e16}},
        {{"id", "p6"}, {"name", "Flounder"}, {"track_stock", true}, {"stock", 1}, {"cost", 1e16}, {"is_active", false}},
        {{"id", "p7"}, {"name", "Grouper"}, {"track_stock", true}, {"stock", 1}, {"cost", 1e16}, {"is_deleted", true}},
    };
    for (const auto& p : products) put("cloud_products", p);
    for (const auto& p : products) put_twin("cloud_products", p);
    // The till moved p1's stock into its own column, 3 to 1: read from there, not the document.
    UNWRAP(conn().execute("UPDATE cloud_products SET local_stock = '1' WHERE id = 'p1'"));
  }
  ListPageResult page(const ProductsQuery& q, ListRowsFrom from) {
    return UNWRAP(query_products_page(conn(), test::kListShop, q, from));
  }
  static ProductsQuery of_ids(std::vector<std::string> ids) {
    ProductsQuery q;
    q.ids = std::move(ids);
    return q;
  }
};

// Without the planner's figures (a store's usual state) SQLite reads the documents of a few given
// ids in their name order, through the products' index by business and name; with them (ANALYZE),
// each through the products' index by id, in id order. The kept rows add theirs in whichever order
// that is, so every answer is the documents' to the bit under both.
TEST_F(ProductsOfIds, TheKeptRowsAnswerAsTheDocumentsToTheBit) {
  struct Case {
    const char* what;
    ProductsQuery q;
    std::vector<std::string> ids;  // listed, in the page's order
  };
  ProductsQuery by_stock = of_ids({"p4", "p2", "p1", "p3"});
  by_stock.window.sort = "stock_desc";
  ProductsQuery by_price = of_ids({"p4", "p2", "p1", "p3"});
  by_price.window.sort = "price_desc";
  ProductsQuery second_page = of_ids({"p4", "p2", "p1", "p3"});
  second_page.window.limit = 2;
  second_page.window.offset = 2;
  ProductsQuery low = of_ids({"p1", "p2", "p3", "p4"});
  low.stock = "low";
  ProductsQuery main_only = of_ids({"p1", "p2", "p3", "p4"});
  main_only.type = "main";
  ProductsQuery hidden = of_ids({"p6", "p7", "p1"});
  hidden.include_hidden = true;
  ProductsQuery no_photo = of_ids({"p1", "p2", "p3", "p4"});
  no_photo.photo = "missing";
  ProductsQuery searched = of_ids({"p1", "p2", "p3", "p4"});
  searched.search = "r";
  const std::vector<Case> cases = {
      {"each once", of_ids({"p4", "p2", "p1", "p3"}), {"p3", "p2", "p4", "p1"}},
      {"repeated and missing ids", of_ids({"p3", "p4", "gone", "p1", "p3", "p2", "p4", ""}), {"p3", "p2", "p4", "p1"}},
      {"another business's ids are never its", of_ids({"other-p1", "p3", "other-p2", "p4", "other-p3"}), {"p3", "p4"}},
      {"only another business's", of_ids({"other-p1", "other-p2", "other-p3", "other-p4"}), {}},
      {"none that exist", of_ids({"gone", "P1", " p1"}), {}},
      {"an empty list", of_ids({}), {}},
      {"untracked, hidden and deleted ones", of_ids({"p5", "p6", "p7", "p2"}), {"p2", "p5"}},
      {"stock descending", by_stock, {"p3", "p4", "p1", "p2"}},
      {"price descending, ties by id", by_price, {"p1", "p2", "p4", "p3"}},
      {"a later window", second_page, {"p4", "p1"}},
      {"low stock", low, {"p2", "p1"}},
      {"main products", main_only, {"p3", "p4", "p1"}},
      {"hidden ones too", hidden, {"p1", "p6"}},
      {"no photo", no_photo, {"p3", "p2", "p4", "p1"}},
      {"a search", searched, {"p2", "p4", "p1"}},
  };
  std::vector<double> four_once;
  for (const bool figures : {false, true}) {
    if (figures) UNWRAP(conn().execute("ANALYZE"));
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, planner's figures: {}", c.what, figures));
      const auto kept = page(c.q, ListRowsFrom::kept_rows);
      const auto docs = page(c.q, ListRowsFrom::documents);
      EXPECT_EQ(ids_of(kept.rows), c.ids);
      EXPECT_EQ(kept.rows, docs.rows);
      EXPECT_EQ(kept.counts, docs.counts);
      EXPECT_EQ(kept.total, docs.total);
      ASSERT_TRUE(kept.sum && docs.sum);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*kept.sum), std::bit_cast<std::uint64_t>(*docs.sum))
          << *kept.sum << " " << *docs.sum;
    }
    four_once.push_back(*page(cases[0].q, ListRowsFrom::kept_rows).sum);
  }
  // The four tracked products add to 1 in their name order (the 1 beside 1e16 lost) and to 2 in id
  // order: the kept rows gave each as its plan read the documents.
  EXPECT_EQ(four_once, (std::vector<double>{1, 2}));
  // Their counts: p2 a variant, p2 and p1 low (1 at or below their marks of 4 and 2).
  const auto four = page(of_ids({"p1", "p2", "p3", "p4", "other-p1"}), ListRowsFrom::kept_rows);
  EXPECT_EQ(four.total, 4);
  EXPECT_EQ(four.counts->at("type:variants"), 1);
  EXPECT_EQ(four.counts->at("stock:low"), 2);
  EXPECT_EQ(four.counts->at("stock:in"), 2);
  EXPECT_EQ(four.counts->at("stock:untracked"), 0);
}

// Each statement the page of given ids runs over the kept rows reads them by their keys, found
// through the products' own index by id: no step walks a business's rows or products, whatever
// the sort (the descending ones' twins too) or filter, with or without the planner's figures.
TEST_F(ProductsOfIds, ThePageReadsEachProductByItsKey) {
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      conn().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* to, void*, void* sql) {
        static_cast<std::vector<std::string>*>(to)->emplace_back(static_cast<const char*>(sql));
        return 0;
      },
      &statements);
  for (const bool figures : {false, true}) {
    if (figures) UNWRAP(conn().execute("ANALYZE"));
    for (const char* sort : {"name_asc", "name_desc", "updated_desc", "created_desc", "created_asc", "price_asc",
                             "price_desc", "stock_asc", "stock_desc"}) {
      for (const char* stock : {"", "low"}) {
        ProductsQuery q = of_ids({"p4", "p2", "gone", "p1", "other-p3"});
        q.window.sort = sort;
        if (*stock) q.stock = stock;
        EXPECT_EQ(page(q, ListRowsFrom::kept_rows).rows.size(), *stock ? 2u : 3u) << sort << " " << stock;
      }
    }
  }
  sqlite3_trace_v2(conn().handle(), 0, nullptr, nullptr);
  std::size_t by_key = 0, found_by_id = 0;
  for (const auto& sql : statements) {
    if (sql.find("product_list_rows") == std::string::npos && sql.find("cloud_products") == std::string::npos) continue;
    auto explain = UNWRAP(conn().prepare("EXPLAIN QUERY PLAN " + sql));
    std::vector<std::string> steps;
    while (UNWRAP(explain.step())) steps.push_back(UNWRAP(explain.text(3)));
    // The aggregate adds its rows in order from a subquery of the kept rows named as their table.
    const bool in_order = std::ranges::find(steps, "CO-ROUTINE product_list_rows") != steps.end();
    for (const auto& step : steps) {
      EXPECT_EQ(step.find("business_id"), std::string::npos) << step << "\n" << sql;
      EXPECT_FALSE(step.starts_with("SCAN cloud_products")) << sql;
      EXPECT_FALSE(step.starts_with("SCAN product_list_rows") && !in_order) << sql;
      if (step.starts_with("SEARCH product_list_rows")) {
        EXPECT_EQ(step, "SEARCH product_list_rows USING INTEGER PRIMARY KEY (rowid=?)") << sql;
        ++by_key;
      }
      if (step == "SEARCH cloud_products USING COVERING INDEX sqlite_autoindex_cloud_products_1 (id=?)") ++found_by_id;
    }
  }
  // Per page: the counts' and the rows' reads by key, and the ids found once.
  EXPECT_GE(by_key, 2u * 36);
  EXPECT_EQ(found_by_id, 36u);
}

class MovementsPage : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("cloud_products", {{"id", "PR1"}, {"name", "Rice"}, {"sku", "RICE-5"}, {"base_unit", "kg"}});
    put("cloud_products", {{"id", "PR2"}, {"name", "Salt"}, {"base_unit", "g"}});
    put("cloud_product_inventory", {{"id", "INV1"}, {"location_id", "L1"}});
    put("cloud_product_inventory", {{"id", "INV2"}, {"location_id", "L2"}});
    put("cloud_product_inventory", {{"id", "INV3"}, {"location_id", "L1"}, {"business_id", test::kListOther}});
    const std::vector<Json> moves = {
        {{"id", "A1"}, {"adjustment_type", "sale"}, {"product_id", "PR1"}, {"quantity_change", -2},
         {"created_at", "2024-05-01T10:00:00Z"}, {"inventory_item_id", "INV1"}, {"reference", "S-100"}},
        {{"id", "A2"}, {"product_id", "PR2"}, {"quantity_change", 5}, {"created_at", "2024-05-02T10:00:00Z"},
         {"reason", "Count fix"}},
        {{"id", "A3"}, {"adjustment_type", "reserved"}, {"product_id", "PR1"}, {"quantity_change", -1},
         {"created_at", "2024-05-03T10:00:00Z"}, {"inventory_item_id", "INV2"}},
        {{"id", "A4"}, {"adjustment_type", "transfer"}, {"product_id", "PR1"}, {"quantity_change", 3},
         {"created_at", "2024-05-04T10:00:00Z"}, {"inventory_item_id", "INV2"}, {"to_location_id", "L1"}},
        {{"id", "A5"}, {"adjustment_type", "received"}, {"product_id", "GONE"}, {"quantity_change", 10},
         {"created_at", "2024-05-05T10:00:00Z"}, {"inventory_item_id", "INV3"}},
        {{"id", "A6"}, {"adjustment_type", "returned"}, {"product_id", "PR2"}, {"quantity_change", 1},
         {"created_at", "2024-05-06T10:00:00Z"}},
    };
    for (const auto& m : moves) {
      put("cloud_stock_adjustments", m);
      put_twin("cloud_stock_adjustments", m);
    }
  }
  ListPageResult page(MovementsQuery q) { return UNWRAP(query_stock_movements_page(conn(), test::kListShop, q)); }
};

TEST_F(MovementsPage, KindsLocationsAndSearch) {
  const ListCounts counts = {{"all", 6},    {"sales", 1},     {"received", 1}, {"returned", 1},
                             {"orders", 1}, {"transfers", 1}, {"manual", 1}};
  struct Case {
    const char* what;
    MovementsQuery q;
    std::vector<std::string> ids;
    double sum;
  };
  MovementsQuery orders;
  orders.kind = "orders";
  MovementsQuery manual;
  manual.kind = " manual";
  MovementsQuery upper;
  upper.kind = "Sales";
  MovementsQuery location;
  location.location_id = "L1";
  MovementsQuery sku;
  sku.search = "rice-5";
  MovementsQuery reason;
  reason.search = "count";
  MovementsQuery spaces;
  spaces.search = "   ";
  MovementsQuery dates;
  dates.from = "2024-05-02";
  dates.to = "2024-05-03";
  const std::vector<Case> cases = {
      {"all", {}, {"A6", "A5", "A4", "A3", "A2", "A1"}, 16},
      {"reserved is an order", orders, {"A3"}, -1},
      {"no type is manual", manual, {"A2"}, 5},
      {"kinds compare exactly", upper, {"A6", "A5", "A4", "A3", "A2", "A1"}, 16},
      // Into L1, or in an item held at L1; another business's item at L1 does not count.
      {"location", location, {"A4", "A1"}, 1},
      {"product sku", sku, {"A4", "A3", "A1"}, 0},
      {"reason", reason, {"A2"}, 5},
      {"blank search", spaces, {"A6", "A5", "A4", "A3", "A2", "A1"}, 16},
      {"dates", dates, {"A3", "A2"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = page(c.q);
    EXPECT_EQ(ids_of(p.rows), c.ids);
    EXPECT_EQ(p.sum, c.sum);
  }
  EXPECT_EQ(page({}).counts, counts);
  EXPECT_EQ(page(location).counts->at("all"), 2);
}

TEST_F(MovementsPage, RowsCarryTheirProduct) {
  MovementsQuery q;
  q.window.sort = "date_asc";
  const auto rows = page(q).rows;
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["product_name"], "Rice");
  EXPECT_EQ(rows[0]["product_sku"], "RICE-5");
  EXPECT_EQ(rows[0]["product_unit"], "kg");
  ASSERT_TRUE(rows[1].contains("product_sku"));
  EXPECT_TRUE(rows[1]["product_sku"].is_null());
  EXPECT_EQ(rows[1]["product_name"], "Salt");
  // The product is gone: no product fields at all.
  EXPECT_EQ(rows[4]["id"], "A5");
  EXPECT_FALSE(rows[4].contains("product_name"));
  EXPECT_FALSE(rows[4].contains("product_sku"));
}

}  // namespace
}  // namespace pos
