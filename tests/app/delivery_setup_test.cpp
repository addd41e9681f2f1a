// Setting up delivery through the dispatch: the shipping mode deciding which figure a charging
// method needs, figures to cents, areas unique by kind among the active ones, removals queued in
// one group, the open business's rows only, and the setup gate before anything is read.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Every test starts as owner with b1 as the business the commands act for. One area belongs to b1
// and one, "far", to b2, so a refusal over ownership can be told apart from a refusal over a
// missing row.
class DeliverySetup : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Shop"}});
    put_row("cloud_service_areas", {{"id", "male"}, {"business_id", "b1"}, {"name", "Male"}, {"type", "city_island"}});
    put_row("cloud_service_areas", {{"id", "far"}, {"business_id", "b2"}, {"name", "Far"}});
  }
  // Counts the whole queue, so tests take the figure before a call and compare after it. Rows laid
  // down with put_row do not show up here: the last test seeds several and still expects 0.
  std::int64_t outbox() { return store_count("SELECT count(*) FROM outbox"); }
  void mode(const char* m) { put_row("businesses", {{"id", "b1"}, {"name", "Shop"}, {"shipping_mode", m}}); }
  // Keys in `extra` replace the defaults of the same name, so a case can swap the area or blank
  // the name. Without an "isFree" of its own a case is a charging method.
  static Json method(Json extra) {
    Json in = {{"serviceAreaId", "male"}, {"name", "Scooter"}, {"isFree", false}};
    in.update(extra);
    return Json{{"input", in}};
  }
  static Json area(Json fields) { return Json{{"input", std::move(fields)}}; }
};

// Weight needs feePerKg, volume needs feePerCbm, and flat_rate or no mode needs fee. A figure the
// mode does not use cannot stand in: under weight, a fee of 10 with feePerKg 0 is refused.
TEST_F(DeliverySetup, TheModeDecidesWhichFigureACharge) {
  const std::string needs_figure = "A method that charges needs a figure above zero. Pick Free if it costs nothing.";
  // The figure is judged after rounding to cents: 0.004 per kg becomes 0.00 and is refused, while
  // 0.125 becomes 0.13. A negative figure the mode does not need is stored as 0, as with feePerCbm
  // -4. Refused cases leave the three expected figures null, and the loop never reads them.
  const struct {
    const char* mode;  // null: the business has none
    Json fields;
    std::string refusal;  // empty: stored
    Json fee, per_kg, per_cbm;
  } cases[] = {
      {"weight", {{"fee", 10}, {"feePerKg", 0}}, needs_figure, {}, {}, {}},
      {"weight", {{"fee", 10}, {"feePerKg", 0.004}}, needs_figure, {}, {}, {}},
      {"weight", {{"fee", 10}, {"feePerKg", 0.125}}, "", 10.0, 0.13, 0.0},
      {"volume", {{"fee", 10}, {"feePerKg", 3}}, needs_figure, {}, {}, {}},
      {nullptr, {{"feePerKg", 1.005}, {"feePerCbm", 2.675}}, needs_figure, {}, {}, {}},
      {nullptr, {{"fee", 25.555}, {"feePerKg", 1.125}, {"feePerCbm", -4}}, "", 25.56, 1.13, 0.0},
      {"flat_rate", {{"fee", -5}}, needs_figure, {}, {}, {}},
      {"weight", {{"isFree", true}, {"fee", 5}, {"feePerKg", 3}}, "", 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode ? c.mode : "no mode") + " " + c.fields.dump());
    if (c.mode) {
      mode(c.mode);
    } else {
      // Relies on put_row replacing the whole row. The case before this one left the mode at
      // volume, and were that kept, feePerCbm 2.675 would be accepted instead of refused.
      put_row("businesses", {{"id", "b1"}, {"name", "Shop"}});
    }
    const auto before = outbox();
    auto r = call("save_delivery_option", method(c.fields));
    if (!c.refusal.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.refusal);
      EXPECT_EQ(outbox(), before);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    const Json stored = Json::parse(*r);
    // JSON numbers compare by value, so 10.0 here matches a stored 10 as well.
    EXPECT_EQ(stored["fee"], c.fee);
    EXPECT_EQ(stored["fee_per_kg"], c.per_kg);
    EXPECT_EQ(stored["fee_per_cbm"], c.per_cbm);
    const bool free = c.fields.value("isFree", false);
    // `stored` is const, and reading a missing key of a const Json is undefined, so contains() has
    // to come first. A free method must carry the key with null; a charging one may lack the key
    // or hold a value, but not null.
    EXPECT_EQ(stored.contains("modifier_type") && stored["modifier_type"].is_null(), free);
    EXPECT_EQ(stored.contains("modifier_value") && stored["modifier_value"].is_null(), free);
    // The method, after a change naming its area (so a delete of the area on another till is refused).
    EXPECT_EQ(outbox(), before + 2);
  }
}

