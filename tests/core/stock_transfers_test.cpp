// Transfers: slices of source batches become batches at the destination with their identity
// kept, two movements per slice, and the product's total unchanged.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "core/stock/transfers.hpp"
#include "tests/core/stock_fixture.hpp"

namespace pos::test {
namespace {

// Builds transfers and lists the batches a product has at one location.
class StockTransfersTest : public StockStoreTest {
 protected:
  // Goes from "back" to "shop" unless told otherwise, so most tests give only their lines.
  // Reference, notes and name are left unset.
  Transfer transfer(std::vector<TransferLine> lines, std::string from = "back", std::string to = "shop") {
    Transfer t;
    t.business_id = "b1";
    t.from_location_id = std::move(from);
    t.to_location_id = std::move(to);
    t.lines = std::move(lines);
    return t;
  }
  // Lists batches of any status, so depleted ones are included. Creation time and then rowid make
  // the order repeatable when times are equal.
  std::vector<Json> batches_at(const std::string& product, const std::string& location) {
    return UNWRAP(select_rows(conn(), "cloud_product_inventory",
                              "json_extract(data, '$.product_id') = ?1 AND json_extract(data, '$.location_id') = ?2",
                              {product, location}, "json_extract(data, '$.created_at'), rowid", 100, 0));
  }
};

// Moving 5 takes all 3 of a and then 2 of b. Batch a goes first because it expires earlier,
// although b was created before it.
TEST_F(StockTransfersTest, SlicesKeepTheirBatchIdentityAndTheTotal) {
  // Details that must travel with the slice to the new batch. The null one is there to show that a
  // null is dropped and not copied.
  const Json origin = {{"batch_number", "LOT-A"}, {"received_date", "2024-02-01"}, {"supplier_unit_cost", 2},
                       {"po_line_key", "po1:0"}, {"base_currency_code", nullptr}};
  product_with("p1", {{"a", 3, "back", "2025-05-01", "2024-03-02T00:00:00.000000+00:00", origin},
                      {"b", 4, "back", "2025-06-01", "2024-03-01T00:00:00.000000+00:00", {{"cost_per_unit", 4}}},
                      {"here", 1, "shop"}});
  const auto before = snapshot();
  auto t = transfer({{"p1", 5}});
  // The outer spaces are trimmed off the reference: the movements read "TR-1".
  t.reference = "  TR-1 ";
  t.notes = "Weekend";
  t.by = "Hassan";
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return transfer_stock_row(wtx, t); }));

  EXPECT_EQ(stored("cloud_product_inventory", "a")["status"], "depleted");
  EXPECT_EQ(batch_quantity("a"), 0);
  EXPECT_EQ(batch_quantity("b"), 2);
  EXPECT_EQ(stored("cloud_product_inventory", "b")["status"], "active");

  ASSERT_EQ(moved.size(), 4u);
  // Movements come in pairs, out of the source and then into the destination, slice by slice. Each
  // pair adds up to zero.
  const double changes[] = {-3, 3, -2, 2};
  const char* items[] = {"a", nullptr, "b", nullptr};
  std::vector<Json> arrived;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& m = moved[i];
    EXPECT_EQ(m["quantity_change"], changes[i]) << i;
    // These two are the product's total over all locations, 3 + 4 + 1 = 8, which a transfer leaves
    // as it was.
    EXPECT_EQ(m["previous_stock"], 8.0) << i;
    EXPECT_EQ(m["new_stock"], 8.0) << i;
    EXPECT_EQ(m["adjustment_type"], "transfer") << i;
    EXPECT_EQ(m["reference_type"], "transfer") << i;
    EXPECT_EQ(m["reference"], "TR-1") << i;
    EXPECT_EQ(m["notes"], "Weekend") << i;
    EXPECT_EQ(m["adjusted_by"], "Hassan") << i;
    // The outgoing movement names the source batch and has no destination. The incoming one names
    // the new batch, whose id is made during the transfer and so has to be read from the movement.
    if (items[i]) {
      EXPECT_EQ(m["reason"], "To Shop floor") << i;
      EXPECT_EQ(m["inventory_item_id"], items[i]) << i;
      EXPECT_TRUE(m["to_location_id"].is_null()) << i;
    } else {
      EXPECT_EQ(m["reason"], "From Back store") << i;
      EXPECT_EQ(m["to_location_id"], "shop") << i;
      arrived.push_back(stored("cloud_product_inventory", m["inventory_item_id"].get<std::string>()));
    }
  }
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0]["quantity"], 3.0);
  EXPECT_EQ(arrived[0]["location_id"], "shop");
  EXPECT_EQ(arrived[0]["status"], "active");
  EXPECT_EQ(arrived[0]["notes"], "Moved from Back store");
  EXPECT_EQ(arrived[0]["expiry_date"], "2025-05-01");
  EXPECT_EQ(arrived[0]["batch_number"], "LOT-A");
  EXPECT_EQ(arrived[0]["received_date"], "2024-02-01");
  // Each slice keeps its own cost, 2.5 and 4. They are not averaged into one batch at the
  // destination.
  EXPECT_EQ(arrived[0]["cost_per_unit"], 2.5);
  EXPECT_EQ(arrived[0]["supplier_unit_cost"], 2);
  EXPECT_EQ(arrived[0]["po_line_key"], "po1:0");
  EXPECT_FALSE(arrived[0].contains("base_currency_code"));  // null at the source
  EXPECT_EQ(arrived[1]["quantity"], 2.0);
  EXPECT_EQ(arrived[1]["expiry_date"], "2025-06-01");
  EXPECT_EQ(arrived[1]["cost_per_unit"], 4);
  EXPECT_FALSE(arrived[1].contains("batch_number"));  // the source batch has none

  expect_conserved("p1", 8);
  expect_outboxed(before);
}

