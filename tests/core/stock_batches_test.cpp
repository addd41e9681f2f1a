// Batches: taking stock out earliest expiry first, stock per location, bringing a product's
// figure into line with its batches, and the landed unit cost of received lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "core/stock/batches.hpp"
#include "core/store/row_writes.hpp"
#include "tests/core/stock_fixture.hpp"

namespace pos::test {
namespace {

class StockBatchesTest : public StockStoreTest {
 protected:
  ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
};

TEST_F(StockBatchesTest, TakesEarliestExpiryFirstAndUndatedLast) {
  product_with("p1", {{"c", 5, "shop", nullptr, "2024-01-01T00:00:00.000000+00:00"},
                      {"a", 5, "shop", "2025-01-01"},
                      {"b", 5, "back", "2024-12-01"}});
  const auto before = snapshot();
  auto took = UNWRAP(take_from_batches(conn(), ctx, "b1", "p1", 7));
  EXPECT_EQ(took.held, 15);
  EXPECT_EQ(took.short_, 0);
  EXPECT_EQ(stored("cloud_product_inventory", "b")["quantity"], 0);
  EXPECT_EQ(stored("cloud_product_inventory", "b")["status"], "sold");
  EXPECT_EQ(batch_quantity("a"), 3);
  EXPECT_EQ(stored("cloud_product_inventory", "a")["status"], "active");
  EXPECT_EQ(batch_quantity("c"), 5);
  // Only the batches moved; the product is its caller's to set.
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 15.0);
  expect_outboxed(before);
  EXPECT_EQ(outbox().size(), 2u);
}

TEST_F(StockBatchesTest, EqualExpiryIsTakenInCreationOrder) {
  product_with("p1", {{"late", 4, "shop", "2025-06-01", "2024-05-02T00:00:00.000000+00:00"},
                      {"early", 4, "shop", "2025-06-01", "2024-05-01T00:00:00.000000+00:00"}});
  UNWRAP(take_from_batches(conn(), ctx, "b1", "p1", 5));
  EXPECT_EQ(batch_quantity("early"), 0);
  EXPECT_EQ(batch_quantity("late"), 3);
}

TEST_F(StockBatchesTest, ShortfallEmptiesEveryBatchAndIsReportedNotRefused) {
  product_with("p1", {{"a", 5}, {"b", 10, "back"}});
  auto took = UNWRAP(take_from_batches(conn(), ctx, "b1", "p1", 20));
  EXPECT_EQ(took.held, 15);
  EXPECT_EQ(took.short_, 5);
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(stored("cloud_product_inventory", id)["status"], "sold") << id;
    EXPECT_EQ(batch_quantity(id), 0) << id;
  }
}

TEST_F(StockBatchesTest, UnusableBatchesAreNeitherCountedNorTaken) {
  product_with("p1", {{"good", 2, "shop", "2026-01-01"},
                      {"reserved", 5, "shop", "2024-01-01", "2024-03-01T00:00:00.000000+00:00", {{"status", "reserved"}}},
                      {"held", 5, "shop", "2024-01-01", "2024-03-01T00:00:00.000000+00:00", {{"order_id", "o1"}}},
                      {"empty", 0, "shop", "2024-01-01"}});
  // The same product id in another business's batch is not ours to take.
  put("cloud_product_inventory", {{"id", "foreign"}, {"business_id", "b2"}, {"product_id", "p1"},
                                  {"quantity", 9}, {"status", "active"}, {"expiry_date", "2020-01-01"}});
  const auto before = snapshot();
  auto took = UNWRAP(take_from_batches(conn(), ctx, "b1", "p1", 3));
  EXPECT_EQ(took.held, 2);
  EXPECT_EQ(took.short_, 1);
  EXPECT_EQ(batch_quantity("good"), 0);
  for (const char* id : {"reserved", "held", "empty", "foreign"}) {
    EXPECT_EQ(stored("cloud_product_inventory", id), before.at({"cloud_product_inventory", id})) << id;
  }
}

TEST_F(StockBatchesTest, TakingNothingWritesNothing) {
  product_with("p1", {{"a", 5}});
  const auto before = snapshot();
  auto took = UNWRAP(take_from_batches(conn(), ctx, "b1", "p1", 0));
  EXPECT_EQ(took.held, 5);
  EXPECT_EQ(took.short_, 0);
  expect_untouched(before);
}