TEST_F(DeliverySetup, MethodFieldsPlacesAndOwners) {
  const struct {
    Json hours;
    Json stored;  // null: refused by the reader
  } hours[] = {{0, nullptr}, {-5, nullptr}, {48, 48}};
  for (const auto& h : hours) {
    // Hours of 0 or below do not stop the save: the method is stored and its hours are null.
    Json m = ok_json("save_delivery_option", method({{"fee", 5}, {"maxDeliveryHours", h.hours}}));
    EXPECT_EQ(m["max_delivery_hours"], h.stored) << h.hours;
  }
  // A fraction fails while the arguments are read, so the message names the argument and its type
  // and not a rule of delivery.
  EXPECT_EQ(error_of("save_delivery_option", method({{"fee", 5}, {"maxDeliveryHours", 1.5}})),
            "invalid args `input` for command `save_delivery_option`: invalid type: floating point `1.5`, expected i64");
  EXPECT_TRUE(ok_json("save_delivery_option", method({{"fee", 5}, {"estimatedTime", "   "}}))["estimated_time"].is_null());
  EXPECT_EQ(ok_json("save_delivery_option", method({{"fee", 5}, {"estimatedTime", " 2 hours "}}))["estimated_time"],
            "2 hours");

  // Places: the first method of an area is 0, then one past the highest.
  put_row("cloud_service_areas", {{"id", "hulhu"}, {"business_id", "b1"}, {"name", "Hulhumale"}});
  // A fresh area is needed here, since the saves above have already given "male" several methods.
  EXPECT_EQ(ok_json("save_delivery_option", method({{"serviceAreaId", "hulhu"}, {"fee", 5}}))["sort_order"], 0);
  put_row("cloud_service_areas", {{"id", "villi"}, {"business_id", "b1"}, {"name", "Villimale"}});
  // The gaps matter: counting three rows would give 3, while one past the highest, 7, gives 8.
  for (int place : {0, 3, 7}) {
    put_row("cloud_delivery_options", {{"id", "v" + std::to_string(place)}, {"business_id", "b1"},
                                       {"service_area_id", "villi"}, {"sort_order", place}});
  }
  // An empty id means a new method, unlike an unknown id, which is refused further down.
  Json eighth = ok_json("save_delivery_option", method({{"serviceAreaId", "villi"}, {"fee", 5}, {"id", ""}}));
  EXPECT_EQ(eighth["sort_order"], 8);
  EXPECT_EQ(eighth["business_id"], "b1");
  EXPECT_EQ(eighth["is_active"], true);

  // A change keeps what it does not name; another business's rows are not this business's.
  put_row("cloud_delivery_options", {{"id", "mine"}, {"business_id", "b1"}, {"service_area_id", "male"},
                                     {"sort_order", 4}, {"modifier_type", "percent"}, {"modifier_value", 10}});
  put_row("cloud_delivery_options", {{"id", "theirs"}, {"business_id", "b2"}, {"service_area_id", "far"}});
  // The businessId sent by the page has no say: the row stays with b1. The modifier survives
  // because this change still charges; a free method would have its modifier nulled.
  Json changed = ok_json("save_delivery_option", method({{"id", "mine"}, {"fee", 7}, {"businessId", "b2"}}));
  EXPECT_EQ(changed["sort_order"], 4);
  EXPECT_EQ(changed["modifier_type"], "percent");
  EXPECT_EQ(changed["business_id"], "b1");
  // Narrowed to the row of the method, because a save also queues a change for its area.
  EXPECT_EQ(store_count("SELECT count(*) FROM outbox WHERE row_id = 'mine' AND op = 'UPDATE' AND label = "
                  "'Delivery method changed'"),
            1);
  const auto before = outbox();
  // "theirs" is sent with b1's own area, so the area passes and the method's owner is what refuses
  // it. Two lines on, the same id with area "far" gets the area's message, which shows the area is
  // judged first.
  EXPECT_EQ(error_of("save_delivery_option", method({{"id", "theirs"}, {"fee", 7}})), "That method is not this business's.");
  EXPECT_EQ(error_of("save_delivery_option", method({{"id", "gone"}, {"fee", 7}})), "That method is not here.");
  EXPECT_EQ(error_of("save_delivery_option", method({{"id", "theirs"}, {"serviceAreaId", "far"}, {"fee", 7}})),
            "That area is not this business's.");
  EXPECT_EQ(error_of("save_delivery_option", method({{"name", "  "}, {"fee", 7}})), "Give the method a name.");
  EXPECT_EQ(outbox(), before);
}

