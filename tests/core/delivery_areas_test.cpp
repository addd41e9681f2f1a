/*
 * Calls the functions that write delivery areas, delivery methods and the shipping mode, and
 * checks the row or the refusal sentence that comes back. Existing rows are put straight into the
 * store, then each call under test runs in a transaction through in_tx. What a call queued is read
 * back from the outbox, by label and by count. A refusal is checked by taking the outbox count
 * before it and finding the same count afterwards.
 */
#include <gtest/gtest.h>

#include <limits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/delivery/service_areas.hpp"
#include "core/store/outbox.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos {
namespace {

using test::StoreTest;

// Tests act for "biz-1"; rows of "biz-2" stand for another business and must be refused or
// ignored. GoogleTest builds a new fixture object for each test, so nothing held here carries
// over.
class DeliveryAreas : public StoreTest {
 protected:
  // Writes the row without queueing anything in the outbox, so later counts and labels come only
  // from the calls under test.
  void seed(std::string_view table, Json doc) { UNWRAP(upsert_row(conn(), table, doc)); }
  // Follows outbox id order, so back() is the newest entry. A row without a label becomes an empty
  // string instead of being dropped, which keeps positions in step with the rows.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    auto st = conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id");
    while (*st->step()) out.push_back(read_outbox_row(*st)->label.value_or(""));
    return out;
  }
  std::int64_t outbox_count() { return UNWRAP(conn().query_int("SELECT count(*) FROM outbox")); }
  // Hands back the result unopened, so a test can unwrap the new row or read the refusal. Leaving
  // atoll out passes no value, which is different input from a blank text.
  StoreResult<Json> add(std::string name, std::string type, std::optional<std::string> atoll = std::nullopt) {
    return in_tx([&](Tx& wtx) {
      return add_service_area_row(wtx, ctx_, {.business_id = "biz-1", .name = name, .type = type, .atoll = atoll});
    });
  }
  // The name has outer spaces, so a saved "Express" shows that it was trimmed. Figures stay at the
  // struct's defaults; each test sets the fee or is_free it needs.
  DeliveryOptionInput option(std::string area = "area-1") {
    return {.business_id = "biz-1", .service_area_id = std::move(area), .name = " Express "};
  }

  ChangeContext ctx_ = make_change_context("user-1", std::string("biz-1"));
};

TEST_F(DeliveryAreas, AreasAreNumberedAndDuplicatesOfActiveAreasRefused) {
  // The blank atoll is stored as null, and the first area of a business takes place 0.
  const Json first = UNWRAP(add(" north ", "city_island", "  "));
  EXPECT_EQ(first["name"], "north");
  EXPECT_EQ(first["sort_order"], 0);
  EXPECT_EQ(first["atoll"], nullptr);
  EXPECT_EQ(first["is_active"], true);
  EXPECT_EQ(first["delivery_fee"], 0);

  const auto before = outbox_count();
  // Names are compared without case or outer spaces, but the sentence quotes the new name as typed
  // and trimmed: "North", although the stored one is "north".
  EXPECT_EQ(add(" North ", "city_island").error().text, "North is already an area you deliver to.");
  // Kinds are matched exactly: "Atoll" is refused here while "atoll" is accepted below.
  EXPECT_EQ(add("Atoll one", "Atoll").error().text, "Atoll is not a kind of delivery area.");
  EXPECT_EQ(add("  ", "atoll").error().text, "The area needs a name.");
  EXPECT_EQ(outbox_count(), before);

  // The same name under another kind is no duplicate. The three refusals used up no place, so this
  // one gets 0 + 1 = 1.
  EXPECT_EQ(UNWRAP(add("North", "atoll"))["sort_order"], 1);
  // An inactive area still counts for the next place even though its name is free again. Its 3.7
  // is cut to 3, so the next area gets 4.
  seed("cloud_service_areas", {{"id", "old"}, {"business_id", "biz-1"}, {"name", "South"}, {"is_active", false},
                               {"sort_order", 3.7}});
  // If this row counted, the next place would be 51 and the name "East" would be taken.
  seed("cloud_service_areas", {{"id", "foreign"}, {"business_id", "biz-2"}, {"name", "East"}, {"sort_order", 50}});
  const Json south = UNWRAP(add("south", "city_island"));  // the inactive one is no duplicate
  EXPECT_EQ(south["sort_order"], 4);
  EXPECT_EQ(UNWRAP(add("East", "city_island"))["sort_order"], 5);  // another business's areas don't count
  EXPECT_EQ(labels().back(), "Delivery area added");
  EXPECT_EQ(default_area_type(), "city_island");
}