// Asking for a hair more than the 3.5 on hand, as rounding can produce, is accepted. It moves what
// is there, leaves both sources depleted and creates no extra stock.
TEST_F(StockTransfersTest, MovingAllOrASliverMoreDepletesTheSource) {
  product_with("p1", {{"a", 2, "back"}, {"b", 1.5, "back"}});
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return transfer_stock_row(wtx, transfer({{"p1", 3.5 + 0.0000000005}})); }));
  EXPECT_EQ(moved.size(), 4u);
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(stored("cloud_product_inventory", id)["status"], "depleted") << id;
  }
  expect_conserved("p1", 3.5);
}

TEST_F(StockTransfersTest, HeldBatchesAndOtherLocationsStayPut) {
  // The held batch and the one at the shop both expire before the free one, so either would be
  // taken first if it were wrongly counted as available.
  product_with("p1", {{"free", 2, "back", "2025-01-01"},
                      {"held", 5, "back", "2024-01-01", "2024-03-01T00:00:00.000000+00:00", {{"order_id", "o1"}}},
                      {"elsewhere", 5, "shop", "2024-01-01"}});
  auto refused = in_tx([&](Tx& wtx) { return transfer_stock_row(wtx, transfer({{"p1", 3}})); });
  ASSERT_FALSE(refused);
  // Only the 2 free ones count: not 7 with the held batch, and not 12 with the shop's.
  EXPECT_EQ(refused.error().text, "Back store holds 2 of Item p1, not 3.");
  UNWRAP(in_tx([&](Tx& wtx) { return transfer_stock_row(wtx, transfer({{"p1", 2}})); }));
  EXPECT_EQ(batch_quantity("held"), 5);
  EXPECT_EQ(batch_quantity("elsewhere"), 5);
  // The batch that was already there and the one that arrived; the slice is not merged into
  // existing stock.
  EXPECT_EQ(batches_at("p1", "shop").size(), 2u);
}

