// Hand adjustments and stock counts: an increase adds a batch, a decrease takes from the
// batches, and each change leaves one movement; refusals leave the store as it was.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <map>

#include <fmt/core.h>

#include "core/stock/adjustments.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/backups.hpp"
#include "core/till/device_id.hpp"
#include "tests/core/stock_fixture.hpp"
#include "tests/core/movement_keys_before.hpp"

namespace pos::test {
namespace {

class StockAdjustTest : public StockStoreTest {
 protected:
  ManualAdjustment change(const std::string& product, double quantity, std::string reason = "Restock") {
    ManualAdjustment a;
    a.business_id = "b1";
    a.product_id = product;
    a.quantity_change = quantity;
    a.reason = std::move(reason);
    a.by = "Aisha";
    a.by_user_id = "u1";
    return a;
  }
};

TEST_F(StockAdjustTest, IncreaseAddsABatchAtTheDefaultLocationAtTheProductsCost) {
  product_with("p1", {{"a", 4}});
  const auto before = snapshot();
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return adjust_stock_row(wtx, change("p1", 5)); }));

  const auto batch_id = moved["inventory_item_id"].get<std::string>();
  const auto batch = stored("cloud_product_inventory", batch_id);
  EXPECT_EQ(batch["location_id"], "shop");
  EXPECT_EQ(moved["to_location_id"], "shop");
  EXPECT_EQ(batch["quantity"], 5.0);
  EXPECT_EQ(batch["cost_per_unit"], 12);
  EXPECT_EQ(batch["status"], "active");
  EXPECT_EQ(batch["received_date"].get<std::string>().size(), 32u);  // a full time stamp
  EXPECT_EQ(moved["quantity_change"], 5.0);
  EXPECT_EQ(moved["previous_stock"], 4.0);
  EXPECT_EQ(moved["new_stock"], 9.0);
  EXPECT_EQ(moved["adjustment_type"], "other");
  EXPECT_EQ(moved["adjusted_by"], "Aisha");
  EXPECT_EQ(stored("cloud_stock_adjustments", moved["id"].get<std::string>()), moved);

  expect_conserved("p1", 9);
  expect_outboxed(before);
  auto e = outbox();
  // The naming of the location the batch is put in (core/store/registry.hpp), batch, movement
  // naming its batch and place in its insert.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].table_name, "cloud_inventory_locations");
  EXPECT_EQ(e[1].table_name, "cloud_product_inventory");
  EXPECT_EQ(e[1].label, "Stock added");
}

TEST_F(StockAdjustTest, IncreaseAtAChosenLocationWithItsOwnCost) {
  product_with("p1", {}, {{"cost", nullptr}});
  auto a = change("p1", 2);
  a.location_id = "back";
  a.cost_per_unit = 3.25;
  a.notes = "From the van";
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return adjust_stock_row(wtx, a); }));
  const auto batch = stored("cloud_product_inventory", moved["inventory_item_id"].get<std::string>());
  EXPECT_EQ(batch["location_id"], "back");
  EXPECT_EQ(batch["cost_per_unit"], 3.25);
  EXPECT_EQ(batch["notes"], "From the van");
  EXPECT_EQ(moved["notes"], "From the van");
  expect_conserved("p1", 2);

  // Without a cost of its own or of the product, the batch has none.
  auto again = UNWRAP(in_tx([&](Tx& wtx) { return adjust_stock_row(wtx, change("p1", 1)); }));
  EXPECT_TRUE(stored("cloud_product_inventory", again["inventory_item_id"].get<std::string>())["cost_per_unit"].is_null());
}

