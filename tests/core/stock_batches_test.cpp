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

// Stores batches through the fixture, runs one stock function on them and reads the rows back, so
// that both the answer and what was written are checked. Writes go through a transaction, and a
// snapshot taken beforehand shows which rows had to stay as they were. Taking, listing by location
// and reconciling all work from the same batch rows, so they must agree on which batches are
// usable. Sharing landed costs is plain arithmetic on received lines and is tested without a
// store.
class StockBatchesTest : public StockStoreTest {
 protected:
  ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
};

// Each case takes from a fresh product. Figures that differ only by the residue of adding up
// decimals (3 × 0.1 against 0.3) are the same figure: no batch is left "active" holding 1e-16 and
// no shortfall is reported for it, while a real small take or shortfall still counts.
TEST_F(StockBatchesTest, TakesInBatchOrderAndLeavesNoRoundingResidue) {
  // One batch as it must stand after the last take, under its short name from the case, without
  // the product prefix.
  struct After {
    std::string batch;
    double quantity;
    std::string status;
  };
  // The takes run one after another on the same batches, while held and short_ speak of the last
  // alone: ten takes of 0.1 from 1 find 0.1 held before the tenth.
  struct Case {
    std::string name;
    std::vector<Batch> batches;
    std::vector<double> takes;
    double held;    // before the last take
    double short_;  // of the last take
    std::vector<After> after;
  };
  const std::string early = "2024-05-01T00:00:00.000000+00:00";
  const std::string late = "2024-05-02T00:00:00.000000+00:00";
  // 3 * 0.1 comes out slightly above 0.3 in binary, yet must empty the batch with no shortfall.
  // The cases place the tolerance between 0.0004, which is dropped both as a remainder and as a
  // shortfall, and 0.001, which is kept. In the expiry case, 7 takes all 5 of b, then 2 of a, and
  // never reaches the undated c.
  const std::vector<Case> cases = {
      {"three 100 g sales as one line from a 0.3 kg batch", {{"a", 0.3}}, {3 * 0.1}, 0.3, 0, {{"a", 0, "sold"}}},
      {"ten sales of 0.1 kg from a 1 kg batch",
       {{"a", 1}},
       std::vector<double>(10, 0.1),
       0.1,
       0,
       {{"a", 0, "sold"}}},
      {"a hand decrease of 0.3 from batches of 0.2 and 0.1",
       {{"a", 0.2, "shop", "2025-01-01"}, {"b", 0.1, "back", "2025-02-01"}},
       {0.3},
       0.3,
       0,
       {{"a", 0, "sold"}, {"b", 0, "sold"}}},
      {"earliest expiry first, undated last",
       {{"c", 5, "shop", nullptr, "2024-01-01T00:00:00.000000+00:00"},
        {"a", 5, "shop", "2025-01-01"},
        {"b", 5, "back", "2024-12-01"}},
       {7},
       15,
       0,
       {{"b", 0, "sold"}, {"a", 3, "active"}, {"c", 5, "active"}}},
      {"equal expiry in creation order",
       {{"late", 4, "shop", "2025-06-01", late}, {"early", 4, "shop", "2025-06-01", early}},
       {5},
       8,
       0,
       {{"early", 0, "sold"}, {"late", 3, "active"}}},
      {"equal expiry and creation in the order they were stored",
       {{"z", 4, "shop", "2025-06-01", early}, {"y", 4, "shop", "2025-06-01", early}},
       {5},
       8,
       0,
       {{"z", 0, "sold"}, {"y", 3, "active"}}},
      {"a shortfall empties every batch and is reported",
       {{"a", 5}, {"b", 10, "back"}},
       {20},
       15,
       5,
       {{"a", 0, "sold"}, {"b", 0, "sold"}}},
      {"taking nothing writes nothing", {{"a", 5}}, {0}, 5, 0, {{"a", 5, "active"}}},
      {"a small take is still taken", {{"a", 5}}, {0.0003}, 5, 0, {{"a", 4.9997, "active"}}},
      {"a remainder below the tolerance empties the batch", {{"a", 1}}, {0.9996}, 1, 0, {{"a", 0, "sold"}}},
      {"a remainder above it stays", {{"a", 1}}, {0.999}, 1, 0, {{"a", 0.001, "active"}}},
      {"a shortfall below the tolerance is none", {{"a", 1}, {"b", 2, "back"}}, {3.0004}, 3, 0,
       {{"a", 0, "sold"}, {"b", 0, "sold"}}},
      {"a shortfall above it is reported", {{"a", 1}}, {1.001}, 1, 0.001, {{"a", 0, "sold"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Row ids are per case: every case lives in the same store.
    const std::string product = "p" + std::to_string(i);
    // The cases are const, so the ids are prefixed on a copy.
    std::vector<Batch> batches = c.batches;
    for (auto& b : batches) b.id = product + "-" + b.id;
    product_with(product, batches);
    // The outbox is emptied after the set-up and before the snapshot, so whatever is found in it
    // later comes from the takes.
    ASSERT_TRUE(conn().execute("DELETE FROM outbox"));
    const auto before = snapshot();

    BatchTake took;
    // Each take has a transaction of its own and sees what the one before left; took is
    // overwritten, so the last result is the one checked.
    for (double q : c.takes)
      took = UNWRAP(in_tx([&](Tx& wtx) { return take_from_batches(wtx, "b1", product, q); }));
    EXPECT_NEAR(took.held, c.held, 1e-9);
    EXPECT_NEAR(took.short_, c.short_, 1e-9);
    for (const auto& a : c.after) {
      const Json row = stored("cloud_product_inventory", product + "-" + a.batch);
      EXPECT_NEAR(row["quantity"].get<double>(), a.quantity, 1e-9) << a.batch;
      EXPECT_EQ(row["status"], a.status) << a.batch;
      // Emptied means exactly 0, and nothing usable is left at a residue.
      if (a.quantity == 0) {
        EXPECT_EQ(row["quantity"], 0) << a.batch;
      }
    }
    // Only the batches moved, here alone: the cloud moves its batches by the caller's movement
    // (`changes`), so nothing is queued for them. The product is its caller's to set.
    EXPECT_EQ(stored("cloud_products", product), before.at({"cloud_products", product}));
    EXPECT_TRUE(outbox().empty());
    // A take of 0 is held to more than the others: nothing at all may differ from the snapshot.
    if (c.takes == std::vector<double>{0}) expect_untouched(before);
  }
}

// A product of more batches than a read once stopped at: every batch is counted and a take of
// all of them takes all, none left behind nor reported short.
TEST_F(StockBatchesTest, TenThousandAndOneBatchesAreCountedAndTakenWhole) {
  constexpr int kBatches = 10001;
  std::vector<Batch> batches;
  batches.reserve(kBatches);
  // Each batch holds 1, so the quantity and the number of batches are the same figure, and a
  // double holds their sum exactly.
  for (int i = 0; i < kBatches; ++i) batches.push_back({"n" + std::to_string(i), 1});
  // One transaction around the set-up spares SQLite a commit for each row. BEGIN cannot be nested,
  // so product_with must not open a transaction itself.
  UNWRAP(conn().execute("BEGIN"));
  product_with("many", batches);
  UNWRAP(conn().execute("COMMIT"));
  const auto lines = UNWRAP(batches_by_location(conn(), "b1", "many"));
  // The batches share one location and so fold into one line; the check stops the test before
  // lines[0] could be read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].quantity, kBatches);
  EXPECT_EQ(lines[0].batches, kBatches);

  const BatchTake took = UNWRAP(in_tx([&](Tx& wtx) { return take_from_batches(wtx, "b1", "many", kBatches); }));
  EXPECT_EQ(took.held, kBatches);
  EXPECT_EQ(took.short_, 0);
  EXPECT_EQ(took.changes.size(), static_cast<std::size_t>(kBatches));
  // Counted straight from the table, so a limit in the function that reads batches could not hide
  // what was left.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_product_inventory WHERE "
                                    "json_extract(data, '$.product_id') = 'many' AND "
                                    "json_extract(data, '$.status') = 'active'")),
            0);
  // A product with no usable batch gives no line at all, not a line of 0.
  EXPECT_TRUE(UNWRAP(batches_by_location(conn(), "b1", "many")).empty());
}

