// The products list and the stock movements list.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