TEST_F(StockAdjustTest, CoveredDecreaseTakesFromBatchesWithoutPushingTheProduct) {
  product_with("p1", {{"old", 3, "back", "2024-01-01"}, {"new", 5, "shop", "2025-01-01"}});
  const auto before = snapshot();
  auto a = change("p1", -4, "  DAMAGED ");
  a.location_id = "theirs";  // a decrease takes from every location and reads no location
  a.reference = "  INV-9  ";
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return adjust_stock_row(wtx, a); }));
  EXPECT_EQ(moved["adjustment_type"], "damage");
  EXPECT_EQ(moved["reason"], "  DAMAGED ");
  EXPECT_EQ(moved["reference"], "INV-9");
  EXPECT_FALSE(moved.contains("inventory_item_id"));
  EXPECT_FALSE(moved.contains("to_location_id"));
  EXPECT_EQ(stored("cloud_product_inventory", "old")["status"], "sold");
  EXPECT_EQ(batch_quantity("new"), 4);
  expect_conserved("p1", 4);
  expect_outboxed(before);
}

TEST_F(StockAdjustTest, UncoveredDecreasePushesTheFigureAndRecordsTheWholeChange) {
  product_with("p1", {{"a", 4}});
  const auto before = snapshot();
  auto a = change("p1", -10);
  a.reference = "   ";
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return adjust_stock_row(wtx, a); }));
  EXPECT_EQ(moved["quantity_change"], -10.0);
  EXPECT_EQ(moved["new_stock"], -6.0);
  EXPECT_TRUE(moved["reference"].is_null());
  EXPECT_EQ(batch_quantity("a"), 0);
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], -6.0);
  expect_outboxed(before, {"p1"});
  // The oversold part has no batch behind it: figure and movements agree, batches hold nothing.
  auto rows = UNWRAP(stock_rows(conn(), "b1"));
  ASSERT_EQ(rows.front().id, "p1");
  EXPECT_EQ(rows.front().ledger, -6);
  EXPECT_EQ(rows.front().batches, 0);
}

TEST_F(StockAdjustTest, RefusalsWriteNothing) {
  product_with("p1", {{"a", 4}});
  put("cloud_inventory_locations", {{"id", "b3-loc"}, {"business_id", "b3"}, {"name", "Far"}});
  put("cloud_products", {{"id", "lonely"}, {"business_id", "b4"}, {"stock", 0}});
  struct Case {
    const char* name;
    ManualAdjustment input;
    const char* message;
  };
  auto at = [&](ManualAdjustment a, const char* location) {
    a.location_id = location;
    return a;
  };
  auto of = [&](ManualAdjustment a, const char* business) {
    a.business_id = business;
    return a;
  };
  const Case cases[] = {
      {"unknown product", change("ghost", 1), "That product is not here."},
      {"another business's product", change("other-biz", -1), "That product is not here."},
      {"another business's location", at(change("p1", 1), "theirs"), "That location is not here."},
      {"unknown location", at(change("p1", 1), "nowhere"), "That location is not here."},
      {"business without locations", of(change("lonely", 1), "b4"), "The business has no stock location yet."},
      {"not a number", change("p1", std::numeric_limits<double>::quiet_NaN()), "The quantity must be a number."},
      {"infinite", change("p1", -std::numeric_limits<double>::infinity()), "The quantity must be a number."},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    auto r = in_tx([&](Tx& wtx) { return adjust_stock_row(wtx, c.input); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.message) << c.name;
  }
  expect_untouched(before);
}

TEST(StockAdjustmentKinds, TypedReasonsMapToKinds) {
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, "other"},  {"", "other"},          {" Stock Count ", "count"}, {"stocktake", "count"},
      {"COUNT", "count"},       {"Damaged", "damage"},  {"damage", "damage"},       {"EXPIRED", "expiry"},
      {"expiry", "expiry"},     {"Theft", "shrinkage"}, {"Lost", "shrinkage"},      {"shrinkage", "shrinkage"},
      {"Broken", "other"},      {"counted", "other"},   {"\u00a0lost\u2003", "shrinkage"},
  };
  for (const auto& [reason, kind] : cases) {
    EXPECT_EQ(adjustment_type_from_reason(reason), kind) << reason.value_or("(none)");
  }
}

