// What a product's label shows, read from its stored row: the variant, the selling unit, the
// code to print and the business's currency.
#include "print/label_rows.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pos::print {
namespace {

// Reads labels from a shop, a product row and an optional selling unit id with product_label_rows,
// and compares each one with the wanted LabelItem member by member. Most cases share one shirt, so
// only the unit id changes between them; the last two use small products of their own to show the
// defaults. The copies argument is 3 throughout and must come back unchanged.
TEST(ProductLabelRows, NameUnitPriceAndCode) {
  const Json shop = {{"name", "Reef Mart"}, {"currency", "USD"}};
  // Only text values of the first option make up the variant: 5 is skipped and "X" is not reached,
  // giving "Red / L". Unit u12 has a number for its name and a text for its price, so neither is
  // used.
  const Json shirt = Json::parse(R"({
    "name": "Shirt", "price": 20, "sku": "SH-1", "barcode": "4006381333931", "base_unit": "pcs",
    "variant_options": [{"attributes": [{"value": "Red"}, {"value": 5}, {"value": "L"}]}, {"attributes": [{"value": "X"}]}],
    "selling_units": [{"id": "u6", "name": "Pack of 6", "price": 110, "sku": "SH-6"},
                      {"id": "u12", "name": 12, "price": "200"}]
  })");
  struct Case {
    const char* name;
    Json business;
    Json product;
    std::optional<std::string> unit;
    LabelItem want;
    bool code128 = false;  // the code prints in Code 128 whatever its digits
  };
  // LabelItem is filled by position, so the order here must follow its members, not the lambda's
  // parameters.
  auto item = [](std::string name, std::optional<double> price, std::string currency, std::optional<std::string> unit,
                 std::optional<std::string> sku, std::optional<std::string> code, std::optional<std::string> business) {
    return LabelItem{price,          std::move(name), std::move(currency), std::move(unit),
                     std::move(sku), std::move(code), std::move(business), 3};
  };
  // An unknown unit id falls back to the product itself. The base unit "pcs" prints nothing, while
  // "kg" prints "per kg". Without a barcode the SKU becomes the code.
  const std::vector<Case> cases = {
      {"base unit", shop, shirt, std::nullopt,
       item("Shirt \u2014 Red / L", 20, "USD", std::nullopt, "SH-1", "4006381333931", "Reef Mart")},
      // A unit's label carries the unit's own code, never the single shirt's barcode or SKU.
      {"a unit of its own", shop, shirt, "u6",
       item("Shirt \u2014 Red / L", 110, "USD", "Pack of 6", "SH-6", "SH-6", "Reef Mart"), true},
      {"a unit without name, sku or numeric price", shop, shirt, "u12",
       item("Shirt \u2014 Red / L", std::nullopt, "USD", std::nullopt, std::nullopt, std::nullopt, "Reef Mart"), true},
      {"a unit the product does not have", shop, shirt, "u99",
       item("Shirt \u2014 Red / L", 20, "USD", std::nullopt, "SH-1", "4006381333931", "Reef Mart")},
      {"the name holds the variant already",
       Json::object(),
       {{"name", "Shirt Red / L"}, {"variant_options", shirt["variant_options"]}, {"sku", "S"}, {"base_unit", "kg"}},
       std::nullopt,
       item("Shirt Red / L", std::nullopt, "MVR", "per kg", "S", "S", std::nullopt)},
      {"nothing but a barcode",
       {{"currency", ""}},
       {{"barcode", "123"}},
       std::nullopt,
       item("", std::nullopt, "MVR", std::nullopt, std::nullopt, "123", std::nullopt)},
  };
  for (const auto& c : cases) {
    const LabelItem got = product_label_rows(c.business, c.product, c.unit, 3);
    EXPECT_EQ(got.name, c.want.name) << c.name;
    EXPECT_EQ(got.price, c.want.price) << c.name;
    EXPECT_EQ(got.currency, c.want.currency) << c.name;
    EXPECT_EQ(got.unit, c.want.unit) << c.name;
    EXPECT_EQ(got.sku, c.want.sku) << c.name;
    EXPECT_EQ(got.barcode, c.want.barcode) << c.name;
    EXPECT_EQ(got.business_name, c.want.business_name) << c.name;
    EXPECT_EQ(got.copies, 3u) << c.name;
    // Compared with the case's own flag, since item leaves the one in want unset.
    EXPECT_EQ(got.code128, c.code128) << c.name;
  }
}

}  // namespace
}  // namespace pos::print