// A shop with thousands of areas: the name check and the next place read every area, not the
// first few thousand by id (the one a new name clashes with, and the highest place, sort last).
TEST_F(DeliveryAreas, TheNameCheckAndThePlaceSeeEveryAreaOfAShop) {
  UNWRAP(in_tx([&](Tx& wtx) -> StoreResult<void> {
    // The zero-padded ids make text order match number order, so "area-05000" is the last of the
    // 5001 rows by id.
    for (int i = 0; i < 5001; ++i) {
      // Only the last row holds the clashing name and place 9000; the others hold places 0 to
      // 4999. A read that stopped at 5000 rows would accept the name and hand out place 5000.
      const bool last = i == 5000;
      auto put = upsert_row(wtx, "cloud_service_areas",
                            {{"id", fmt::format("area-{:05}", i)}, {"business_id", "biz-1"},
                             {"name", last ? "North" : fmt::format("Island {}", i)}, {"type", "city_island"},
                             {"is_active", true}, {"sort_order", last ? 9000 : i}});
      if (!put) return std::unexpected(put.error());
    }
    return {};
  }));
  const auto again = add(" north ", "city_island");
  // Must stop the test here, because error() may only be read on a result that holds no value.
  ASSERT_FALSE(again) << again->dump();
  EXPECT_EQ(again.error().text, "north is already an area you deliver to.");
  EXPECT_EQ(UNWRAP(add("South", "city_island"))["sort_order"], 9001);
}

// An area or method brought from the cloud may sit at or past the top of the 64-bit range; the
// next one stays at the top instead of wrapping round to sort first.
TEST_F(DeliveryAreas, NewAreasAndMethodsAfterTheLargestPlaceStayLast) {
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  struct Case {
    // Kept as Json because the cases mix signed integers, a floating-point number and an unsigned
    // integer too large for int64.
    Json highest;
    std::int64_t next;
  };
  // top - 1 still steps up by one; the other three are already at or past the limit and stay at
  // top. The last is 2^64 - 1, which would turn into -1 if simply converted to a signed number.
  const std::vector<Case> cases = {{top - 1, top}, {top, top}, {1e30, top}, {Json::parse("18446744073709551615"), top}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.highest.dump());
    // A business of its own for each case ("biz-top-1", "biz-top-2" and so on) keeps one case's
    // highest place out of the next.
    const std::string business = "biz-top-" + std::to_string(++n);
    seed("cloud_service_areas", {{"id", business + "-far"}, {"business_id", business}, {"name", "Far"},
                                 {"sort_order", c.highest}});
    // ctx_ still names "biz-1", so the place has to come from the business in the input; read from
    // "biz-1" it would be 0.
    const Json area = UNWRAP(in_tx([&](Tx& wtx) {
      return add_service_area_row(wtx, ctx_, {.business_id = business, .name = "Near", .type = "atoll"});
    }));
    EXPECT_EQ(area["sort_order"], c.next);

    seed("cloud_delivery_options", {{"id", business + "-boat"}, {"business_id", business},
                                    {"service_area_id", business + "-far"}, {"name", "Boat"},
                                    {"sort_order", c.highest}});
    DeliveryOptionInput opt{.business_id = business, .service_area_id = business + "-far", .name = "Speedboat"};
    // A free method needs no charge above zero, so the save is not refused before it reaches the
    // place.
    opt.is_free = true;
    EXPECT_EQ(
        UNWRAP(pos::test::in_tx_on(
            conn(), [&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "flat_rate"); }))["sort_order"],
        c.next);
  }
}

