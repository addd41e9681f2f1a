/*
 * Feeds JSON elements to normalise_selling_unit and checks that a usable one comes back in a
 * single stored shape and an unusable one as nothing. The name, size and price decide whether a
 * unit survives, while an unusable id, sku or isDefault is replaced by a default and costs the
 * unit nothing. The last test runs selling_units_of over whole lists and expects the same rule for
 * each element. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "core/store/selling_units.hpp"

namespace pos::test {
namespace {

bool is_uuid_v4(const Json& id) {
  if (!id.is_string()) return false;
  const auto& s = id.get_ref<const std::string&>();
  // A made-up id differs on each run, so its form is matched instead of its value: dashes at 8,
  // 13, 18 and 23, and the version digit 4 at 14.
  return s.size() == 36 && s[8] == '-' && s[13] == '-' && s[14] == '4' && s[18] == '-' && s[23] == '-';
}

TEST(CatalogSellingUnits, KeepsUsableUnitsInTheirStoredForm) {
  auto unit = normalise_selling_unit(Json::parse(
      R"({"id":"u1","name":"  Box  ","quantity":12,"price":50,"sku":"BX","isDefault":true,"colour":"red"})"));
  ASSERT_TRUE(unit);
  // Comparing whole objects also proves what is gone: colour is dropped, and quantity 12 survives
  // only as baseQty 12.
  EXPECT_EQ(*unit, Json::parse(R"({"id":"u1","name":"Box","baseQty":12,"price":50,"sku":"BX","isDefault":true})"));

  // Missing id, empty id, empty sku and a text isDefault all take their defaults.
  for (const char* text : {R"({"name":"Box","baseQty":6,"price":0,"sku":"","isDefault":"true"})",
                           R"({"id":"","name":"Box","baseQty":6,"price":0,"sku":5,"isDefault":null})"}) {
    SCOPED_TRACE(text);
    auto u = normalise_selling_unit(Json::parse(text));
    ASSERT_TRUE(u);
    EXPECT_TRUE(is_uuid_v4((*u)["id"]));
    EXPECT_EQ((*u)["name"], "Box");
    EXPECT_EQ((*u)["baseQty"], 6);
    EXPECT_EQ((*u)["price"], 0);
    EXPECT_TRUE((*u)["sku"].is_null());
    EXPECT_EQ((*u)["isDefault"], false);
    EXPECT_EQ(u->size(), 6u);
  }
}

TEST(CatalogSellingUnits, NegativeZeroPriceIsKeptAsWritten) {
  Json element = {{"name", "Box"}, {"baseQty", 1}, {"price", -0.0}};
  auto u = normalise_selling_unit(element);
  ASSERT_TRUE(u);
  // -0.0 equals 0, so an equality check would pass even if the sign were lost; the sign bit tells
  // them apart.
  EXPECT_TRUE(std::signbit((*u)["price"].get<double>()));
}

TEST(CatalogSellingUnits, RejectsUnitsWithoutNameSizeOrPrice) {
  // JSON text cannot write infinity, so these elements are built in memory, not parsed.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    Json element;
  };
  const Case cases[] = {
      {"not an object", Json::array({1, 2})},
      {"no name", {{"baseQty", 1}, {"price", 1}}},
      {"name only spaces", {{"name", " \t "}, {"baseQty", 1}, {"price", 1}}},
      {"name not text", {{"name", 3}, {"baseQty", 1}, {"price", 1}}},
      {"no size at all", {{"name", "Box"}, {"price", 1}}},
      {"baseQty 0 is not replaced by quantity", {{"name", "Box"}, {"baseQty", 0}, {"quantity", 6}, {"price", 1}}},
      {"baseQty null is not replaced by quantity", {{"name", "Box"}, {"baseQty", nullptr}, {"quantity", 6}, {"price", 1}}},
      {"negative size", {{"name", "Box"}, {"quantity", -2}, {"price", 1}}},
      {"size as text", {{"name", "Box"}, {"baseQty", "3"}, {"price", 1}}},
      {"infinite size", {{"name", "Box"}, {"baseQty", inf}, {"price", 1}}},
      {"no price", {{"name", "Box"}, {"baseQty", 1}}},
      {"negative price", {{"name", "Box"}, {"baseQty", 1}, {"price", -1}}},
      {"price as text", {{"name", "Box"}, {"baseQty", 1}, {"price", "5"}}},
      {"infinite price", {{"name", "Box"}, {"baseQty", 1}, {"price", inf}}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(normalise_selling_unit(c.element)) << c.why;
  }
  // Without baseQty, quantity gives the size.
  auto old = normalise_selling_unit({{"name", "Box"}, {"quantity", 6}, {"price", 1}});
  ASSERT_TRUE(old);
  EXPECT_EQ((*old)["baseQty"], 6);
  EXPECT_FALSE(old->contains("quantity"));
}

TEST(CatalogSellingUnits, SellingUnitsOfKeepsTheUsableOnesInOrder) {
  Json units = Json::parse(R"([
    {"id":"a","name":"Piece","baseQty":1,"price":5},
    {"id":"b","name":"","baseQty":1,"price":5},
    "loose",
    {"id":"c","name":"Carton","quantity":24,"price":100}
  ])");
  // "b" falls out for its empty name and "loose" for not being an object; neither ends the list,
  // so "c" lands at index 1.
  Json kept = selling_units_of(units);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["id"], "a");
  EXPECT_EQ(kept[1]["id"], "c");
  EXPECT_EQ(kept[1]["baseQty"], 24);

  for (const Json& not_a_list : {Json(nullptr), Json::object(), Json(3), Json("units")}) {
    EXPECT_EQ(selling_units_of(not_a_list), Json::array()) << not_a_list.dump();
  }
}

}  // namespace
}  // namespace pos::test