class StockCountTest : public StockStoreTest {
 protected:
  StockCount count(std::vector<CountLine> lines) {
    StockCount c;
    c.business_id = "b1";
    c.lines = std::move(lines);
    c.notes = "Monthly count";
    return c;
  }
};

TEST_F(StockCountTest, EachDifferingLineBecomesACountMovement) {
  product_with("up", {{"u", 3}});
  product_with("down", {{"d1", 2, "shop", "2024-01-01"}, {"d2", 6, "back"}});
  product_with("same", {{"s", 7}});
  put("cloud_products", {{"id", "fresh"}, {"business_id", "b1"}, {"name", "Fresh"}, {"stock", "n/a"}, {"cost", 4}});
  const auto before = snapshot();
  auto moved = UNWRAP(in_tx([&](Tx& wtx) {
    return apply_stock_count_row(wtx, count({{"up", 5}, {"down", 1}, {"same", 7.0004}, {"fresh", 2}}));
  }));
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0]["product_id"], "up");
  EXPECT_EQ(moved[0]["quantity_change"], 2.0);
  EXPECT_EQ(moved[1]["product_id"], "down");
  EXPECT_EQ(moved[1]["quantity_change"], -7.0);
  EXPECT_EQ(moved[2]["product_id"], "fresh");
  EXPECT_EQ(moved[2]["previous_stock"], 0.0);  // a figure that is no number counts as 0
  for (const auto& m : moved) {
    EXPECT_EQ(m["adjustment_type"], "count");
    EXPECT_EQ(m["reason"], "Count");
    EXPECT_EQ(m["adjusted_by"], "Staff");
    EXPECT_EQ(m["notes"], "Monthly count");
  }
  EXPECT_EQ(stored("cloud_product_inventory", moved[2]["inventory_item_id"].get<std::string>())["quantity"], 2.0);
  expect_conserved("up", 5);
  expect_conserved("down", 1);
  expect_conserved("same", 7);
  expect_outboxed(before);
}

// A count keeps what was sent as a hand adjustment keeps it: an empty note stays an empty note on
// the movement and on the batch it adds, an empty name stays empty; only a name that was not sent
// at all is "Staff", and only a note not sent is null.
TEST_F(StockCountTest, EmptyNotesAndNamesAreKeptAsAnAdjustmentKeepsThem) {
  struct Case {
    std::optional<std::string> notes, by;
    Json stored_notes, stored_by;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {std::nullopt, std::nullopt, nullptr, "Staff"},
      {"Shelf 3", "Ali", "Shelf 3", "Ali"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = "p" + std::to_string(i);
    product_with(id, {{"a" + id, 1}});
    ManualAdjustment a;
    a.business_id = "b1";
    a.product_id = id;
    a.quantity_change = 2;
    a.reason = "Restock";
    a.notes = c.notes;
    a.by = c.by;
    const Json adjusted = UNWRAP(in_tx([&](Tx& tx) { return adjust_stock_row(tx, a); }));
    StockCount count;
    count.business_id = "b1";
    count.lines = {{id, 5}};
    count.notes = c.notes;
    count.by = c.by;
    const auto counted = UNWRAP(in_tx([&](Tx& tx) { return apply_stock_count_row(tx, count); }));
    ASSERT_EQ(counted.size(), 1u) << i;
    for (const Json& moved : {adjusted, counted[0]}) {
      EXPECT_EQ(moved["notes"], c.stored_notes) << i << " " << moved["reason"];
      EXPECT_EQ(moved["adjusted_by"], c.stored_by) << i << " " << moved["reason"];
      EXPECT_EQ(moved["created_by"], c.stored_by) << i << " " << moved["reason"];
      EXPECT_EQ(stored("cloud_product_inventory", moved["inventory_item_id"].get<std::string>())["notes"],
                c.stored_notes)
          << i << " " << moved["reason"];
    }
  }
}

TEST_F(StockCountTest, AProductOnTwoLinesEndsAtTheLastCount) {
  product_with("p1", {{"a", 5}});
  auto moved = UNWRAP(in_tx([&](Tx& wtx) { return apply_stock_count_row(wtx, count({{"p1", 8}, {"p1", 6}})); }));
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1]["previous_stock"], 8.0);
  EXPECT_EQ(moved[1]["quantity_change"], -2.0);
  expect_conserved("p1", 6);
}