TEST_F(DeliveryAreas, OptionFiguresFollowTheShippingMode) {
  seed("cloud_service_areas", {{"id", "area-1"}, {"business_id", "biz-1"}, {"name", "Male"}});
  auto opt = option();
  // Rounded to two decimals, 7.456 becomes 7.46. Zero hours and a blank time both mean "not given"
  // and are stored as null.
  opt.fee = 7.456;
  opt.max_delivery_hours = 0;
  opt.estimated_time = "  ";
  const Json saved = UNWRAP(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "flat_rate"); }));
  EXPECT_EQ(saved["name"], "Express");
  EXPECT_EQ(saved["fee"], 7.46);
  EXPECT_EQ(saved["max_delivery_hours"], nullptr);
  EXPECT_EQ(saved["estimated_time"], nullptr);
  EXPECT_EQ(saved["sort_order"], 0);
  EXPECT_EQ(saved["service_area_id"], "area-1");
  // Under "flat_rate" the key is left out altogether, while under "weight" it is written even when
  // its value is null.
  EXPECT_FALSE(saved.contains("modifier_type"));

  const std::string charge = "A method that charges needs a figure above zero. Pick Free if it costs nothing.";
  const auto before = outbox_count();
  // 0.004 is above zero but rounds to 0.00, so it is refused just like zero and the negative fee.
  for (double fee : {-5.0, 0.004, 0.0}) {
    opt.fee = fee;
    EXPECT_EQ(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "flat_rate"); }).error().text,
              charge)
        << fee;
  }
  // A flat fee of 50 does not count as a charge under "weight", which prices by a different
  // figure.
  opt.fee = 50;
  EXPECT_EQ(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "weight"); }).error().text, charge);
  EXPECT_EQ(outbox_count(), before);

  // Being free wins over the fee of 50 still set in opt: both fee and fee_per_kg come back as 0.
  opt.is_free = true;
  opt.max_delivery_hours = 48;
  const Json free = UNWRAP(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "weight"); }));
  EXPECT_EQ(free["fee"], 0.0);
  EXPECT_EQ(free["fee_per_kg"], 0.0);
  EXPECT_EQ(free["modifier_type"], nullptr);
  EXPECT_TRUE(free.contains("modifier_value"));
  EXPECT_EQ(free["max_delivery_hours"], 48);
  // The second method saved in the area; the four refusals in between took no place.
  EXPECT_EQ(free["sort_order"], 1);
}

TEST_F(DeliveryAreas, ChangingAnOptionKeepsItsPlaceAndForeignRowsAreRefused) {
  seed("cloud_service_areas", {{"id", "area-1"}, {"business_id", "biz-1"}, {"name", "Male"}});
  seed("cloud_service_areas", {{"id", "area-2"}, {"business_id", "biz-1"}, {"name", "Hulhumale"}});
  seed("cloud_service_areas", {{"id", "area-x"}, {"business_id", "biz-2"}, {"name", "Theirs"}});
  seed("cloud_delivery_options", {{"id", "opt-x"}, {"business_id", "biz-2"}, {"service_area_id", "area-x"}});
  auto opt = option();
  opt.fee = 10;
  const Json saved = UNWRAP(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "flat_rate"); }));

  // With an id set, the save changes that row instead of adding one. "area-2" exists and belongs
  // to the business, so the call succeeds, yet the method stays in "area-1".
  opt.id = saved["id"].get<std::string>();
  opt.service_area_id = "area-2";
  opt.fee = 12;
  // The mode is none of the known three, and the flat fee is still what gets saved: 12.
  const Json changed = UNWRAP(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "volume_unknown_mode"); }));
  EXPECT_EQ(changed["fee"], 12.0);
  EXPECT_EQ(changed["service_area_id"], "area-1");
  EXPECT_EQ(changed["sort_order"], 0);
  EXPECT_EQ(changed["is_active"], true);
  EXPECT_EQ(labels().back(), "Delivery method changed");

  const auto before = outbox_count();
  auto foreign_area = option("area-x");
  foreign_area.fee = 1;
  EXPECT_EQ(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, foreign_area, "flat_rate"); }).error().text,
            "That area is not this business's.");
  auto missing_area = option("area-none");
  EXPECT_EQ(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, missing_area, "flat_rate"); }).error().text,
            "That area is not here.");
  opt.id = "opt-x";
  EXPECT_EQ(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "flat_rate"); }).error().text,
            "That method is not this business's.");
  opt.id = "opt-none";
  EXPECT_EQ(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "flat_rate"); }).error().text,
            "That method is not here.");
  // The id is still "opt-none", so getting the name sentence shows that the name is checked before
  // the method is looked up.
  opt.name = " ";
  EXPECT_EQ(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "flat_rate"); }).error().text,
            "Give the method a name.");
  EXPECT_EQ(in_tx([&](Tx& wtx) { return delete_delivery_option_row(wtx, ctx_, "biz-1", "opt-x"); }).error().text,
            "That method is not this business's.");
  EXPECT_EQ(in_tx([&](Tx& wtx) { return delete_service_area_row(wtx, ctx_, "biz-1", "area-x"); }).error().text,
            "That area is not this business's.");
  EXPECT_EQ(in_tx([&](Tx& wtx) { return delete_service_area_row(wtx, ctx_, "biz-1", "area-none"); }).error().text,
            "That area is not here.");
  EXPECT_EQ(outbox_count(), before);
  // The outbox count alone would not reveal a row removed without being queued, so the row itself
  // is looked up.
  EXPECT_TRUE(UNWRAP(get_row(conn(), "cloud_delivery_options", "opt-x")).has_value());
}

