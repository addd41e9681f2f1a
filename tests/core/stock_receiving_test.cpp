// Receiving stock: one batch at its landed unit cost and one "received" movement per line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>

#include "core/stock/receiving.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/core/stock_fixture.hpp"

namespace pos::test {
namespace {

// Builds receipts for the tests and finds the batch a movement belongs to. The store, its seeded
// business "b1" and the conservation checks come from the base fixture.
class StockReceivingTest : public StockStoreTest {
 protected:
  // Sets only the business, the lines and the user id, so a test states just the fields it is
  // about. The `by` name stays unset here, which is why a movement then reads "Staff" and not
  // "u1".
  Receipt receipt(std::vector<ReceiveLine> lines) {
    Receipt r;
    r.business_id = "b1";
    r.lines = std::move(lines);
    r.by_user_id = "u1";
    return r;
  }
  // Reads the batch back from the store through the movement's own link, so the test also proves
  // that the link points at a stored row. A movement whose inventory_item_id is not a text makes
  // get throw and the test fail.
  Json batch_of(const Json& movement) {
    return stored("cloud_product_inventory", movement["inventory_item_id"].get<std::string>());
  }
};

TEST_F(StockReceivingTest, ALineBecomesABatchAndAReceivedMovement) {
  product_with("p1", {{"a", 4}}, {{"track_stock", true}});
  // Taken after the product is set up, so that the later outbox check is about the receipt's own
  // writes.
  const auto before = snapshot();
  auto r = receipt({{"p1", 10, 5.0, "2026-03-01", "LOT-7"}});
  r.reference = "GRN-1";
  r.supplier_id = "";
  r.supplier_name = "Island Traders";
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return receive_stock_row(wtx, r); }));
  ASSERT_EQ(moved.size(), 1u);
  const auto& m = moved[0];
  EXPECT_EQ(m["adjustment_type"], "received");
  EXPECT_EQ(m["reason"], "Stock received");
  EXPECT_EQ(m["reference"], "GRN-1");
  EXPECT_EQ(m["reference_type"], "receive");
  EXPECT_EQ(m["adjusted_by"], "Staff");
  // The movement carries the product's total around the line: 4 on hand plus 10 received gives 14.
  EXPECT_EQ(m["previous_stock"], 4.0);
  EXPECT_EQ(m["new_stock"], 14.0);
  EXPECT_EQ(m["to_location_id"], "shop");
  const auto batch = batch_of(m);
  EXPECT_EQ(batch["quantity"], 10.0);
  EXPECT_EQ(batch["cost_per_unit"], 5.0);
  EXPECT_EQ(batch["expiry_date"], "2026-03-01");
  EXPECT_EQ(batch["batch_number"], "LOT-7");
  EXPECT_EQ(batch["supplier_id"], "");  // given, even empty
  EXPECT_EQ(batch["supplier"], "Island Traders");
  EXPECT_EQ(batch["received_date"], now_text().substr(0, 10));  // no zone on the business: the UTC date
  EXPECT_TRUE(batch["notes"].is_null());

  expect_conserved("p1", 14);
  expect_outboxed(before);
  auto e = outbox();
  // The naming of the location the batch is put in (core/store/registry.hpp), batch, movement
  // naming its batch and place in its insert; a tracked product is not touched.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].table_name, "cloud_inventory_locations");
  EXPECT_EQ(e[1].label, "Stock received");
}

