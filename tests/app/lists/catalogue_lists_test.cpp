// The catalogue lists through the headless shell on a prepared data directory: the products page
// with its ten type and stock counts and stock value, the catalogue card in the business's zone,
// the category counts and the feature values. Every row is kept for a second business too.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/lists/back_office_fixture.hpp"

namespace pos::test {
namespace {

class CatalogueLists : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto product = [&](Json row) {
      if (!row.contains("created_at")) row["created_at"] = "2020-01-01T00:00:00Z";
      shop_.add("cloud_products", std::move(row));
    };
    product({{"id", "p-in"}, {"name", "Red Shirt"}, {"inventory_class", "simple"}, {"track_stock", true},
             {"stock", 10}, {"low_stock_threshold", 2}, {"cost", 5}, {"category_id", "cat-a"},
             {"created_at", edge_.created_at}, {"features", {{{"key", "Colour"}, {"value", "  Red "}}}}});
    // Tracked through the number 1: the page counts it, the catalogue card does not.
    product({{"id", "p-low"}, {"name", "Blue Cap"}, {"track_stock", 1}, {"stock", 2}, {"low_stock_threshold", 5},
             {"cost", 3}, {"category_id", "cat-a"},
             {"features", {{{"key", "Colour"}, {"value", "Red"}}, {{"key", "colour"}, {"value", "red"}}}}});
    product({{"id", "p-out"}, {"name", "Green Mug"}, {"inventory_class", "bundled"}, {"track_stock", true},
             {"stock", -3}, {"cost", 10}, {"category_id", "cat-b"}, {"features", {{{"key", " Size "}}}}});
    product({{"id", "p-main"}, {"name", "Shirt"}, {"inventory_class", "variable"}});
    product({{"id", "p-variant"}, {"name", "Shirt M"}, {"parent_product_id", "p-main"}});
    product({{"id", "p-hidden"}, {"name", "Old Hat"}, {"is_active", false}, {"track_stock", true}, {"stock", 4},
             {"cost", 1}, {"category_id", "cat-b"}});
    product({{"id", "p-gone"}, {"name", "Gone"}, {"is_deleted", true}, {"category_id", "cat-a"}});
    shop_.put("cloud_products", {{"id", "p-elsewhere"}, {"business_id", kOtherBusiness}, {"name", "Elsewhere"},
                                 {"category_id", "cat-z"}, {"features", {{{"key", "Colour"}, {"value", "Purple"}}}}});
  }

  MonthEdge edge_ = month_edge();
  ListShop shop_;
};

TEST_F(CatalogueLists, TheProductsPageCountsEachTypeAndStockStateUnderTheOtherFilters) {
  auto run = shop_.start();
  const auto page = [&](Json q) { return run->value("products_page", {{"q", std::move(q)}}); };

  const Json all = page(Json::object());
  EXPECT_EQ(list_ids(all), (std::vector<std::string>{"p-low", "p-out", "p-in", "p-main", "p-variant"}));
  EXPECT_EQ(all["total"], 5);
  const TabCounts counts = {
      {"type:all", 5},      {"type:skus", 4},    {"type:main", 4}, {"type:variants", 1},  {"type:bundles", 1},
      {"stock:tracked", 3}, {"stock:low", 1},    {"stock:out", 1}, {"stock:in", 1},       {"stock:untracked", 2}};
  EXPECT_EQ(all["counts"].get<TabCounts>(), counts);
  EXPECT_EQ(all["sum"], 56.0);  // 10 × 5 and 2 × 3; stock -3 adds nothing
  EXPECT_FALSE(all.contains("facets"));
  expect_own_rows(all);

  // The stock filter narrows the type counts, never its own.
  const Json low = page({{"stock", " low "}});
  EXPECT_EQ(list_ids(low), std::vector<std::string>{"p-low"});
  EXPECT_EQ(low["counts"]["type:all"], 1);
  EXPECT_EQ(low["counts"]["stock:in"], 1);
  EXPECT_EQ(low["sum"], 6.0);

  const Json none = page({{"ids", Json::array()}});
  EXPECT_TRUE(none["rows"].empty());
  EXPECT_EQ(none["total"], 0);
  ASSERT_EQ(none["counts"].size(), 10u);
  for (const auto& [name, n] : none["counts"].items()) EXPECT_EQ(n, 0) << name;
  EXPECT_EQ(none["sum"], 0.0);

  EXPECT_EQ(list_ids(page({{"includeHidden", true}, {"search", "hat"}})), std::vector<std::string>{"p-hidden"});
  EXPECT_EQ(page({{"type", "Skus"}})["total"], 5);  // no such type: every type
  EXPECT_NE(run->error("products_page", {{"q", {{"ids", {"p-in", 3}}}}}).find("expected a string"), std::string::npos);
  EXPECT_NE(run->error("products_page", {{"q", {{"includeHidden", "yes"}}}}).find("expected a boolean"),
            std::string::npos);
}

TEST_F(CatalogueLists, TheCatalogueCardTakesTheBusinesssZoneAndOnlyTrueTracking) {
  {
    auto run = shop_.start();
    const Json summary = run->value("catalogue_summary");
    EXPECT_EQ(summary["total"], 6);     // hidden ones are live; deleted ones are not
    EXPECT_EQ(summary["tracking"], 3);  // track_stock 1 is not true here
    EXPECT_EQ(summary["stockValue"], 54.0);
    ASSERT_EQ(summary["months"].size(), 6u);
    EXPECT_EQ(summary["months"][5]["month"], edge_.local_month);
    EXPECT_EQ(summary["months"][5]["sales"], 1);
    EXPECT_EQ(month_entry(summary["months"], edge_.utc_month)["sales"], 0);
    EXPECT_TRUE(value_text(*run, "catalogue_summary", Json::object())
                    .starts_with(R"({"total":6,"tracking":3,"stockValue":54.0,"months":[{"month":)"));
  }
  // Without a zone the same product was made in the month before, and in no other month of the
  // card (in the last hours of a UTC month, the Maldives already in the next, that month is UTC's
  // own current month).
  shop_.put("businesses", {{"id", kListBusiness}, {"name", "Reef Mart"}, {"currency", "MVR"}});
  auto run = shop_.start();
  const Json summary = run->value("catalogue_summary");
  EXPECT_EQ(month_entry(summary["months"], edge_.utc_month)["sales"], 1);
  int made = 0;
  for (const auto& m : summary["months"]) made += m.value("sales", 0);
  EXPECT_EQ(made, 1) << summary["months"].dump();
}

TEST_F(CatalogueLists, CategoryCountsAndFeatureValuesOfTheOpenBusinessOnly) {
  auto run = shop_.start();
  // Hidden products count; deleted ones and other businesses' do not.
  EXPECT_EQ(value_text(*run, "category_counts", Json::object()), R"({"cat-a":2,"cat-b":2})");
  // Trimmed and distinct; keys by bytes, so "colour" comes after "Size"; an empty value adds none.
  EXPECT_EQ(value_text(*run, "product_field_values", Json::object()),
            R"({"Colour":["Red"],"Size":[],"colour":["red"]})");
}

}  // namespace
}  // namespace pos::test