// The area goes first, on its version, and its options after it, hanging on it: a method added
// under it on another till first refuses the delete, and the options come back with the area.
TEST_F(DeliveryAreas, RemovingAnAreaRemovesItsOptionsWithIt) {
  seed("cloud_service_areas", {{"id", "area-1"}, {"business_id", "biz-1"}, {"name", "Male"}});
  auto opt = option();
  opt.is_free = true;
  // Three methods with the same name in one area are all accepted; names need not be unique here.
  for (int i = 0; i < 3; ++i)
    UNWRAP(in_tx([&](Tx& wtx) { return save_delivery_option_row(wtx, ctx_, opt, "flat_rate"); }));
  // Belongs to another area, so it must survive the removal as the single row counted at the end.
  seed("cloud_delivery_options", {{"id", "other-area"}, {"business_id", "biz-1"}, {"service_area_id", "area-2"}});
  const auto before = labels().size();
  UNWRAP(in_tx([&](Tx& wtx) { return delete_service_area_row(wtx, ctx_, "biz-1", "area-1"); }));
  const auto l = labels();
  // One entry for the area plus one for each of its three methods.
  ASSERT_EQ(l.size(), before + 4u);
  EXPECT_EQ(std::vector<std::string>(l.begin() + static_cast<std::ptrdiff_t>(before), l.end()),
            (std::vector<std::string>{"Delivery area removed", "Delivery method removed", "Delivery method removed",
                                      "Delivery method removed"}));
  // The inner query finds the id of the area's own DELETE entry; all three method deletes must
  // point to it through hangs_on.
  EXPECT_EQ(UNWRAP(conn().query_int(
                "SELECT count(*) FROM outbox WHERE table_name = 'cloud_delivery_options' AND op = 'DELETE' AND "
                "hangs_on = (SELECT id FROM outbox WHERE table_name = 'cloud_service_areas' AND op = 'DELETE')")),
            3);
  EXPECT_EQ(UNWRAP(count_rows(conn(), "cloud_delivery_options", "", {})), 1);
  EXPECT_FALSE(UNWRAP(get_row(conn(), "cloud_service_areas", "area-1")).has_value());
}

TEST_F(DeliveryAreas, ShippingModeIsOneOfThreeWithItsOwnLabel) {
  seed("businesses", {{"id", "biz-1"}, {"business_id", "biz-1"}, {"name", "Shop"}});
  EXPECT_EQ(in_tx([&](Tx& wtx) { return save_shipping_mode_row(wtx, ctx_, "biz-1", "Weight"); }).error().text,
            "Weight is not a way to price delivery.");
  EXPECT_EQ(in_tx([&](Tx& wtx) { return save_shipping_mode_row(wtx, ctx_, "biz-none", "weight"); }).error().text,
            "The business is not here.");
  // Seeding the business queued nothing and neither did the two refusals, so the outbox is still
  // empty.
  EXPECT_EQ(outbox_count(), 0);
  const std::pair<const char*, const char*> modes[] = {{"weight", "Delivery priced by weight"},
                                                       {"volume", "Delivery priced by volume"},
                                                       {"flat_rate", "Delivery at a fixed fee"}};
  for (const auto& [mode, label] : modes) {
    EXPECT_EQ(UNWRAP(pos::test::in_tx_on(
                  conn(), [&](Tx& wtx) { return save_shipping_mode_row(wtx, ctx_, "biz-1", mode); }))["shipping_mode"],
              mode);
    EXPECT_EQ(labels().back(), label);
  }
  // The flag is false for an empty list and true once there are rows. The text "9" is not read as
  // the number 9, and the negative -2.9 does not give a place below 0.
  EXPECT_EQ(next_sort_order({}), (std::pair<bool, std::int64_t>{false, 0}));
  EXPECT_EQ(next_sort_order({Json::parse(R"({"sort_order":"9"})"), Json::parse(R"({"sort_order":-2.9})")}),
            (std::pair<bool, std::int64_t>{true, 0}));
}

}  // namespace
}  // namespace pos
