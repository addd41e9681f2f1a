/*
 * Checks the helpers that read product rows kept as JSON: bundle lines, category and tax ids, and
 * the look-up of a product. The readers take loosely shaped data and leave out or replace what
 * they cannot use instead of failing. The bundle tests run on plain Json values, while the look-up
 * needs the store fixture.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/catalog/product_rows.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

TEST(CatalogBundleItems, ReadsPairsInOrderSkippingUnusableParts) {
  Json items = Json::parse(R"([
    {"productId":"p1","quantity":2},
    {"productId":"","product_id":"p9","quantity":5},
    {"productId":7,"product_id":"p9"},
    {"product_id":"p2","quantity":0},
    {"product_id":"p3","quantity":-4},
    {"product_id":"p4","quantity":"3"},
    "p5",
    {"productId":"p6","quantity":1.5},
    {"product_id":"p7"}
  ])");
  // A productId that is present decides alone: empty or numeric, it drops the part even though
  // product_id holds "p9". A quantity that is missing, a text, zero or negative becomes 1, while
  // the fraction 1.5 is kept.
  const std::vector<BundleEntry> want = {{"p1", 2}, {"p2", 1}, {"p3", 1}, {"p4", 1}, {"p6", 1.5}, {"p7", 1}};
  EXPECT_EQ(bundle_entries(items), want);

  // The step function leaves what it did not read.
  std::span<const Json> unread(items.get_ref<const Json::array_t&>());
  // Each call shortens the span past what it read. The first takes one of nine parts; the second
  // passes two unusable ones and takes p2, leaving five. The span only views the array, so items
  // must outlive it.
  auto first = bundle_item_entry(unread);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->product_id, "p1");
  EXPECT_EQ(unread.size(), items.size() - 1);
  auto second = bundle_item_entry(unread);  // skips the two unusable parts
  ASSERT_TRUE(second);
  EXPECT_EQ(second->product_id, "p2");
  EXPECT_EQ(unread.size(), items.size() - 4);

  // Only an array holds entries: a lone object, even with a valid productId, gives none.
  EXPECT_TRUE(bundle_entries(Json::object({{"productId", "p1"}})).empty());
  EXPECT_TRUE(bundle_entries(nullptr).empty());
}

TEST(CatalogProductRows, CategoryAndTaxIdsOnlyFromText) {
  EXPECT_EQ(product_category_id({{"category_id", "c1"}}), "c1");
  // A number is not turned into its text, so 4 gives no id rather than "4".
  EXPECT_EQ(product_category_id({{"category_id", 4}}), std::nullopt);
  EXPECT_EQ(product_category_id(Json::object()), std::nullopt);
  EXPECT_EQ(category_tax_id({{"tax_id", "t1"}}), "t1");
  EXPECT_EQ(category_tax_id({{"tax_id", nullptr}}), std::nullopt);
}

TEST(CatalogProductRows, LinesUseProducts) {
  const Json row = Json::parse(R"({"bundle_items":[{"productId":5},{"productId":"p2"}],"optional_items":[],
                                   "other":{"productId":"p2"}})");
  const std::set<std::string> deleting = {"p2", "p3"};
  // The first line's numeric id is passed over and the search goes on to p2, which is in the set.
  EXPECT_TRUE(lines_use_products(row, "bundle_items", deleting));
  EXPECT_FALSE(lines_use_products(row, "optional_items", deleting));
  EXPECT_FALSE(lines_use_products(row, "other", deleting));
  EXPECT_FALSE(lines_use_products(row, "missing", deleting));
  EXPECT_FALSE(lines_use_products(row, "bundle_items", {}));
  // Ids compare byte for byte.
  EXPECT_FALSE(lines_use_products(row, "bundle_items", {"P2"}));
  // A numeric id never counts, even when the set holds its text.
  EXPECT_FALSE(lines_use_products(row, "bundle_items", {"5"}));
}

TEST(CatalogProductRows, FixedErrorIsAUserSentence) {
  const auto e = bundle_product_missing_error();
  EXPECT_EQ(e.kind, StoreError::Kind::Message);
  EXPECT_EQ(e.text, "A product in the bundle is not here.");
}

using CatalogProductStoreTest = StoreTest;

TEST_F(CatalogProductStoreTest, FindProductRowTreatsUnreadableRowsAsMissing) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", {{"id", "p1"}, {"name", "Rice"}}));
  // SQLite takes the text, but the row reader refuses its invalid UTF-8.
  ASSERT_TRUE(conn().execute(
      "INSERT INTO cloud_products (id, data) VALUES ('broken', CAST(X'7B226E223A22FF227D' AS TEXT))"));

  auto found = find_product_row(conn(), "p1");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["name"], "Rice");
  EXPECT_FALSE(find_product_row(conn(), "nope"));
  // The raw read fails; the helper gives none instead of passing the error on.
  ASSERT_FALSE(get_row(conn(), "cloud_products", "broken"));
  // The caller cannot tell an unreadable row from an absent one by this result; code that must
  // know has to use get_row.
  EXPECT_FALSE(find_product_row(conn(), "broken"));
}

}  // namespace
}  // namespace pos::test