// A count that agrees moves nothing and lists nothing, but still records itself (no quantity, the
// count's mark): another till's unseen movement before it is put right after the pull from it.
TEST_F(StockCountTest, NothingToChangeGivesAnEmptyList) {
  product_with("p1", {{"a", 5}});
  const auto before = snapshot();
  EXPECT_TRUE(UNWRAP(in_tx([&](Tx& wtx) { return apply_stock_count_row(wtx, count({})); })).empty());
  expect_untouched(before);
  EXPECT_TRUE(UNWRAP(in_tx([&](Tx& wtx) { return apply_stock_count_row(wtx, count({{"p1", 5}})); })).empty());
  std::vector<Json> written;
  for (const auto& [key, row] : snapshot()) {
    auto was = before.find(key);
    if (was == before.end() || was->second != row) written.push_back(row);
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["product_id"], "p1");
  EXPECT_EQ(written[0]["adjustment_type"], "count");
  EXPECT_EQ(written[0]["quantity_change"], 0.0);
  EXPECT_EQ(written[0]["reference_type"], "stock_count");
  expect_conserved("p1", 5);
}

TEST_F(StockCountTest, ABadLineAnywhereRefusesTheWholeCount) {
  product_with("p1", {{"a", 5}});
  product_with("p2", {{"b", 5}});
  struct Case {
    const char* name;
    CountLine bad;
    const char* message;
  };
  const Case cases[] = {
      {"below zero", {"p1", -1}, "A count cannot be below zero."},
      {"not a number", {"p1", std::numeric_limits<double>::quiet_NaN()}, "Every count must be a number."},
      {"unknown product", {"ghost", 1}, "A counted product is not here."},
      {"another business's product", {"other-biz", 1}, "A counted product is not here."},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    // Two good lines that would each write, then the bad third one.
    auto r = in_tx([&](Tx& wtx) { return apply_stock_count_row(wtx, count({{"p1", 9}, {"p2", 1}, c.bad})); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.message) << c.name;
  }
  expect_untouched(before);
}

// After a pull: each movement that came here after the latest count of its product, dated before
// it, is put right once when that count is this till's (other tills' counts and corrections
// included); a settle looks at what came since the one before.
class CountSettleTest : public StockStoreTest {
 protected:
  void SetUp() override {
    StockStoreTest::SetUp();
    device_ = UNWRAP(device_id(conn()));
    product_with("p1", {{"a1", 50}});
    product_with("p2", {{"a2", 50}});
    settle();  // the products' opening movements
  }
  static std::string day(int d) { return fmt::format("2024-06-{:02}T10:00:00.000000+00:00", d); }
  // A count movement as a count of this till (or of `till`) writes it.
  void counted(const std::string& id, const std::string& product, int on, const std::string& till = "") {
    put("cloud_stock_adjustments", {{"id", id},
                                    {"business_id", "b1"},
                                    {"product_id", product},
                                    {"adjustment_type", "count"},
                                    {"reason", "Count"},
                                    {"quantity_change", 0.0},
                                    {"reference_type", "stock_count"},
                                    {"reference_id", till.empty() ? device_ : till},
                                    {"created_at", day(on)}});
  }
  // A movement as a pull writes it (another till's sale unless `kind` says otherwise).
  void arrived(const std::string& id, const std::string& product, double quantity, int on,
               const std::string& kind = "transaction", const std::string& reference = "S-B1") {
    put("cloud_stock_adjustments", {{"id", id},
                                    {"business_id", "b1"},
                                    {"product_id", product},
                                    {"adjustment_type", "sale"},
                                    {"quantity_change", quantity},
                                    {"reference_type", kind},
                                    {"reference_id", reference},
                                    {"created_at", day(on)}});
  }
  CountSettlement settle(std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
    return UNWRAP(in_tx([&](Tx& tx) { return settle_stock_counts(tx, "b1", limit); }));
  }
  // The corrections this till made, by the movement each puts right.
  std::map<std::string, Json> corrections() {
    std::map<std::string, Json> out;
    for (auto& row : UNWRAP(select_rows(conn(), "cloud_stock_adjustments",
                                        "json_extract(data, '$.reference_type') = 'count_correction' AND "
                                        "json_extract(data, '$.reason') = 'Count'",
                                        {}, "rowid", kEveryRow, 0))) {
      EXPECT_FALSE(out.contains(row["reference_id"].get<std::string>())) << "put right twice: " << row["reference_id"];
      out[row["reference_id"].get<std::string>()] = row;
    }
    return out;
  }
  double stock(const std::string& product) { return stored("cloud_products", product)["stock"].get<double>(); }
  static std::string notes_of_count_on(int d) {
    return "Moved before the count of " + day(d).substr(0, 19) + " and reached this till after it";
  }
  std::string device_;

  // Movements and counts either side of each other in time and arrival, of this till and another,
  // settled: each put right only for the latest count of its product, when that is this till's and
  // came before it.
  void expect_put_right_for_the_counts_before();
};

TEST_F(CountSettleTest, AMovementIsPutRightOnlyForACountOfItsProductThatCameBeforeItAndIsDatedAfterIt) {
  expect_put_right_for_the_counts_before();
}

// A store of a version before the counts' kept keys opens without them (they are made in the
// background, core/kept/movement_keys.hpp): the settles find the same counts from the documents
// meanwhile, as they do from the keys on a store that has them whole.
TEST_F(CountSettleTest, WhileTheCountsKeysAreMadeTheSameMovementsArePutRight) {
  UNWRAP(conn().execute_batch(movement_keys_before_sql(false)));
  reopen();
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), "movement keys")).whole);
  expect_put_right_for_the_counts_before();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), "movement keys")).whole);
}