TEST_F(DeliverySetup, AreasAreUniqueByKindAmongTheActiveOnes) {
  put_row("cloud_service_areas",
          {{"id", "old"}, {"business_id", "b1"}, {"name", "Addu"}, {"type", "atoll"}, {"is_active", false}});
  // The cases run in order on one store, so an area added by one is there for the next. Names are
  // compared trimmed and without regard to case, but kinds exactly: "Atoll" is refused. "MALE"
  // names no kind, falls to city_island and so meets the seeded Male. Addu may be added again
  // because the row it repeats is inactive.
  const struct {
    Json fields;
    std::string refusal;  // empty: added
  } cases[] = {
      {{{"name", "  male "}, {"type", "city_island"}}, "male is already an area you deliver to."},
      {{{"name", "MALE"}}, "MALE is already an area you deliver to."},
      {{{"name", "Male"}, {"type", "atoll"}}, ""},
      {{{"name", "Addu"}, {"type", "atoll"}}, ""},
      {{{"name", "Fuvahmulah"}, {"type", "Atoll"}}, "Atoll is not a kind of delivery area."},
      {{{"name", "   "}}, "The area needs a name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.dump());
    const auto before = outbox();
    auto r = call("add_service_area", area(c.fields));
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(outbox(), before + 1);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.refusal);
      EXPECT_EQ(outbox(), before);
    }
  }
  Json made = ok_json("add_service_area",
                      area({{"name", " Hulhumale "}, {"businessId", "b2"}, {"atoll", "   "}, {"district", " Phase 2 "}}));
  EXPECT_EQ(made["business_id"], "b1");
  EXPECT_EQ(made["name"], "Hulhumale");
  EXPECT_EQ(made["type"], "city_island");
  EXPECT_TRUE(made["atoll"].is_null());
  EXPECT_EQ(made["district"], "Phase 2");
  EXPECT_EQ(made["delivery_fee"], 0);
  EXPECT_EQ(made["is_active"], true);
  // By now b1 has four areas, the two seeded without a sort_order and the two added above, so the
  // place is not simply their number.
  EXPECT_EQ(made["sort_order"], 3);  // after the rows of the business, inactive ones too
}