TEST_F(StockBatchesTest, UnusableBatchesAreNeitherCountedNorTaken) {
  // The unusable batches expire before the good one, so a take that wrongly admitted them would
  // reach them first.
  product_with("p1", {{"good", 2, "shop", "2026-01-01"},
                      {"reserved", 5, "shop", "2024-01-01", "2024-03-01T00:00:00.000000+00:00", {{"status", "reserved"}}},
                      {"held", 5, "shop", "2024-01-01", "2024-03-01T00:00:00.000000+00:00", {{"order_id", "o1"}}},
                      {"empty", 0, "shop", "2024-01-01"}});
  // The same product id in another business's batch is not ours to take.
  put("cloud_product_inventory", {{"id", "foreign"}, {"business_id", "b2"}, {"product_id", "p1"},
                                  {"quantity", 9}, {"status", "active"}, {"expiry_date", "2020-01-01"}});
  const auto before = snapshot();
  // Asking for 3 when 2 are usable makes the take look past the good batch; the missing 1 must be
  // reported, not found in the others.
  auto took = UNWRAP(in_tx([&](Tx& wtx) { return take_from_batches(wtx, "b1", "p1", 3); }));
  EXPECT_EQ(took.held, 2);
  EXPECT_EQ(took.short_, 1);
  EXPECT_EQ(batch_quantity("good"), 0);
  for (const char* id : {"reserved", "held", "empty", "foreign"}) {
    EXPECT_EQ(stored("cloud_product_inventory", id), before.at({"cloud_product_inventory", id})) << id;
  }
}

