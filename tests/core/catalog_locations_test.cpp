// Stock locations: saving with one default, deleting only places without stock history, and
// what a location holds.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/stock/locations.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Both businesses live in one store. Rows of the second are planted directly, and work done for
// the first must neither read nor change them.
constexpr const char* kLocBiz = "biz-1";
constexpr const char* kLocOther = "biz-2";

class CatalogLocations : public StoreTest {
 protected:
  // Only the delete calls take this context; a save carries its user in the input's by_user_id
  // instead.
  ChangeContext ctx = make_change_context(std::nullopt, std::string(kLocBiz));

  // Without an id the save makes a new location; with one it edits that row, and an id not found
  // for the business is refused rather than created.
  LocationInput input(std::string name, bool is_default = false, std::optional<std::string> id = std::nullopt) {
    LocationInput in;
    in.business_id = kLocBiz;
    in.id = std::move(id);
    in.name = std::move(name);
    in.is_default = is_default;
    in.by_user_id = "user-1";
    return in;
  }
  // A missing row comes back as a null Json, which is how the delete test sees that a row is gone.
  Json location(const std::string& id) {
    return UNWRAP(get_row(conn(), "cloud_inventory_locations", id)).value_or(Json());
  }
  // Pairs of op and label in the order they were queued. A label that is NULL in the table stays
  // nullopt, so an entry without a label differs from one with an empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> outbox() {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    auto st = UNWRAP(conn().prepare("SELECT op, label FROM outbox ORDER BY id"));
    while (UNWRAP(st.step())) out.emplace_back(UNWRAP(st.text(0)), UNWRAP(st.opt_text(1)));
    return out;
  }
  // A success becomes "<ok>", so a save or delete that should have been refused fails the
  // comparison of sentences instead of reading an error that is not there.
  template <class T>
  std::string error_of(const StoreResult<T>& r) {
    return r ? std::string("<ok>") : r.error().text;
  }
};

// The input leaves is_default false, yet the row comes out flagged because the business has no
// other location. A text of blanks only becomes null, while other texts are trimmed.
TEST_F(CatalogLocations, FirstLocationIsTheDefaultAndTextsAreCleaned) {
  auto in = input("  Shop floor ");
  in.phone = "   ";
  in.address = " Majeedhee Magu ";
  // JSON has no NaN, so this coordinate is stored as null. The longitude is kept all the same:
  // each of the two is judged by itself.
  in.latitude = std::numeric_limits<double>::quiet_NaN();
  in.longitude = 73.5;
  const Json shop = UNWRAP(in_tx([&](Tx& wtx) { return save_location_row(wtx, in); }));
  EXPECT_EQ(shop["name"], "Shop floor");
  EXPECT_EQ(shop["is_default"], true) << "the only location is the default";
  EXPECT_EQ(shop["business_id"], kLocBiz);
  EXPECT_TRUE(shop["phone"].is_null());
  EXPECT_EQ(shop["address"], "Majeedhee Magu");
  EXPECT_TRUE(shop["latitude"].is_null());
  EXPECT_EQ(shop["longitude"], 73.5);
  // The save returns the row as stored, so a caller need not read it again.
  EXPECT_EQ(location(shop["id"]), shop);
  EXPECT_EQ(UNWRAP(default_location(conn(), kLocBiz)), shop["id"].get<std::string>());
  EXPECT_EQ(outbox(), (std::vector<std::pair<std::string, std::optional<std::string>>>{{"INSERT", "Location added"}}));
}

TEST_F(CatalogLocations, NewDefaultClearsTheOldOne) {
  const std::string shop = UNWRAP(in_tx([&](Tx& wtx) { return save_location_row(wtx, input("Shop")); }))["id"];
  const std::string store = UNWRAP(in_tx([&](Tx& wtx) { return save_location_row(wtx, input("Store", true)); }))["id"];
  EXPECT_EQ(location(shop)["is_default"], false);
  EXPECT_EQ(location(store)["is_default"], true);
  EXPECT_EQ(UNWRAP(default_location(conn(), kLocBiz)), store);
  const auto entries = outbox();
  // Shop's insert, the update that takes Shop's flag off, then Store's insert. The flag is cleared
  // before the new default is written, and that side write carries no label.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], (std::pair<std::string, std::optional<std::string>>{"UPDATE", std::nullopt}));

  // Taking the flag off the default leaves none flagged: the oldest serves.
  UNWRAP(in_tx([&](Tx& wtx) { return save_location_row(wtx, input("Store", false, store)); }));
  EXPECT_EQ(location(store)["is_default"], false);
  EXPECT_EQ(UNWRAP(default_location(conn(), kLocBiz)), shop);
  EXPECT_EQ(outbox().back().second, "Location changed");
  // A business with no locations has no default, which is an empty result and not an error.
  EXPECT_EQ(UNWRAP(default_location(conn(), kLocOther)), std::nullopt);
}