void CountSettleTest::expect_put_right_for_the_counts_before() {
  arrived("seen", "p1", -4, 1);  // here before the count: the count took it in
  counted("count-long-ago", "p1", 2);
  // Many pulls since that count, each settled, so the count lies far behind the settle's mark.
  for (int i = 0; i < 4; ++i) {
    arrived("since-" + std::to_string(i), "p1", -1, 3 + i);
    settle();
  }
  counted("count-later", "p1", 10);
  ASSERT_TRUE(corrections().empty());
  // p2 was counted here, then later on another till: that till puts right what its count missed.
  counted("count-p2", "p2", 3);
  counted("count-p2-elsewhere", "p2", 4, "another-till");

  struct Case {
    const char* id;
    const char* product;
    double quantity;
    int on;
    const char* kind;
    const char* reference;
    int count_on;  // the count whose correction it takes; 0: none
  };
  const Case cases[] = {
      {"before-both-counts", "p1", -5, 1, "transaction", "S-B1", 10},
      {"between-the-counts", "p1", -3, 5, "transaction", "S-B2", 10},
      {"after-both-counts", "p1", -2, 11, "transaction", "S-B3", 0},
      {"counted-later-elsewhere", "p2", -6, 1, "transaction", "S-B4", 0},
      {"another-tills-count", "p1", 7, 1, "stock_count", "another-till", 10},
      {"a-correction-made-elsewhere", "p1", 2, 1, "count_correction", "x", 10},
      {"moved-nothing", "p1", 0, 1, "transaction", "S-B5", 0},
  };
  for (const auto& c : cases) arrived(c.id, c.product, c.quantity, c.on, c.kind, c.reference);
  const auto settled = settle();
  EXPECT_EQ(settled.corrections, 4);
  EXPECT_TRUE(settled.done);

  const auto made = corrections();
  for (const auto& c : cases) {
    auto it = made.find(c.id);
    if (c.count_on == 0) {
      EXPECT_EQ(it, made.end()) << c.id;
      continue;
    }
    ASSERT_NE(it, made.end()) << c.id;
    EXPECT_EQ(it->second["quantity_change"], -c.quantity) << c.id;
    EXPECT_EQ(it->second["product_id"], c.product) << c.id;
    EXPECT_EQ(it->second["notes"], notes_of_count_on(c.count_on)) << c.id;
  }
  EXPECT_EQ(made.size(), 4u);
  EXPECT_EQ(stock("p1"), 49);  // 5 and 3 given back, the other till's 7 and 2 taken out
  EXPECT_EQ(stock("p2"), 50);
}