// The batches read are those, in the order, that SQLite's own tests and ORDER BY on the stored
// documents give, down to figures of the wrong type: a text quantity counts as held, a NULL expiry
// is undated, numbers come before texts, and rows the same on every key keep their stored order.
TEST_F(StockBatchesTest, UsableBatchesAndTheirOrderAreWhatSqliteJudgesOnTheDocuments) {
  // json_extract gives 1 for true, 0 for false and the JSON text for an object. SQLite ranks every
  // text above every number, so "5" and {"a":1} pass the test for more than 0, while a null or
  // absent quantity becomes 0 and fails. An order_id of "" or 0 is not NULL, so those batches
  // count as held by an order.
  const std::vector<std::pair<std::string, Json>> batches = {
      {"text-qty", {{"quantity", "5"}, {"expiry_date", "2025-01-01"}}},
      {"true-qty", {{"quantity", true}, {"expiry_date", "2024-12-31"}}},
      {"false-qty", {{"quantity", false}}},
      {"object-qty", {{"quantity", {{"a", 1}}}, {"expiry_date", 20240101}}},
      {"null-qty", {{"quantity", nullptr}}},
      {"no-qty", Json::object()},
      {"zero", {{"quantity", 0}}},
      {"below-zero", {{"quantity", -1}}},
      {"half", {{"quantity", 0.5}, {"expiry_date", true}}},
      {"null-order", {{"quantity", 1}, {"order_id", nullptr}, {"expiry_date", ""}}},
      {"empty-order", {{"quantity", 1}, {"order_id", ""}}},
      {"zero-order", {{"quantity", 1}, {"order_id", 0}}},
      {"capital-status", {{"quantity", 1}, {"status", "Active"}}},
      {"no-status", {{"quantity", 1}, {"status", nullptr}}},
      {"null-expiry", {{"quantity", 1}, {"expiry_date", nullptr}, {"created_at", 5}}},
      {"no-expiry", {{"quantity", 1}, {"created_at", "2024-01-01"}}},
      {"object-expiry", {{"quantity", 1}, {"expiry_date", {{"d", 1}}}}},
      {"number-expiry", {{"quantity", 1}, {"expiry_date", 19990101.5}}},
      {"same-b", {{"quantity", 1}, {"expiry_date", "2025-01-01"}, {"created_at", "2024-02-01"}}},
      {"same-a", {{"quantity", 1}, {"expiry_date", "2025-01-01"}, {"created_at", "2024-02-01"}}},
      {"older", {{"quantity", 1}, {"expiry_date", "2025-01-01"}, {"created_at", 3}}},
      {"upper", {{"quantity", 1}, {"expiry_date", "Z"}}},
      {"lower", {{"quantity", 1}, {"expiry_date", "a"}}},
  };
  for (const auto& [id, fields] : batches) {
    // A usable batch to start from; each case then lays its own fields over it, so it differs only
    // in what it names.
    Json row = {{"id", id}, {"business_id", "b1"}, {"product_id", "p1"}, {"status", "active"},
                {"created_at", "2024-03-01T00:00:00.000000+00:00"}};
    for (const auto& [k, v] : fields.items()) {
      // Here a null status means no status, so the key is removed. Other nulls are stored as JSON
      // null, which the null-order and null-expiry cases rely on.
      if (k == "status" && v.is_null()) row.erase("status");
      else row[k] = v;
    }
    put("cloud_product_inventory", row);
  }
  // This row and the next would qualify on status and quantity; only the product or the business
  // keeps them out.
  put("cloud_product_inventory", {{"id", "other-product"}, {"business_id", "b1"}, {"product_id", "p2"},
                                  {"status", "active"}, {"quantity", 1}});
  put("cloud_product_inventory", {{"id", "other-business"}, {"business_id", "b2"}, {"product_id", "p1"},
                                  {"status", "active"}, {"quantity", 1}});

  // The flag on a NULL expiry puts undated batches last, as SQLite would otherwise sort NULL
  // first. Among the dated, true counts as 1 and leads, then the other numbers, then the texts by
  // their bytes: "" first, "Z" before "a", and the object's text, opening with a brace, at the
  // end. For equal expiry and creation rowid decides, so same-b stays ahead of same-a, which was
  // stored after it.
  const auto expected = UNWRAP(conn().query_texts(
      "SELECT id FROM cloud_product_inventory WHERE business_id = ?1 AND json_extract(data, '$.product_id') = ?2 "
      "AND json_extract(data, '$.status') = 'active' AND json_extract(data, '$.order_id') IS NULL "
      "AND coalesce(json_extract(data, '$.quantity'), 0) > 0 ORDER BY "
      "CASE WHEN json_extract(data, '$.expiry_date') IS NULL THEN 1 ELSE 0 END, json_extract(data, '$.expiry_date'), "
      "json_extract(data, '$.created_at'), rowid",
      {std::string("b1"), std::string("p1")}));
  const auto read = UNWRAP(product_batches(conn(), "b1", "p1"));
  std::vector<std::string> ids;
  for (const Json& b : read) ids.push_back(b.at("id").get<std::string>());
  EXPECT_EQ(ids, expected);
  // A few of the rulings spelled out, should SQLite's ever change under both.
  EXPECT_EQ(ids, (std::vector<std::string>{"half", "number-expiry", "object-qty", "null-order", "true-qty", "older",
                                           "same-b", "same-a", "text-qty", "upper", "lower", "object-expiry",
                                           "null-expiry", "no-expiry"}));
  // The reader hands back the stored document itself, not a selection of its fields.
  EXPECT_EQ(read.front(), stored("cloud_product_inventory", "half"));
}

