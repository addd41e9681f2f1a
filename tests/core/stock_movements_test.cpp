/*
 * Checks how stock movements are written, by running them against a store and reading back the
 * stored rows and the outbox entries queued for them. A test seeds its rows, runs the write inside
 * a transaction, then compares three things: the movement row, the product's stock figure and the
 * queued entries in order. One change context serves all the writes of a test, which is what puts
 * separate writes in one outbox group. The last tests cover the location lookup, the count of
 * transfers into a location and a fixed error sentence.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "core/store/outbox.hpp"
#include "core/store/rows.hpp"
#include "core/stock/locations.hpp"
#include "core/stock/stock_movements.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Seeding through put leaves no outbox entry, so the tests can compare the size of entries() with
// the number of queued writes under test alone.
class StockMovementsTest : public StoreTest {
 protected:
  ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));

  std::vector<OutboxRow> entries() {
    // Ordered by id so that a position in the result is the place in the queue; the tests index
    // entries by it.
    auto st = conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id");
    std::vector<OutboxRow> out;
    while (*st->step()) out.push_back(*read_outbox_row(*st));
    return out;
  }
  Json stored(const char* table, const std::string& id) {
    auto row = UNWRAP(get_row(conn(), table, id));
    // A missing row comes back as JSON null, so a test can tell "no such row" with is_null().
    return row ? *row : Json(nullptr);
  }
  void put(const char* table, Json row) { ASSERT_TRUE(upsert_row(conn(), table, row)); }
};

// The figures are chosen to agree with each other: 3 in stock and a change of 4 give 7, in the
// movement's row and in the product's.
TEST_F(StockMovementsTest, RecordStockAdjustmentStoresTheMovementAndMovesOnlyTheLocalStock) {
  put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"stock", 3}});
  StockMovement m;
  m.business_id = "b1";
  m.product_id = "p1";
  m.adjustment_type = "count";
  m.reason = "Count";
  m.adjusted_by = "Aisha";
  m.reference_id = "r1";
  m.quantity_change = 4;
  m.previous_stock = 3;
  m.new_stock = 7;

  auto row = UNWRAP(in_tx([&](Tx& wtx) { return record_stock_adjustment(wtx, ctx, m); }));
  const auto id = row["id"].get<std::string>();
  // The returned row must equal the stored one, so a caller can use it without reading it again.
  EXPECT_EQ(stored("cloud_stock_adjustments", id), row);
  EXPECT_EQ(row["quantity_change"], 4.0);
  EXPECT_EQ(row["quantity_before"], 3.0);
  EXPECT_EQ(row["quantity_after"], 7.0);
  EXPECT_EQ(row["adjusted_by"], "Aisha");
  EXPECT_EQ(row["created_by"], "Aisha");
  EXPECT_EQ(row["reason"], "Count");
  EXPECT_EQ(row["reference_id"], "r1");
  // Unset fields must be present and null; a row that merely lacks the keys fails here.
  for (const char* absent : {"reference", "reference_type", "adjusted_by_user_id", "notes"}) {
    EXPECT_TRUE(row.contains(absent) && row[absent].is_null()) << absent;
  }
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 7.0);

  // One INSERT for the movement; the product's new figure is not queued.
  auto e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].table_name, "cloud_stock_adjustments");
  EXPECT_EQ(e[0].op, OutboxOp::Insert);
  EXPECT_EQ(e[0].row_id, id);
}

// A sale's movements taken line by line: each one's entry queued in its turn among the entries
// written between them, its product's figure set in the row read, and the rows and figures stored
// only after the last, as the same movements written one at a time would leave them (a product
// sold on two lines with the second line's figure).
TEST_F(StockMovementsTest, MovementsTakenOneAtATimeQueueInTheirPlaceAndGoInTogether) {
  put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"stock", 5}});
  put("cloud_products", {{"id", "p2"}, {"business_id", "b1"}, {"stock", 2}});
  const auto movement = [](const char* product, double before, double change) {
    StockMovement m;
    m.business_id = "b1";
    m.product_id = product;
    m.adjustment_type = "sale";
    m.reason = "Retail POS sale: S-1";
    m.adjusted_by = "Aisha";
    m.reference = "S-1";
    m.reference_type = "transaction";
    m.quantity_change = change;
    m.previous_stock = before;
    // The caller carries the running stock from line to line: p1 goes 5 - 1 = 4, and its second
    // line starts at 4 and ends at 4 - 3 = 1.
    m.new_stock = before + change;
    m.batch_changes = {BatchChange{std::string("batch-") + product, change}};
    return m;
  };
  const auto movements_stored = [&] { return *conn().query_int("SELECT count(*) FROM cloud_stock_adjustments"); };
  ASSERT_TRUE(in_tx([&](Tx& tx) -> StoreResult<void> {
    StockMovementRows rows;
    // EXPECT and not ASSERT in here: the lambda returns a StoreResult, and a failed ASSERT does a
    // bare return, which compiles only in a void function.
    EXPECT_TRUE(rows.empty());
    // This one document is passed to both of p1's lines, since add sets the new figure in it and
    // not yet in the store.
    Json p1 = stored("cloud_products", "p1");
    if (auto r = rows.add(tx, ctx, movement("p1", 5, -1), p1); !r) return r;
    // Another write's entry between the two.
    if (auto r = insert_row_text(tx, ctx, "cloud_taxes", RowTextKeys{"t1", "b1", std::nullopt}, R"({"id":"t1"})"); !r) {
      return r;
    }
    Json p2 = stored("cloud_products", "p2");
    if (auto r = rows.add(tx, ctx, movement("p2", 2, -2), p2); !r) return r;
    if (auto r = rows.add(tx, ctx, movement("p1", 4, -3), p1); !r) return r;
    // Still inside the transaction, with three movements taken: no movement row exists and the
    // stored p1 keeps 5, while the document in hand already says 1.
    EXPECT_EQ(movements_stored(), 0);
    EXPECT_EQ(p1["stock"], 1.0);
    EXPECT_EQ(p2["stock"], 0.0);
    EXPECT_EQ(stored("cloud_products", "p1")["stock"], 5.0);
    if (auto r = rows.write(tx); !r) return r;
    EXPECT_TRUE(rows.empty());
    return {};
  }));
  EXPECT_EQ(movements_stored(), 3);
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 1.0);
  EXPECT_EQ(stored("cloud_products", "p2")["stock"], 0.0);
  const auto e = entries();
  // Three movements and the tax row, in the order they were made: p1, tax, p2, p1. The tax entry
  // at index 1 shows that add queues at once and does not wait for write.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[1].table_name, "cloud_taxes");
  for (const std::size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(e[i].table_name, "cloud_stock_adjustments");
    EXPECT_EQ(e[i].op, OutboxOp::Insert);
    // The entry carries the row as stored.
    ASSERT_TRUE(e[i].data.has_value());
    EXPECT_EQ(stored("cloud_stock_adjustments", e[i].row_id), *e[i].data);
  }
  // The row as the movement written alone would be, but for its id and times.
  const auto alone = UNWRAP(in_tx([&](Tx& tx) { return record_stock_adjustment(tx, ctx, movement("p2", 2, -2)); }));
  const auto without_stamps = [](Json row) {
    for (const char* key : {"id", "created_at", "updated_at"}) row.erase(key);
    return row;
  };
  // By now p2's stored stock is 0, yet the movement written alone still matches, because its
  // figures come from the movement given (2 before, -2 change) and not from the product's row.
  EXPECT_EQ(without_stamps(*e[2].data), without_stamps(alone));
  EXPECT_EQ((*e[0].data)["product_id"], "p1");
  EXPECT_EQ((*e[0].data)["quantity_after"], 4.0);
}

// JSON has no NaN or infinity, so such figures are stored as null and the write still succeeds.
// The infinite new_stock shows up as null in quantity_after too, and previous_stock, never set
// here, is 0.
TEST_F(StockMovementsTest, MovementOfAnUnknownProductCreatesNoProductAndNonFiniteFiguresAreNull) {
  StockMovement m;
  m.business_id = "b1";
  m.product_id = "ghost";
  m.adjustment_type = "other";
  m.quantity_change = std::numeric_limits<double>::quiet_NaN();
  m.new_stock = std::numeric_limits<double>::infinity();
  auto row = UNWRAP(in_tx([&](Tx& wtx) { return record_stock_adjustment(wtx, ctx, m); }));
  EXPECT_TRUE(row["quantity_change"].is_null());
  EXPECT_TRUE(row["new_stock"].is_null());
  EXPECT_TRUE(row["quantity_after"].is_null());
  EXPECT_EQ(row["previous_stock"], 0.0);
  EXPECT_TRUE(stored("cloud_products", "ghost").is_null());
}

TEST_F(StockMovementsTest, TransferHalvesKeepTheTotalAndNameTheirBatchAndDestination) {
  put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"stock", 10}});
  TransferMovement t;
  t.business_id = "b1";
  t.product_id = "p1";
  t.current_stock = 10;
  t.reference = "TR-1";
  t.adjusted_by = "Ali";
  t.notes = "  fragile ";
  t.by_user_id = "u1";

  // The two halves run in separate transactions; only the shared ctx ties them together.
  ASSERT_TRUE(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return record_transfer_movement(wtx, ctx, t, -3, "batch-a", std::nullopt, "To Shop"); }));
  t.notes = " \t ";
  ASSERT_TRUE(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return record_transfer_movement(wtx, ctx, t, 3, "batch-b", "loc-2", "From Store"); }));

  // Sorting by the change puts the outgoing half (-3) before the incoming one (3), whatever ids
  // the rows were given.
  auto rows = UNWRAP(select_rows(conn(), "cloud_stock_adjustments", "", {}, "json_extract(data, '$.quantity_change')",
                                 10, 0));
  ASSERT_EQ(rows.size(), 2u);
  const Json& out = rows[0];
  const Json& in = rows[1];
  EXPECT_EQ(out["quantity_change"], -3.0);
  EXPECT_EQ(out["reason"], "To Shop");
  EXPECT_EQ(out["inventory_item_id"], "batch-a");
  EXPECT_TRUE(out.contains("to_location_id") && out["to_location_id"].is_null());
  EXPECT_EQ(out["notes"], "  fragile ");  // kept as typed
  EXPECT_EQ(in["quantity_change"], 3.0);
  EXPECT_EQ(in["reason"], "From Store");
  EXPECT_EQ(in["inventory_item_id"], "batch-b");
  EXPECT_EQ(in["to_location_id"], "loc-2");
  EXPECT_TRUE(in["notes"].is_null());  // only white space
  for (const Json* r : {&out, &in}) {
    EXPECT_EQ((*r)["adjustment_type"], "transfer");
    EXPECT_EQ((*r)["reference_type"], "transfer");
    EXPECT_EQ((*r)["reference"], "TR-1");
    EXPECT_TRUE((*r)["reference_id"].is_null());
    EXPECT_EQ((*r)["adjusted_by"], "Ali");
    EXPECT_EQ((*r)["adjusted_by_user_id"], "u1");
    // Both halves carry 10 before and 10 after despite changes of -3 and 3: a transfer moves stock
    // between places and leaves the product's total alone.
    EXPECT_EQ((*r)["previous_stock"], 10.0);
    EXPECT_EQ((*r)["new_stock"], 10.0);
  }
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 10.0);

  // Each half one INSERT, naming its batch and destination in it, both in one group: no second
  // write completes a movement the other till may already hold.
  auto e = entries();
  ASSERT_EQ(e.size(), 2u);
  for (const auto& entry : e) {
    EXPECT_EQ(entry.op, OutboxOp::Insert);
    ASSERT_TRUE(entry.data);
    EXPECT_TRUE(entry.data->contains("inventory_item_id"));
    EXPECT_TRUE(entry.data->contains("to_location_id"));
  }
  for (const auto& entry : e) {
    EXPECT_EQ(entry.table_name, "cloud_stock_adjustments");
    EXPECT_EQ(entry.group_id, ctx.group_id);
  }
}

// Another business's location, one with no business and an unknown id all get the same sentence,
// so the answer does not reveal that an id exists elsewhere.
TEST_F(StockMovementsTest, BusinessLocationRowRefusesMissingAndForeignLocationsAlike) {
  put("cloud_inventory_locations", {{"id", "l1"}, {"business_id", "b1"}, {"name", "Shop"}});
  put("cloud_inventory_locations", {{"id", "l2"}, {"business_id", "b2"}, {"name", "Elsewhere"}});
  put("cloud_inventory_locations", {{"id", "l3"}, {"name", "No owner"}});

  EXPECT_EQ(UNWRAP(business_location_row(conn(), "b1", "l1"))["name"], "Shop");
  for (const char* id : {"l2", "l3", "nope"}) {
    auto r = business_location_row(conn(), "b1", id);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().kind, StoreError::Kind::Message);
    EXPECT_EQ(r.error().text, "That location is not here.");
  }
}

// Only m1 and m2 count: m3 has no destination, m4 belongs to another business and m5 goes to
// another location. An unknown location gives 0, not an error.
TEST_F(StockMovementsTest, CountTransfersIntoLocationCountsOnlyThisBusinessesMovementsIntoIt) {
  put("cloud_stock_adjustments", {{"id", "m1"}, {"business_id", "b1"}, {"to_location_id", "l1"}});
  put("cloud_stock_adjustments", {{"id", "m2"}, {"business_id", "b1"}, {"to_location_id", "l1"}});
  put("cloud_stock_adjustments", {{"id", "m3"}, {"business_id", "b1"}, {"to_location_id", nullptr}});
  put("cloud_stock_adjustments", {{"id", "m4"}, {"business_id", "b2"}, {"to_location_id", "l1"}});
  put("cloud_stock_adjustments", {{"id", "m5"}, {"business_id", "b1"}, {"to_location_id", "l2"}});
  EXPECT_EQ(UNWRAP(count_transfers_into_location(conn(), "b1", "l1")), 2);
  EXPECT_EQ(UNWRAP(count_transfers_into_location(conn(), "b1", "l9")), 0);
  // Ids are bound, never written into the SQL text.
  EXPECT_EQ(UNWRAP(count_transfers_into_location(conn(), "b1", "l1' OR '1'='1")), 0);
}

// Comparing whole errors pins the kind as well as the wording, so a changed sentence fails here.
TEST(StockFixedErrors, AreUserSentences) {
  EXPECT_EQ(move_product_missing_error(), store_error("A product to move is not here."));
  EXPECT_EQ(move_product_missing_error().kind, StoreError::Kind::Message);
}

}  // namespace
}  // namespace pos::test