TEST_F(DeliverySetup, RemovalsAndTheShippingMode) {
  for (const char* id : {"m1", "m2", "m3"}) {
    put_row("cloud_delivery_options", {{"id", id}, {"business_id", "b1"}, {"service_area_id", "male"}});
  }
  EXPECT_EQ(ok_json("delete_service_area", {{"id", "male"}}), Json(nullptr));
  {
    // The block lets go of the lock and the statement before the calls below go to the store
    // again.
    auto guard = lock_db(*app_->store);
    // Ordered by id, the rows come back as they were queued, which is what the comparison of
    // `seen` depends on.
    auto st = guard->prepare("SELECT op, row_id, label, group_id FROM outbox ORDER BY id");
    ASSERT_TRUE(st.has_value());
    std::vector<std::string> seen;
    std::set<std::string> groups;
    while (*st->step()) {
      seen.push_back(*st->text(0) + " " + *st->text(1) + " " + *st->text(2));
      groups.insert(*st->text(3));
    }
    // The area first, on its version; its methods after it, hanging on it.
    EXPECT_EQ(seen, (std::vector<std::string>{"DELETE male Delivery area removed", "DELETE m1 Delivery method removed",
                                              "DELETE m2 Delivery method removed", "DELETE m3 Delivery method removed"}));
    // The set folds equal ids into one, so a size of 1 means all four removals share a group.
    EXPECT_EQ(groups.size(), 1u);
  }
  EXPECT_EQ(store_count("SELECT count(*) FROM cloud_delivery_options"), 0);
  EXPECT_EQ(sync_->full_rounds, 1);

  const auto before = outbox();
  EXPECT_EQ(error_of("delete_service_area", {{"id", "far"}}), "That area is not this business's.");
  // The area and m1 went in the first removal, so asking again is refused as missing and queues
  // nothing.
  EXPECT_EQ(error_of("delete_service_area", {{"id", "male"}}), "That area is not here.");
  EXPECT_EQ(error_of("delete_delivery_option", {{"id", "m1"}}), "That method is not here.");
  EXPECT_EQ(error_of("save_shipping_mode", {{"mode", "Weight"}}), "Weight is not a way to price delivery.");
  EXPECT_EQ(outbox(), before);

  // The answer is the whole business row, and its name shows that saving the mode leaves other
  // columns alone.
  Json shop = ok_json("save_shipping_mode", {{"mode", "volume"}});
  EXPECT_EQ(shop["shipping_mode"], "volume");
  EXPECT_EQ(shop["name"], "Shop");
  EXPECT_EQ(store_count("SELECT count(*) FROM outbox WHERE op = 'UPDATE' AND row_id = 'b1' AND label = "
                  "'Delivery priced by volume'"),
            1);
}

TEST_F(DeliverySetup, ARoleWithoutTheTillsSetupChangesNothing) {
  member("b1", user_, "cashier");
  permission_row("no-setup", "b1", "cashier", "settings", false);
  put_row("cloud_delivery_options", {{"id", "m1"}, {"business_id", "b1"}, {"service_area_id", "male"}});
  const std::string refusal =
      "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
      "(Settings \u2192 Team).";
  // The arguments are picked to expose a late gate. A bad mode, a blank name and a fee of -1 would
  // each bring their own message if judged first, and the two removals name rows that exist and
  // would succeed. One shared refusal for all five means the gate ran before them.
  const std::pair<const char*, Json> calls[] = {
      {"save_shipping_mode", {{"mode", "Weight"}}},
      {"add_service_area", area({{"name", " "}})},
      {"delete_service_area", {{"id", "male"}}},
      {"save_delivery_option", method({{"fee", -1}})},
      {"delete_delivery_option", {{"id", "m1"}}},
  };
  for (const auto& [command, args] : calls) EXPECT_EQ(error_of(command, args), refusal) << command;
  EXPECT_EQ(outbox(), 0);
  EXPECT_EQ(sync_->full_rounds, 0);
}

}  // namespace
}  // namespace pos::test