TEST_F(CountSettleTest, EachSettleLooksOnlyAtWhatCameSinceTheLastAndPutsRightOnce) {
  counted("count", "p1", 5);
  for (int i = 0; i < 20; ++i) arrived("history-" + std::to_string(i), "p1", -1, 6 + i % 3);
  arrived("late", "p1", -2, 1);
  const auto first = settle();
  EXPECT_EQ(first.corrections, 1);
  EXPECT_EQ(first.examined, 22);

  // The next pull brought nothing: nothing looked at, nothing put right again.
  const auto second = settle();
  EXPECT_EQ(second.corrections, 0);
  EXPECT_EQ(second.examined, 0);
  // One more movement: that one alone is looked at, not the count's whole history.
  arrived("later", "p1", -3, 2);
  const auto third = settle();
  EXPECT_EQ(third.corrections, 1);
  EXPECT_EQ(third.examined, 1);

  const auto made = corrections();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made.at("late")["quantity_change"], 2.0);
  EXPECT_EQ(made.at("later")["quantity_change"], 3.0);
  EXPECT_EQ(stock("p1"), 55);
}

TEST_F(CountSettleTest, ASettleRolledBackIsDoneByTheNext) {
  counted("count", "p1", 5);
  arrived("late", "p1", -2, 1);
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    const auto settled = UNWRAP(settle_stock_counts(tx, "b1"));
    EXPECT_EQ(settled.corrections, 1);
  }  // the program stopped before the commit
  ASSERT_TRUE(corrections().empty());
  EXPECT_EQ(stock("p1"), 50);

  EXPECT_EQ(settle().corrections, 1);
  EXPECT_EQ(corrections().at("late")["quantity_change"], 2.0);
  EXPECT_EQ(stock("p1"), 52);
  EXPECT_EQ(settle().corrections, 0);
}

// A first settle over a long history goes in steps of a few movements, each its own transaction;
// the steps put right what one whole settle does.
TEST_F(CountSettleTest, SettlingInStepsPutsRightWhatOneSettleDoes) {
  counted("count-1", "p1", 5);
  counted("count-2", "p2", 5);
  const std::map<std::string, double> late = {{"late-1", -1}, {"late-2", -2}, {"late-3", -3}, {"late-4", -4}};
  int n = 0;
  for (const auto& [id, quantity] : late) {
    arrived(id, n % 2 ? "p2" : "p1", quantity, 1);
    arrived("after-" + id, "p1", -1, 9);
    ++n;
  }
  int steps = 0, made = 0;
  for (CountSettlement s; steps == 0 || !s.done; ++steps) {
    ASSERT_LT(steps, 20) << "the settle never ends";
    s = settle(3);
    EXPECT_LE(s.examined, 3);
    made += s.corrections;
  }
  EXPECT_GT(steps, 2);
  EXPECT_EQ(made, 4);
  std::map<std::string, double> put_right;
  for (const auto& [id, row] : corrections()) put_right[id] = -row["quantity_change"].get<double>();
  EXPECT_EQ(put_right, late);
  EXPECT_EQ(settle().corrections, 0);
}