TEST_F(StockBatchesTest, StockPerLocationPutsTheDefaultFirstAndNoLocationLast) {
  put("cloud_inventory_locations", {{"id", "annex"}, {"business_id", "b1"}, {"name", "annex"}});
  product_with("p1", {{"s1", 2, "shop", nullptr, "", {{"cost_per_unit", 1.005}}},
                      {"s2", 1, "shop", nullptr, "", {{"cost_per_unit", 0.0}}},
                      {"k", 3, "back"},
                      {"x", 4, "annex"},
                      {"gone", 1, "no-such-location"},
                      {"none", 1, "shop", nullptr, "", {{"location_id", nullptr}}}});
  auto lines = UNWRAP(batches_by_location(conn(), "b1", "p1"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (ProductLocationLine{"shop", "Shop floor", true, 3, 2.01, 2}));
  // Lower-cased names: "annex" before "back store".
  EXPECT_EQ(lines[1], (ProductLocationLine{"annex", "annex", false, 4, 10, 1}));
  EXPECT_EQ(lines[2], (ProductLocationLine{"back", "Back store", false, 3, 7.5, 1}));
  EXPECT_EQ(lines[3], (ProductLocationLine{std::nullopt, "No location", false, 2, 5, 2}));
  EXPECT_EQ(dump_json(write_product_location_line(lines[3])),
            R"({"locationId":null,"name":"No location","isDefault":false,"quantity":2.0,"value":5.0,"batches":2})");
}

TEST_F(StockBatchesTest, ReconcilingSetsTheFigureToTheBatchesAndRecordsTheDifference) {
  product_with("p1", {{"a", 9}});
  put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Rice"}, {"stock", 10}});
  const auto before = snapshot();
  auto moved = UNWRAP(reconcile_stock_to_batches(conn(), "b1", "p1", "Aisha", std::string("u1")));
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["adjustment_type"], "count");
  EXPECT_EQ((*moved)["reason"], "Reconciliation fix");
  EXPECT_EQ((*moved)["quantity_change"], -1.0);
  EXPECT_EQ((*moved)["previous_stock"], 10.0);
  EXPECT_EQ((*moved)["new_stock"], 9.0);
  EXPECT_EQ((*moved)["adjusted_by"], "Aisha");
  EXPECT_EQ((*moved)["adjusted_by_user_id"], "u1");
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 9.0);
  // The new figure travels to the cloud: no movement can explain it there.
  expect_outboxed(before, {"p1"});

  // Already in line: nothing more to do.
  const auto after = snapshot();
  EXPECT_FALSE(UNWRAP(reconcile_stock_to_batches(conn(), "b1", "p1", "Aisha", std::nullopt)));
  EXPECT_EQ(snapshot(), after);
}

TEST_F(StockBatchesTest, ReconcilingIgnoresDifferencesBelowHalfAThousandth) {
  product_with("p1", {{"a", 10}});
  put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"stock", 10.0003}});
  const auto before = snapshot();
  EXPECT_FALSE(UNWRAP(reconcile_stock_to_batches(conn(), "b1", "p1", "Aisha", std::nullopt)));
  expect_untouched(before);
}

TEST_F(StockBatchesTest, ReconcilingAnUnknownOrForeignProductIsRefused) {
  const auto before = snapshot();
  for (const char* id : {"ghost", "other-biz"}) {
    auto r = reconcile_stock_to_batches(conn(), "b1", id, "Aisha", std::nullopt);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().text, "That product is not here.");
  }
  expect_untouched(before);
}

TEST(StockLandedCosts, SharesCostsByValueQuantityAndLine) {
  const std::vector<ReceiveLine> lines = {{"p1", 2, 10.0, {}, {}}, {"p2", 1, 20.0, {}, {}}};
  struct Case {
    const char* name;
    std::vector<LandedCost> costs;
    const char* basis;
    double first, second;
  };
  const Case cases[] = {
      {"by value", {{"Freight", 40, {}}}, "value", 20, 40},
      {"by quantity", {{"Freight", 40, {}}}, "quantity", 10 + 40.0 * 2 / 3 / 2, 20 + 40.0 / 3},
      {"tied to line 1", {{"Duty", 6, 1}}, "value", 10, 26},
      {"index past the lines is shared", {{"Freight", 40, 5}}, "value", 20, 40},
      {"any other basis is by value", {{"Freight", 40, {}}}, "weight", 20, 40},
  };
  for (const auto& c : cases) {
    auto out = allocate_landed_costs(lines, c.costs, c.basis);
    ASSERT_EQ(out.size(), 2u) << c.name;
    EXPECT_NEAR(out[0], c.first, 1e-9) << c.name;
    EXPECT_NEAR(out[1], c.second, 1e-9) << c.name;
  }
}

TEST(StockLandedCosts, GoodsWithoutValueAreSharedByQuantityAndEmptyLinesKeepTheirCost) {
  const std::vector<ReceiveLine> unpriced = {{"p1", 3, {}, {}, {}}, {"p2", 1, {}, {}, {}}};
  auto out = allocate_landed_costs(unpriced, std::vector<LandedCost>{{"Freight", 8, {}}}, "value");
  EXPECT_NEAR(out[0], 2, 1e-9);
  EXPECT_NEAR(out[1], 2, 1e-9);

  const std::vector<ReceiveLine> with_empty = {{"p1", 0, 4.0, {}, {}}, {"p2", 2, 5.0, {}, {}}};
  out = allocate_landed_costs(with_empty, std::vector<LandedCost>{{"Freight", 10, {}}, {"Duty", 3, 0}}, "value");
  EXPECT_EQ(out[0], 4);
  EXPECT_NEAR(out[1], 10, 1e-9);
}

}  // namespace
}  // namespace pos::test
