/*
 * Checks the functions that turn the lines of an order, invoice or till sale into delivery lines,
 * working on Json values alone with no store. Order lines accept several spellings of a key and
 * write every output key, while till sale lines read fewer keys, put the unit into the name and
 * derive the price from the total. Input that is not an object gives no line, and the list
 * functions skip such entries.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_lines.hpp"

namespace pos::test {
namespace {

// Returns null after recording the failure, so the caller's comparison fails too instead of an
// empty result being dereferenced.
Json order_line(const char* text) {
  auto line = delivery_line_from_item(Json::parse(text));
  EXPECT_TRUE(line) << text;
  return line ? *line : Json(nullptr);
}

TEST(DeliveryLines, OrderLineWritesEveryKeyWithItsDefault) {
  // Json compares numbers across integer and floating-point types, so 2 and 2.0 are equal here and
  // the stored type is not tested.
  const Json line = order_line(R"({"quantity":2})");
  EXPECT_EQ(line, Json::parse(R"({"productId":null,"productName":"","quantity":2.0,"baseQuantity":null,"sku":null,
                                  "unitPrice":0.0,"total":0.0,"variant":null,"image":null,"unit":null})"));

  // No total is given, so it is worked out as quantity times unit price: 3 x 2.5 = 7.5.
  const Json full = order_line(R"({"product_id":"p1","name":"Rice","quantity":3,"base_quantity":6,"sku":"R",
                                   "unit_price":2.5,"variant":{"size":"L"},"image":"r.png","unit":"bag"})");
  EXPECT_EQ(full["productId"], "p1");
  EXPECT_EQ(full["productName"], "Rice");
  EXPECT_EQ(full["baseQuantity"], 6);
  EXPECT_EQ(full["variant"], Json::parse(R"({"size":"L"})"));
  EXPECT_EQ(full["image"], "r.png");
  EXPECT_EQ(full["unit"], "bag");
  EXPECT_EQ(full["total"], 7.5);

  EXPECT_FALSE(delivery_line_from_item(Json::array()));
  EXPECT_FALSE(delivery_line_from_item("line"));
}

TEST(DeliveryLines, FirstPresentKeyDecidesEvenWhenItsValueIsUnusable) {
  struct Case {
    const char* line;
    const char* key;
    Json want;
  };
  // A key that is present ends the search even if it is null or of the wrong type:
  // "unitPrice":"12" gives 0 and never falls back to unit_price 10, so the total is 2 x 0 = 0. A
  // total given as text is different: it is ignored and worked out again as 3 x 2.5 = 7.5.
  const Case cases[] = {
      {R"({"productId":null,"product_id":"p1"})", "productId", nullptr},
      {R"({"product_id":"p1"})", "productId", "p1"},
      {R"({"productName":5,"name":"Rice"})", "productName", 5},
      {R"({"baseQuantity":null,"base_quantity":4})", "baseQuantity", nullptr},
      {R"({"unitPrice":"12","unit_price":10,"quantity":2})", "unitPrice", 0.0},
      {R"({"unitPrice":"12","unit_price":10,"quantity":2})", "total", 0.0},
      {R"({"unit_price":null,"price":10,"quantity":2})", "unitPrice", 0.0},
      {R"({"quantity":3,"price":2.5})", "unitPrice", 2.5},
      {R"({"quantity":3,"price":2.5})", "total", 7.5},
      {R"({"quantity":3,"price":2.5,"total":7})", "total", 7.0},
      {R"({"quantity":3,"price":2.5,"total":"7"})", "total", 7.5},
      {R"({"quantity":"3","price":2.5})", "quantity", 0.0},
      {R"({"selling_unit":{"name":"Box"}})", "unit", "Box"},
      {R"({"selling_unit":"Box"})", "unit", nullptr},
      {R"({"selling_unit":{}})", "unit", nullptr},
      {R"({"unit":null,"selling_unit":{"name":"Box"}})", "unit", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order_line(c.line)[c.key], c.want) << c.line << " -> " << c.key;
  }
}

TEST(DeliveryLines, TillSaleLineNamesItsUnitAndDividesTheTotal) {
  struct Case {
    const char* line;
    const char* name;
    double unit_price;
  };
  // The unit price is total / quantity, 5 / 2 = 2.5. A quantity of zero or less gives 0 instead of
  // a division. Only a text unit is added to the name, and it is added even when the name is
  // missing, which leaves " (kg)".
  const Case cases[] = {
      {R"({"name":"Rice","unit":"kg","quantity":2,"total":5})", "Rice (kg)", 2.5},
      {R"({"name":"Rice","unit":"kg","quantity":0,"total":5})", "Rice (kg)", 0},
      {R"({"unit":"kg","quantity":2,"total":5})", " (kg)", 2.5},
      {R"({"name":"Rice","unit":{"name":"kg"},"quantity":-1,"total":5})", "Rice", 0},
      {R"({"name":7,"quantity":4,"total":"8"})", "", 0},
  };
  for (const auto& c : cases) {
    auto line = delivery_line_from_sale_item(Json::parse(c.line));
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ((*line)["productName"], c.name) << c.line;
    EXPECT_EQ((*line)["unitPrice"], c.unit_price) << c.line;
  }
  // variant and image are dropped from a sale line, and the whole-object comparison would catch
  // either of them, or any other extra key.
  auto line = delivery_line_from_sale_item(Json::parse(R"({"productId":"p1","product_id":"x","sku":"S","quantity":2,
                                                           "total":5,"variant":"v","image":"i"})"));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, Json::parse(R"({"productId":"p1","productName":"","quantity":2.0,"sku":"S","unitPrice":2.5,
                                   "total":5.0})"));
  // A sale line names its product only by productId.
  EXPECT_TRUE((*delivery_line_from_sale_item(Json::parse(R"({"product_id":"x"})")))["productId"].is_null());
  EXPECT_FALSE(delivery_line_from_sale_item(nullptr));
}

TEST(DeliveryLines, LinesOfADocumentSkipNonObjectsAndKeepOrder) {
  // The 3 in the middle is skipped without leaving a gap, so "b" moves up to index 1.
  const Json items = Json::parse(R"([{"productId":"a"}, 3, {"productId":"b"}])");
  const Json lines = delivery_lines_from_items(items);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["productId"], "a");
  EXPECT_EQ(lines[1]["productId"], "b");
  EXPECT_EQ(delivery_lines_from_sale_items(items).size(), 2u);
  // Input that is not an array gives an empty array, not null, so the result can be used as a list
  // either way.
  EXPECT_EQ(delivery_lines_from_items(Json::object()), Json::array());
}

TEST(DeliveryLines, FixedAnswers) {
  EXPECT_EQ(default_collection_method(), "cash");
  EXPECT_EQ(delivery_method_missing_error(), store_error("That method is not here."));
}

}  // namespace
}  // namespace pos::test