TEST_F(StockBatchesTest, StockPerLocationPutsTheDefaultFirstAndNoLocationLast) {
  put("cloud_inventory_locations", {{"id", "annex"}, {"business_id", "b1"}, {"name", "annex"}});
  // A cost of 0 is a real cost: the shop's value is 2 × 1.005 + 1 × 0 = 2.01. The batches given no
  // cost here are worth 2.5 each, so 3 at the back make 7.5.
  product_with("p1", {{"s1", 2, "shop", nullptr, "", {{"cost_per_unit", 1.005}}},
                      {"s2", 1, "shop", nullptr, "", {{"cost_per_unit", 0.0}}},
                      {"k", 3, "back"},
                      {"x", 4, "annex"},
                      {"gone", 1, "no-such-location"},
                      {"none", 1, "shop", nullptr, "", {{"location_id", nullptr}}}});
  auto lines = UNWRAP(batches_by_location(conn(), "b1", "p1"));
  ASSERT_EQ(lines.size(), 4u);
  // The default location leads whatever its name; "Shop floor" would come last of the three by
  // name.
  EXPECT_EQ(lines[0], (ProductLocationLine{"shop", "Shop floor", true, 3, 2.01, 2}));
  // Lower-cased names: "annex" before "back store".
  EXPECT_EQ(lines[1], (ProductLocationLine{"annex", "annex", false, 4, 10, 1}));
  EXPECT_EQ(lines[2], (ProductLocationLine{"back", "Back store", false, 3, 7.5, 1}));
  // A batch whose location does not exist and one with no location share this line: 1 + 1 = 2,
  // worth 2 × 2.5 = 5.
  EXPECT_EQ(lines[3], (ProductLocationLine{std::nullopt, "No location", false, 2, 5, 2}));
  EXPECT_EQ(dump_json(write_product_location_line(lines[3])),
            R"({"locationId":null,"name":"No location","isDefault":false,"quantity":2.0,"value":5.0,"batches":2})");
}

