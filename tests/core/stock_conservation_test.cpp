// One product through a day of stock work: receipt, a sale's take, a hand decrease, a count and
// a transfer. After each step the reconciliation finds the figure, the movements and the batches
// in agreement, and there is nothing left for the fix to do.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/stock/adjustments.hpp"
#include "core/stock/receiving.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/stock/transfers.hpp"
#include "tests/core/stock_fixture.hpp"

namespace pos::test {
namespace {

class StockConservationTest : public StockStoreTest {
 protected:
  void expect_all_agree(const char* step) {
    SCOPED_TRACE(step);
    for (const auto& row : UNWRAP(stock_rows(conn(), "b1"))) {
      EXPECT_TRUE(row.matches) << row.id << ": stored " << row.stored << ", ledger " << row.ledger << ", batches "
                               << row.batches;
    }
    EXPECT_FALSE(UNWRAP(pos::test::in_tx_on(
        conn(), [&](Tx& wtx) { return reconcile_stock_to_batches(wtx, "b1", "p1", "Check", std::nullopt); })));
    expect_batches_follow_movements();
  }

  // The cloud takes a batch's quantity when the batch is new and then moves it only by the batch
  // changes of the movements: replaying what the outbox sends must give every batch as it is here.
  void expect_batches_follow_movements() {
    auto st = UNWRAP(conn().prepare(
        "SELECT p.row_id, CAST(json_extract(p.data, '$.quantity') AS REAL) + coalesce((SELECT "
        "sum(CAST(json_extract(b.value, '$.quantity_change') AS REAL)) FROM outbox AS o, "
        "json_each(o.data, '$.batch_changes') AS b WHERE o.table_name = 'cloud_stock_adjustments' AND o.op = 'INSERT' "
        "AND json_extract(b.value, '$.inventory_item_id') = p.row_id), 0) FROM outbox AS p "
        "WHERE p.table_name = 'cloud_product_inventory' AND p.op = 'INSERT'"));
    std::int64_t batches = 0;
    while (UNWRAP(st.step())) {
      const std::string id = UNWRAP(st.text(0));
      EXPECT_NEAR(UNWRAP(st.real(1)), batch_quantity(id), 1e-9) << "batch " << id << " as the cloud counts it";
      ++batches;
    }
    EXPECT_EQ(batches, UNWRAP(count_rows(conn(), "cloud_product_inventory", "", {})));
  }
};

TEST_F(StockConservationTest, EveryOperationKeepsTheThreeRecordsTogether) {
  put("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tuna"}, {"cost", 3}, {"track_stock", true}});
  expect_all_agree("empty");

  Receipt r;
  r.business_id = "b1";
  r.lines = {{"p1", 6, 2.0, "2026-01-01"}, {"p1", 4, 2.0, "2025-06-01"}};
  r.landed_costs = {{"Freight", 5, {}}};
  r.location_id = "back";
  UNWRAP(in_tx([&](Tx& wtx) { return receive_stock_row(wtx, r); }));
  expect_conserved("p1", 10);
  expect_all_agree("received");

  // A till sale line, as the sales store records it.
  const auto ctx = make_change_context(std::nullopt, std::string("b1"));
  auto took = UNWRAP(in_tx([&](Tx& wtx) { return take_from_batches(wtx, "b1", "p1", 5); }));
  StockMovement sale{"b1", "p1", "sale", "Retail POS sale: S-1", "Staff"};
  sale.quantity_change = -5;
  sale.previous_stock = took.held;
  sale.new_stock = took.held - 5;
  sale.batch_changes = took.changes;
  UNWRAP(in_tx([&](Tx& wtx) { return record_stock_adjustment(wtx, ctx, sale); }));
  expect_conserved("p1", 5);
  expect_all_agree("sold");

  ManualAdjustment damaged{"b1", "p1", -1, "Damaged"};
  UNWRAP(in_tx([&](Tx& wtx) { return adjust_stock_row(wtx, damaged); }));
  expect_conserved("p1", 4);
  expect_all_agree("adjusted");

  StockCount count{"b1", {{"p1", 7}}};
  UNWRAP(in_tx([&](Tx& wtx) { return apply_stock_count_row(wtx, count); }));
  expect_conserved("p1", 7);
  expect_all_agree("counted");

  Transfer t{"b1", "back", "shop", {{"p1", 2}, {"p1", 1}}};
  UNWRAP(in_tx([&](Tx& wtx) { return transfer_stock_row(wtx, t); }));
  expect_conserved("p1", 7);
  expect_all_agree("transferred");

  const auto at = UNWRAP(batches_by_location(conn(), "b1", "p1"));
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].location_id, "shop");
  EXPECT_DOUBLE_EQ(at[0].quantity, 6);  // 3 moved + 3 counted in at the default location
  EXPECT_EQ(at[1].location_id, "back");
  EXPECT_DOUBLE_EQ(at[1].quantity, 1);
}

}  // namespace
}  // namespace pos::test