// A landed cost is shared out over the lines, then divided by each line's quantity and added to
// its unit cost. p1 keeps the fixture's product cost while p2's is set to null, so the last case
// can tell a fallback from a missing cost.
TEST_F(StockReceivingTest, LandedCostsPriceTheBatches) {
  product_with("p1", {});
  product_with("p2", {}, {{"cost", nullptr}});
  struct Case {
    const char* name;
    std::optional<std::string> basis;
    std::vector<ReceiveLine> lines;
    std::vector<LandedCost> costs;
    Json first, second;
  };
  // By value, the lines are worth 50 and 150, so freight of 40 splits into 10 and 30, or 1 and 3 a
  // unit: 6 and 18. By quantity each line takes 20, or 2 a unit: 7 and 17. With no line costs,
  // freight of 2 over two lines of 3 gives 1/3 a unit, kept as 0.3333, and p1's product cost of 12
  // is not added to it. Without any landed cost p1 falls back to 12 and p2 stays null.
  const Case cases[] = {
      {"by value", std::nullopt, {{"p1", 10, 5.0}, {"p2", 10, 15.0}}, {{"Freight", 40, {}}}, 6.0, 18.0},
      {"by quantity", "quantity", {{"p1", 10, 5.0}, {"p2", 10, 15.0}}, {{"Freight", 40, {}}}, 7.0, 17.0},
      {"four decimals", std::nullopt, {{"p1", 3, {}}, {"p2", 3, {}}}, {{"Freight", 2, {}}}, 0.3333, 0.3333},
      {"no cost falls back to the product's", std::nullopt, {{"p1", 1, {}}, {"p2", 1, {}}}, {}, 12, nullptr},
  };
  // The cases receive into the same two products one after another, so stock piles up; only the
  // cost of the batches just made is compared, and that does not depend on earlier rounds.
  for (const auto& c : cases) {
    auto r = receipt(c.lines);
    r.basis = c.basis;
    r.landed_costs = c.costs;
    auto moved = UNWRAP(in_tx([&](Tx& wtx) { return receive_stock_row(wtx, r); }));
    ASSERT_EQ(moved.size(), 2u) << c.name;
    EXPECT_EQ(batch_of(moved[0])["cost_per_unit"], c.first) << c.name;
    EXPECT_EQ(batch_of(moved[1])["cost_per_unit"], c.second) << c.name;
  }
}

// A delivery taken in at 02:30 in Male (21:30 UTC the day before) is dated the shop's day, and
// 23:30 in Honolulu (09:30 UTC the day after) the same.
TEST_F(StockReceivingTest, TheReceivedDayIsTheShopsOwn) {
  product_with("p1", {}, {{"track_stock", true}});
  struct Case {
    const char* zone;
    std::chrono::sys_seconds at;
    const char* day;
  };
  using namespace std::chrono;
  // Male is five hours ahead of UTC and Honolulu ten behind, so the two cases move the date in
  // opposite directions: a UTC date would give the 9th for the first and the 10th for the second.
  const Case cases[] = {
      {"Indian/Maldives", sys_days{year{2025} / 3 / 9} + 21h + 30min, "2025-03-10"},
      {"Pacific/Honolulu", sys_days{year{2025} / 3 / 10} + 9h + 30min, "2025-03-09"},
  };
  for (const auto& c : cases) {
    // Rewrites the same business in each round, so the zone has to be read from the store when the
    // receipt is taken in.
    put("businesses", {{"id", "b1"}, {"name", "Reef"}, {"timezone", c.zone}});
    // Declared before the ScopedClock that refers to it: locals are destroyed in reverse order, so
    // the clock outlives its use and each round ends with its own clock removed.
    ManualClock clock(c.at);
    ScopedClock using_clock(clock);
    auto moved = UNWRAP(in_tx([&](Tx& wtx) { return receive_stock_row(wtx, receipt({{"p1", 1, 2.0}})); }));
    ASSERT_EQ(moved.size(), 1u) << c.zone;
    EXPECT_EQ(batch_of(moved[0])["received_date"], c.day) << c.zone;
  }
}

TEST_F(StockReceivingTest, BlankTextsAreLeftOutAndTrackingIsSwitchedOn) {
  product_with("p1", {}, {{"track_stock", false}});
  const auto before = snapshot();
  // Blankness and storage are separate matters: "   " counts as no batch number and is stored as
  // null, while " B 12 " is not blank and keeps its outer spaces.
  auto r = receipt({{"p1", 2, 1.0, "", "   "}, {"p1", 3, 1.0, {}, " B 12 "}});
  r.notes = "  ";
  r.reference = " ";
  r.location_id = "";       // empty: the default location
  r.received_date = "";     // empty: today
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return receive_stock_row(wtx, r); }));
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["reason"], "Stock received");
  EXPECT_TRUE(moved[0]["reference"].is_null());
  EXPECT_TRUE(batch_of(moved[0])["expiry_date"].is_null());
  EXPECT_TRUE(batch_of(moved[0])["batch_number"].is_null());
  EXPECT_TRUE(batch_of(moved[0])["notes"].is_null());
  EXPECT_EQ(batch_of(moved[1])["batch_number"], " B 12 ");
  EXPECT_EQ(batch_of(moved[0])["location_id"], "shop");
  // The second line of the same product starts where the first left it.
  EXPECT_EQ(moved[1]["previous_stock"], 2.0);
  // Receiving stock for an untracked product turns tracking on.
  EXPECT_EQ(stored("cloud_products", "p1")["track_stock"], true);
  expect_conserved("p1", 5);
  // p1 is named here because its own row changes when tracking is switched on, unlike the product
  // that was already tracked.
  expect_outboxed(before, {"p1"});
}