// What decides a correction can change in place (a pull writes a row again under its id): such a
// movement or count is looked at again; one whose product is not here yet waits for it.
TEST_F(CountSettleTest, WhatChangedSinceItWasLookedAtIsLookedAtAgain) {
  counted("count-1", "p1", 5);
  arrived("redated", "p1", -2, 8);  // after the count: nothing to put right
  counted("count-2", "p2", 3);
  arrived("after-count-2", "p2", -4, 4);
  counted("count-3", "p3", 5);  // its product has not come yet
  arrived("before-count-3", "p3", -6, 1);
  EXPECT_EQ(settle().corrections, 0);

  arrived("redated", "p1", -2, 9);  // written again twice before the next settle
  arrived("redated", "p1", -2, 4);  // the cloud holds it from before the count
  counted("count-2", "p2", 6);      // the count was later than this till first had it
  product_with("p3", {{"a3", 10}});
  EXPECT_EQ(settle().corrections, 3);
  const auto made = corrections();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made.at("redated")["quantity_change"], 2.0);
  EXPECT_EQ(made.at("after-count-2")["quantity_change"], 4.0);
  EXPECT_EQ(made.at("after-count-2")["notes"], notes_of_count_on(6));
  EXPECT_EQ(made.at("before-count-3")["quantity_change"], 6.0);
  EXPECT_EQ(stock("p3"), 16);
  EXPECT_EQ(settle().corrections, 0);
}

// A correction stands where the movement it puts right stands in time: one another till made after
// this till's count, of a movement from before it (and one of that correction), is put right with
// that movement, so none of the three moves this till's count.
TEST_F(CountSettleTest, AnotherTillsCorrectionsStandWhereTheMovementTheyPutRightStands) {
  counted("count", "p1", 5);
  arrived("sale", "p1", -4, 1);
  arrived("corrected-elsewhere", "p1", 4, 8, "count_correction", "sale");
  arrived("corrected-again-elsewhere", "p1", -4, 9, "count_correction", "corrected-elsewhere");
  arrived("after-the-count", "p1", -1, 9);
  EXPECT_EQ(settle().corrections, 3);
  const auto made = corrections();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made.at("sale")["quantity_change"], 4.0);
  EXPECT_EQ(made.at("corrected-elsewhere")["quantity_change"], -4.0);
  EXPECT_EQ(made.at("corrected-again-elsewhere")["quantity_change"], 4.0);
  EXPECT_EQ(stock("p1"), 54);
}

// The movements pulled again in new places (as after the store was emptied): this till's
// correction comes back beside the movement it put right and is known as its own, so neither is
// put right a second time.
TEST_F(CountSettleTest, ItsOwnCorrectionsPulledAgainAreNotPutRightAgain) {
  counted("count", "p1", 5);
  arrived("late", "p1", -2, 1);
  EXPECT_EQ(settle().corrections, 1);
  const Json own = corrections().at("late");
  const double after = stock("p1");
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id IN ('late', ?1)", {own["id"].get<std::string>()}));
  put("cloud_stock_adjustments", own);
  arrived("late", "p1", -2, 1);
  EXPECT_EQ(settle().corrections, 0);
  EXPECT_EQ(corrections().size(), 1u);
  EXPECT_EQ(stock("p1"), after);
}

// Emptying the store for a fresh pull gives the rows that come down again places from the start:
// the settle's mark does not stay behind over them.
TEST_F(CountSettleTest, AfterTheStoreIsEmptiedTheRowsPulledAgainAreSettled) {
  for (int i = 0; i < 10; ++i) arrived("old-" + std::to_string(i), "p1", -1, 1);
  settle();
  unlock();
  ASSERT_TRUE(reset_local_data(*store_).has_value());
  product_with("p1", {{"a1", 50}});
  counted("count", "p1", 5);
  arrived("late", "p1", -2, 1);
  EXPECT_EQ(settle().corrections, 1);
  EXPECT_EQ(corrections().at("late")["quantity_change"], 2.0);
}

}  // namespace
}  // namespace pos::test