TEST_F(StockBatchesTest, ReconcilingSetsTheFigureToTheBatchesAndRecordsTheDifference) {
  // The batches hold 9. The put that follows replaces the product's row with a figure of 10, which
  // sets the two apart by 1.
  product_with("p1", {{"a", 9}});
  put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Rice"}, {"stock", 10}});
  const auto before = snapshot();
  auto moved = UNWRAP(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return reconcile_stock_to_batches(wtx, "b1", "p1", "Aisha", std::string("u1")); }));
  // The result is empty when nothing had to change, so it must be seen to hold a movement before
  // it is read.
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["adjustment_type"], "count");
  EXPECT_EQ((*moved)["reason"], "Reconciliation fix");
  // The change is what brings the figure to the batches, 9 − 10 = −1; the batches themselves are
  // taken as right.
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
  // The second run finds 9 against 9 and returns no movement.
  EXPECT_FALSE(UNWRAP(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return reconcile_stock_to_batches(wtx, "b1", "p1", "Aisha", std::nullopt); })));
  // Nothing is written either, so reconciling can be repeated without piling up movements of 0.
  EXPECT_EQ(snapshot(), after);
}

TEST_F(StockBatchesTest, ReconcilingIgnoresDifferencesBelowHalfAThousandth) {
  product_with("p1", {{"a", 10}});
  // 10.0003 against batches of 10 differs by 0.0003, which is under 0.0005 and so counts as the
  // same figure.
  put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"stock", 10.0003}});
  const auto before = snapshot();
  EXPECT_FALSE(UNWRAP(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return reconcile_stock_to_batches(wtx, "b1", "p1", "Aisha", std::nullopt); })));
  // The figure keeps its 0.0003; it is not rounded to the batches in passing.
  expect_untouched(before);
}

TEST_F(StockBatchesTest, ReconcilingAnUnknownOrForeignProductIsRefused) {
  const auto before = snapshot();
  // An id that does not exist and one of another business get the same answer, so the message does
  // not tell a caller which it was.
  for (const char* id : {"ghost", "other-biz"}) {
    auto r = pos::test::in_tx_on(
        conn(), [&](Tx& wtx) { return reconcile_stock_to_batches(wtx, "b1", id, "Aisha", std::nullopt); });
    // The error may be read only from a failed result, so the test stops here if the call went
    // through.
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().text, "That product is not here.");
  }
  // Checked once after both refusals, which must have left the store as it was.
  expect_untouched(before);
}

TEST(StockLandedCosts, SharesCostsByValueQuantityAndLine) {
  // Both lines are worth 20 (2 × 10 and 1 × 20) but differ in quantity, so sharing by value and by
  // quantity give different figures.
  const std::vector<ReceiveLine> lines = {{"p1", 2, 10.0, {}, {}}, {"p2", 1, 20.0, {}, {}}};
  struct Case {
    const char* name;
    std::vector<LandedCost> costs;
    const char* basis;
    double first, second;
  };
  // The results are costs per unit. By value, 40 splits into 20 and 20, which adds 10 to each of
  // the first line's 2 units and 20 to the second's one. By quantity, the first line bears two
  // thirds, 26.67, or 13.33 a unit. A line index counts from 0, so the duty tied to 1 falls on the
  // second line alone: 20 + 6 = 26.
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
  // Without prices there is no value to share by, so quantity decides: 8 over 3 and 1 gives 6 and
  // 2, which is 2 a unit on both lines, starting from a cost of 0.
  const std::vector<ReceiveLine> unpriced = {{"p1", 3, {}, {}, {}}, {"p2", 1, {}, {}, {}}};
  auto out = allocate_landed_costs(unpriced, std::vector<LandedCost>{{"Freight", 8, {}}}, "value");
  EXPECT_NEAR(out[0], 2, 1e-9);
  EXPECT_NEAR(out[1], 2, 1e-9);

  // A line of quantity 0 has no units to carry a cost, and dividing by it must be avoided. It has
  // no value either, so all the freight goes to the other line: 5 + 10 / 2 = 10.
  const std::vector<ReceiveLine> with_empty = {{"p1", 0, 4.0, {}, {}}, {"p2", 2, 5.0, {}, {}}};
  out = allocate_landed_costs(with_empty, std::vector<LandedCost>{{"Freight", 10, {}}, {"Duty", 3, 0}}, "value");
  // The duty of 3 tied to the empty line neither raises its cost nor moves to the other line,
  // which would then come to 11.5.
  EXPECT_EQ(out[0], 4);
  EXPECT_NEAR(out[1], 10, 1e-9);
}

}  // namespace
}  // namespace pos::test