TEST_F(StockReceivingTest, NotesDateAndLocationAreTakenAsGiven) {
  product_with("p1", {}, {{"track_stock", true}});
  auto r = receipt({{"p1", 1, 2.0}});
  // One text serves twice: it becomes the movement's reason in place of "Stock received" and the
  // batch's notes, with its spaces kept in both.
  r.notes = " Ship 4 ";
  r.received_date = "2024-05-31";
  r.location_id = "back";
  r.by = "Hassan";
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return receive_stock_row(wtx, r); }));
  EXPECT_EQ(moved[0]["reason"], " Ship 4 ");
  EXPECT_EQ(moved[0]["adjusted_by"], "Hassan");
  EXPECT_EQ(batch_of(moved[0])["notes"], " Ship 4 ");
  EXPECT_EQ(batch_of(moved[0])["received_date"], "2024-05-31");
  EXPECT_EQ(batch_of(moved[0])["location_id"], "back");
}

TEST_F(StockReceivingTest, RefusalsWriteNothing) {
  product_with("p1", {});
  product_with("p2", {});
  // A product of a business that has no locations. Since the product does exist there, the refusal
  // can only come from the missing location.
  put("cloud_products", {{"id", "lonely"}, {"business_id", "b4"}});
  struct Case {
    const char* name;
    Receipt input;
    const char* message;
  };
  // Every ordered comparison with NaN is false, so a check such as "quantity <= 0" alone would let
  // it pass.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Builds a receipt and applies one change to it, which lets a case set a field that receipt()
  // leaves alone inside the table itself.
  auto with = [&](std::vector<ReceiveLine> lines, auto change) {
    auto r = receipt(std::move(lines));
    change(r);
    return r;
  };
  auto same = [](Receipt&) {};
  // Several cases put valid lines before the bad one, so a refusal must also leave nothing behind
  // from the lines that were fine.
  const Case cases[] = {
      {"no lines", receipt({}), "Add at least one product to receive."},
      {"zero", receipt({{"p1", 1}, {"p2", 0}}), "Set a quantity for every line."},
      {"negative", receipt({{"p1", -2}}), "Set a quantity for every line."},
      {"not a number", receipt({{"p1", nan}}), "Set a quantity for every line."},
      {"cost not a number", receipt({{"p1", 1, nan}}), "Every cost must be a number."},
      {"landed cost not a number",
       with({{"p1", 1}}, [&](Receipt& r) { r.landed_costs = {{"Freight", nan, {}}}; }),
       "Every cost must be a number."},
      {"another business's location", with({{"p1", 1}}, [](Receipt& r) { r.location_id = "theirs"; }),
       "That location is not here."},
      {"business without locations",
       with({{"lonely", 1}}, [](Receipt& r) { r.business_id = "b4"; }), "Choose where this stock is landing."},
      {"unknown product on the third line", with({{"p1", 1}, {"p2", 1}, {"ghost", 1}}, same),
       "A product on this receipt is not here."},
      {"another business's product", with({{"p1", 1}, {"other-biz", 1}}, same),
       "A product on this receipt is not here."},
  };
  // One snapshot covers the whole table: if any single refusal left a row behind, the check after
  // the loop would fail.
  const auto before = snapshot();
  for (const auto& c : cases) {
    auto r = in_tx([&](Tx& wtx) { return receive_stock_row(wtx, c.input); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.message) << c.name;
  }
  expect_untouched(before);
}

}  // namespace
}  // namespace pos::test