TEST_F(StockTransfersTest, TwoLinesOfOneProductAreMovedAsOne) {
  product_with("p1", {{"a", 5, "back"}});
  product_with("p2", {{"x", 4, "back"}});
  const auto before = snapshot();
  // Read separately, each line would find 5 and the pair would move 7 out of 5.
  auto refused = in_tx([&](Tx& wtx) { return transfer_stock_row(wtx, transfer({{"p1", 3}, {"p2", 1}, {"p1", 4}})); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Back store holds 5 of Item p1, not 7.");
  expect_untouched(before);

  auto moved = UNWRAP(in_tx([&](Tx& wtx) {
    return transfer_stock_row(wtx, transfer({{"p1", 3}, {"p2", 1}, {"p1", 2}}));
  }));
  // Three lines give four movements: p1's two lines are joined into one slice of 3 + 2 = 5, with a
  // pair of movements, and p2 has its own pair. Products keep the order in which they first
  // appear.
  ASSERT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved[0]["product_id"], "p1");
  EXPECT_EQ(moved[0]["quantity_change"], -5.0);
  EXPECT_EQ(moved[2]["product_id"], "p2");
  EXPECT_EQ(stored("cloud_product_inventory", "a")["status"], "depleted");
  // Adds up the quantities, so the check does not depend on how many batches the stock arrived in.
  double at_shop = 0;
  for (const auto& b : batches_at("p1", "shop")) at_shop += b["quantity"].get<double>();
  EXPECT_EQ(at_shop, 5);
  expect_conserved("p1", 5);
  expect_conserved("p2", 4);
  expect_outboxed(before);
}

TEST_F(StockTransfersTest, RefusalsWriteNothing) {
  product_with("p1", {{"a", 2, "back"}});
  // A product and a location without names, for the wording that a message falls back to.
  put("cloud_products", {{"id", "nameless"}, {"business_id", "b1"}, {"stock", 2}});
  put("cloud_product_inventory", {{"id", "n1"}, {"business_id", "b1"}, {"product_id", "nameless"},
                                  {"location_id", "bare"}, {"quantity", 2}, {"status", "active"}});
  put("cloud_inventory_locations", {{"id", "bare"}, {"business_id", "b1"}});
  // An amount that default number formatting would print as 1e-05.
  put("cloud_products", {{"id", "tiny"}, {"business_id", "b1"}, {"name", "Saffron"}, {"stock", 0.00001}});
  put("cloud_product_inventory", {{"id", "t1"}, {"business_id", "b1"}, {"product_id", "tiny"},
                                  {"location_id", "back"}, {"quantity", 0.00001}, {"status", "active"}});
  put("cloud_inventory_locations", {{"id", "closed"}, {"business_id", "b1"}, {"name", "Old shed"}, {"is_active", false}});
  put("cloud_inventory_locations", {{"id", "closed-bare"}, {"business_id", "b1"}, {"is_active", false}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Transfer input;
    const char* message;
  };
  // In the zero case the two lines of p1 add up to 1, so the refusal shows that each line is
  // checked on its own before lines of one product are joined.
  const Case cases[] = {
      {"same location", transfer({{"p1", 1}}, "back", "back"), "Pick two different locations."},
      {"no lines", transfer({}), "Give a quantity for every product to move."},
      {"zero", transfer({{"p1", 1}, {"p1", 0}}), "Give a quantity for every product to move."},
      {"negative", transfer({{"p1", -1}}), "Give a quantity for every product to move."},
      {"not a number", transfer({{"p1", nan}}), "Give a quantity for every product to move."},
      {"unknown source", transfer({{"p1", 1}}, "nowhere"), "That location is not here."},
      {"another business's destination", transfer({{"p1", 1}}, "back", "theirs"), "That location is not here."},
      {"switched off", transfer({{"p1", 1}}, "back", "closed"), "Old shed is switched off and takes no new stock."},
      {"switched off without a name", transfer({{"p1", 1}}, "back", "closed-bare"),
       "That location is switched off and takes no new stock."},
      {"unknown product", transfer({{"p1", 1}, {"ghost", 1}}), "A product to move is not here."},
      {"another business's product", transfer({{"other-biz", 1}}), "A product to move is not here."},
      {"short of stock", transfer({{"p1", 2.5}}), "Back store holds 2 of Item p1, not 2.5."},
      {"short without names", transfer({{"nameless", 5}}, "bare"), "the source holds 2 of it, not 5."},
      // Quantities read as plain decimals, never in exponent form.
      {"a sliver held", transfer({{"tiny", 1}}), "Back store holds 0.00001 of Saffron, not 1."},
      {"a huge request", transfer({{"p1", 1e21}}), "Back store holds 2 of Item p1, not 1000000000000000000000."},
  };
  // Taken after all the setup above and compared once after the loop, so a write by any one of the
  // refused transfers would show.
  const auto before = snapshot();
  for (const auto& c : cases) {
    auto r = in_tx([&](Tx& wtx) { return transfer_stock_row(wtx, c.input); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.message) << c.name;
  }
  expect_untouched(before);
}

}  // namespace
}  // namespace pos::test
