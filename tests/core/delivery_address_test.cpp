/*
 * Turns delivery addresses of many JSON shapes into one form, labels vessels and takes delivery
 * items from an order, all on plain values without a store. The label rule shows up again in the
 * composed text of a boat address.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_address.hpp"

namespace pos {
namespace {

// Both texts go through Json::parse, so a plain text needs quotes of its own inside the raw
// string, and "null" means a JSON null.
struct AddressCase {
  const char* what;
  const char* given;   // JSON text
  const char* wanted;  // JSON text
};

// Composing trims the parts but leaves them as given: " Majeedhee Magu " keeps its spaces under
// road and loses them in formatted. The mode is trimmed too, yet its case counts, so " boat " is a
// boat and "Boat" is not.
TEST(DeliveryAddress, NormalisesEveryShapeItIsGiven) {
  const AddressCase cases[] = {
      {"blank text", R"("   ")", "null"},
      {"number", "5", "null"},
      {"array", R"(["Male"])", "null"},
      {"null", "null", "null"},
      {"text line is trimmed", R"("  H. Rose, Male ")", R"({"formatted":"H. Rose, Male"})"},
      {"empty object stays empty", "{}", "{}"},
      {"blank contactPerson loses to recipientName", R"({"contactPerson":"  ","recipientName":" Ali "})",
       R"({"contactPerson":"Ali","recipientName":"Ali"})"},
      {"contactPerson wins over recipientName", R"({"contactPerson":"Ali","recipientName":"Bob"})",
       R"({"contactPerson":"Ali","recipientName":"Ali"})"},
      {"phone alone fills contactNo", R"({"phone":" 7771234 "})", R"({"contactNo":"7771234","phone":"7771234"})"},
      {"blank formatted is composed from land parts", R"({"formatted":"  ","road":" Majeedhee Magu ","island":"Male"})",
       R"({"formatted":"Majeedhee Magu, Male","island":"Male","road":" Majeedhee Magu "})"},
      {"given formatted is kept untrimmed and parts unread", R"({"formatted":" As typed ","road":"R"})",
       R"({"formatted":" As typed ","road":"R"})"},
      {"house name only when no plot number", R"({"house":"Rose","housePlotNo":" ","atoll":"K"})",
       R"({"atoll":"K","formatted":"Rose, K","house":"Rose","housePlotNo":" "})"},
      {"boat with a capital B is a land address", R"({"deliveryMode":"Boat","vesselName":"Sea","island":"Maafushi"})",
       R"({"deliveryMode":"Boat","formatted":"Maafushi","island":"Maafushi","vesselName":"Sea"})"},
      {"boat mode ignores land parts", R"({"deliveryMode":" boat ","vesselName":"Sea Breeze","road":"R","destinationIsland":"Thulusdhoo"})",
       R"({"deliveryMode":" boat ","destinationIsland":"Thulusdhoo","formatted":"Boat Sea Breeze, Thulusdhoo","road":"R","vesselName":"Sea Breeze"})"},
      {"other keys stay", R"({"lat":4.17,"island":"Hulhumale"})", R"({"formatted":"Hulhumale","island":"Hulhumale","lat":4.17})"},
  };
  for (const auto& c : cases) {
    // Parsed values are compared, so the order of keys does not matter, but a key too many or too
    // few fails.
    EXPECT_EQ(normalize_delivery_address(Json::parse(c.given)), Json::parse(c.wanted)) << c.what;
  }
}

// The name must hold a boat word as a whole word, case aside: "Sea-Ferry 2" and "launch.1" do, as
// the hyphen and the dot end a word, while "Boaty" and "Seaboat" get the prefix. An empty name
// leaves "Boat " with its space.
TEST(DeliveryAddress, VesselLabelNamesABoatOnlyWhenTheNameDoesNot) {
  const std::pair<const char*, const char*> cases[] = {
      {" Sea Breeze ", "Boat Sea Breeze"}, {"Sea-Ferry 2", "Sea-Ferry 2"},   {"SPEEDBOAT Alpha", "SPEEDBOAT Alpha"},
      {"Dhoni", "Dhoni"},                  {"Boaty", "Boat Boaty"},          {"launch.1", "launch.1"},
      {"Seaboat", "Boat Seaboat"},         {"", "Boat "},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(vessel_label(name), label) << name;
}

TEST(DeliveryAddress, OrderItemsComeFromObjectLinesOnly) {
  const Json order = Json::parse(
      R"({"items":["text",3,{"product_id":"p1","name":"Water","quantity":3,"unit_price":2.5,"total":"x"}]})");
  // The text and the bare 3 among the items are skipped, leaving one item.
  const Json items = order_delivery_items(order);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["productId"], "p1");
  EXPECT_EQ(items[0]["productName"], "Water");
  // The line's total is the text "x" and no number, so it is worked out as 3 × 2.5 = 7.5.
  EXPECT_EQ(items[0]["total"], 7.5);
  // Items that are an object, or that are absent, give an empty array and not null.
  EXPECT_EQ(order_delivery_items(Json::parse(R"({"items":{"a":1}})")), Json::array());
  EXPECT_EQ(order_delivery_items(Json::object()), Json::array());
}

}  // namespace
}  // namespace pos