TEST_F(CatalogLocations, RefusedSavesWriteNothing) {
  const std::string shop = UNWRAP(in_tx([&](Tx& wtx) { return save_location_row(wtx, input("Shop")); }))["id"];
  // Planted without an outbox entry, so the count of 1 at the end is Shop's own save alone. Being
  // another business's default, it also shows that an edit from here cannot reach it.
  UNWRAP(upsert_row(conn(), "cloud_inventory_locations",
                    {{"id", "theirs"}, {"business_id", kLocOther}, {"name", "Theirs"}, {"is_default", true}}));
  auto switched_off_default = input("Back", true);
  switched_off_default.is_active = false;
  struct Case {
    LocationInput in;
    std::string sentence;
  };
  // The name is trimmed before it is compared without regard to case, and the sentence quotes the
  // trimmed text: " SHOP " clashes with "Shop" and is reported as SHOP. That case also asks to be
  // the default, so a refusal must leave Shop's flag standing.
  const std::vector<Case> cases = {
      {input("   "), "Give the location a name."},
      {switched_off_default, "The default location cannot be switched off. Make another the default first."},
      {input(" SHOP ", true), "There is already a location called SHOP."},
      {input("Mine", true, "theirs"), "That location is not here."},
      {input("Mine", false, "ghost"), "That location is not here."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(in_tx([&](Tx& wtx) { return save_location_row(wtx, c.in); })), c.sentence) << c.in.name;
  EXPECT_EQ(location(shop)["is_default"], true);
  EXPECT_EQ(location("theirs")["name"], "Theirs");
  EXPECT_EQ(outbox().size(), 1u);

  // Its own name in other letters is no clash.
  EXPECT_EQ(UNWRAP(pos::test::in_tx_on(
                conn(), [&](Tx& wtx) { return save_location_row(wtx, input("SHOP", true, shop)); }))["name"],
            "SHOP");
}

// Main is the default by being saved first. The other two are kept by a single record each, of
// different kinds: a batch and a stock movement.
TEST_F(CatalogLocations, DeleteKeepsDefaultsAndPlacesWithStockHistory) {
  const std::string main_id = UNWRAP(in_tx([&](Tx& wtx) { return save_location_row(wtx, input("Main")); }))["id"];
  const std::string batch_id = UNWRAP(in_tx([&](Tx& wtx) { return save_location_row(wtx, input("Emptied")); }))["id"];
  const std::string moved_id =
      UNWRAP(in_tx([&](Tx& wtx) { return save_location_row(wtx, input("Moved into")); }))["id"];
  UNWRAP(upsert_row(conn(), "cloud_inventory_locations", {{"id", "nameless"}, {"business_id", kLocBiz}}));
  UNWRAP(upsert_row(conn(), "cloud_inventory_locations", {{"id", "theirs"}, {"business_id", kLocOther}, {"name", "T"}}));
  // An emptied batch still counts as history: status "depleted" and quantity 0 do not free the
  // place for deletion.
  UNWRAP(upsert_row(conn(), "cloud_product_inventory",
                    {{"id", "b1"}, {"business_id", kLocBiz}, {"location_id", batch_id}, {"status", "depleted"},
                     {"quantity", 0}}));
  // Being the destination of one adjustment is enough, even with no batch stored at the place.
  UNWRAP(upsert_row(conn(), "cloud_stock_adjustments",
                    {{"id", "m1"}, {"business_id", kLocBiz}, {"to_location_id", moved_id}}));
  // Taken after the setup, so the comparison below measures the refused deletes only.
  const auto before = outbox().size();

  const std::string kept = "Stock has been kept here, and its history names this place. Switch it off instead; it stays on record.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {main_id, "The default location stays. Make another the default first."},
      {batch_id, kept},
      {moved_id, kept},
      {"theirs", "That location is not here."},
      {"ghost", "That location is not here."},
  };
  for (const auto& [id, sentence] : cases)
    EXPECT_EQ(error_of(in_tx([&](Tx& wtx) { return delete_location_row(wtx, ctx, kLocBiz, id); })), sentence);
  EXPECT_EQ(outbox().size(), before);

  // A row without a name can be deleted. The label puts the word "Location" where the name would
  // stand, hence the doubled word expected below.
  UNWRAP(in_tx([&](Tx& wtx) { return delete_location_row(wtx, ctx, kLocBiz, "nameless"); }));
  EXPECT_TRUE(location("nameless").is_null());
  EXPECT_EQ(outbox().back(), (std::pair<std::string, std::optional<std::string>>{"DELETE", "Location Location deleted"}));
}

TEST_F(CatalogLocations, ContentsSumActiveBatchesByProductSortedByName) {
  UNWRAP(upsert_row(conn(), "cloud_products",
                    {{"id", "p-tea"}, {"business_id", kLocBiz}, {"name", "tea"}, {"sku", "T1"}, {"base_unit", "box"}}));
  UNWRAP(upsert_row(conn(), "cloud_products", {{"id", "p-apple"}, {"business_id", kLocBiz}, {"name", "Apple"}}));
  // Quantity and cost are passed as Json so that a batch can hold a number, a text such as "3", or
  // null.
  auto batch = [&](std::string id, std::string product, Json qty, Json cost, std::string status = "active",
                   std::string loc = "L1") {
    UNWRAP(upsert_row(conn(), "cloud_product_inventory",
                      {{"id", id}, {"business_id", kLocBiz}, {"product_id", product}, {"location_id", loc},
                       {"status", status}, {"quantity", qty}, {"cost_per_unit", cost}}));
  };
  batch("b1", "p-tea", 2, 1.2345);
  batch("b2", "p-tea", "3", 3.7037);  // 2 × 1.2345 + 3 × 3.7037 = 13.58
  batch("b3", "p-apple", 1, 12.3456);
  // Neither a product row nor a cost: the batch still counts its quantity of 4, at a value of 0.
  batch("b4", "p-gone", 4, nullptr);
  // This batch and the next two must be left out, for status, zero quantity and location in turn.
  // Counting b5 would make tea's quantity 14 instead of 5, and counting b6 would make its batches
  // 3.
  batch("b5", "p-tea", 9, 1, "depleted");
  batch("b6", "p-tea", 0, 1);
  batch("b7", "p-tea", 9, 1, "active", "L2");

  const auto lines = UNWRAP(stock_by_product(conn(), kLocBiz, "L1"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "Apple");
  // Money is rounded to two places only after multiplying: 1 × 12.3456 gives 12.35. Rounding tea's
  // unit costs first would give 2 × 1.23 + 3 × 3.70 = 13.56, not 13.58.
  EXPECT_DOUBLE_EQ(lines[0].value, 12.35);
  EXPECT_EQ(lines[1].name, "Product") << "a batch whose product is gone";
  EXPECT_EQ(lines[1].sku, std::nullopt);
  EXPECT_DOUBLE_EQ(lines[1].value, 0);
  EXPECT_EQ(lines[2].name, "tea");
  EXPECT_DOUBLE_EQ(lines[2].quantity, 5);
  EXPECT_DOUBLE_EQ(lines[2].value, 13.58);
  EXPECT_EQ(lines[2].batches, 2);
  // The keys in the order the front end's table reads them, not sorted.
  EXPECT_EQ(dump_json(location_contents_json(lines[2])),
            R"({"productId":"p-tea","name":"tea","sku":"T1","unit":"box","quantity":5.0,"value":13.58,"batches":2})");
  EXPECT_EQ(dump_json(location_contents_json(lines[1])),
            R"({"productId":"p-gone","name":"Product","sku":null,"unit":null,"quantity":4.0,"value":0.0,"batches":1})");
  // The location id alone is not enough: L1 holds batches, but none of this business.
  EXPECT_TRUE(UNWRAP(stock_by_product(conn(), kLocOther, "L1")).empty());
}

}  // namespace
}  // namespace pos::test
