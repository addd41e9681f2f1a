// The row operations and schedule lines the agreement builders share.
#include "print/agreement_rows.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print/papers/agreement_lines.hpp"

namespace pos::print::agreement_rows_tests {
namespace {

// The two functions read the same list by different rules. One prints a row for each object with a
// numeric amount, zero and negative included, and leaves the name as written; the other leaves out
// the zero and the nameless negative fee and trims " Permit ".
TEST(AgreementRows, FeeFilters) {
  const Json fees = Json::parse(
      R"([{"name":"Delivery","amount":500},{"name":"Insurance","amount":0},"text",{"name":"NoAmount"},
          {"name":"Text amount","amount":"100"},{"name":"","amount":-5},{"name":" Permit ","amount":20.5}])");
  // The minus sign goes before the currency, and text amounts such as "100" are not converted.
  EXPECT_EQ(agreement_fee_rows(fees, "MVR"), (std::vector<std::string>{"Delivery: MVR 500.00", "Insurance: MVR 0.00",
                                                                       ": -MVR 5.00", " Permit : MVR 20.50"}));
  EXPECT_EQ(fee_terms_rows(fees), (std::vector<std::pair<std::string, double>>{{"Delivery", 500.0}, {"Permit", 20.5}}));
  EXPECT_TRUE(agreement_fee_rows(Json("x"), "MVR").empty());
}

// Names and numbers are trimmed first, so a blank name drops the witness and a blank number only
// drops the brackets.
TEST(AgreementRows, WitnessLines) {
  const Json witnesses = Json::parse(
      R"([{"name":"  "},{"name":" Ali ","idNumber":"  "},{"name":"Hawwa","idNumber":" A123 "},5,{"idNumber":"X"}])");
  EXPECT_EQ(witness_lines(witnesses), (std::vector<std::string>{"Witness - Ali", "Witness - Hawwa (A123)"}));
}

TEST(AgreementRows, SoldLinesAndPrintableWarranties) {
  const Json lines = Json::parse(
      R"([{"quantity":3,"is_bundle_discount":true,"k":0},{"quantity":0,"displayQuantity":2,"k":1},
          {"quantity":"1.5","k":2},{"k":3},{"quantity":-1,"k":4},"line",{"quantity":1,"is_bundle_discount":"true","k":5}])");
  std::vector<int> kept;
  // The result holds pointers, so the parsed array has to outlive it.
  for (const Json* line : sold_item_lines(lines)) kept.push_back((*line)["k"].get<int>());
  EXPECT_EQ(kept, (std::vector<int>{1, 2, 5}));

  // Zero years, missing years and a blank item each rule a warranty out; years given as text are
  // accepted.
  const Json warranties = Json::parse(
      R"([{"item":"inverter","years":0},{"item":"panels"},{"item":"  ","years":2},{"item":"battery","years":"2.5"}])");
  const auto printable = printable_warranties(warranties);
  ASSERT_EQ(printable.size(), 1u);
  EXPECT_EQ((*printable[0])["item"], "battery");
}

TEST(AgreementRows, Joins) {
  // An absent part takes its separator with it, so no stray comma or slash is left over.
  EXPECT_EQ(join_comma("H. Sample", "Male'", "Kaafu"), "H. Sample, Male', Kaafu");
  EXPECT_EQ(join_comma(std::nullopt, std::nullopt, "Kaafu"), "Kaafu");
  EXPECT_EQ(join_comma(std::nullopt, std::nullopt, std::nullopt), "");
  EXPECT_EQ(join_slash("7771234", "a@b.mv"), "7771234 / a@b.mv");
  EXPECT_EQ(join_slash(std::nullopt, "a@b.mv"), "a@b.mv");
  EXPECT_EQ(join_slash(std::nullopt, std::nullopt), "");
  // The address is cut at line breaks, each line is trimmed and blank ones are skipped before
  // joining.
  EXPECT_EQ(address_one_line(std::string_view("  H. Sample \r\n\n Male'  \n")), "H. Sample, Male'");
  EXPECT_EQ(address_one_line(std::string_view("   ")), "");
  EXPECT_EQ(address_one_line(std::nullopt), "");
}

TEST(AgreementRows, PartySignatureTakesTheFirstOfItsIndex) {
  // Index 2 stands first to show that the index decides, not the position. Index 0 occurs twice,
  // and the earlier entry in the list wins.
  const PartySignatures signatures = {{2, SignedBy{"Second", "t2", {}, std::nullopt}},
                                      {0, SignedBy{"First", "t0", {"audit"}, std::string("png")}},
                                      {0, SignedBy{"Later", "t9", {}, std::nullopt}}};
  const auto buyer = party_signature(signatures, "Buyer", 0);
  EXPECT_EQ(buyer.role, "Buyer");
  ASSERT_TRUE(buyer.signature.has_value());
  EXPECT_EQ(buyer.signature->name, "First");
  EXPECT_EQ(buyer.signature->audit, std::vector<std::string>{"audit"});
  EXPECT_EQ(buyer.picture, std::optional<std::string>("png"));
  EXPECT_FALSE(buyer.with_stamp);
  EXPECT_FALSE(party_signature(signatures, "Guarantor", 1).signature.has_value());

  // Taking moves the first pair's signature into the block and leaves the rest of the list alone.
  PartySignatures list = signatures;
  // Works on a copy, because taking changes the list while the lookup above left it as it was.
  const auto taken = take_party_signature(list, "Buyer", 0);
  ASSERT_TRUE(taken.signature.has_value());
  EXPECT_EQ(taken.signature->name, "First");
  EXPECT_EQ(taken.picture, std::optional<std::string>("png"));
  // A moved-from optional still holds a value, so the taking code has to reset the picture for
  // this to pass.
  EXPECT_FALSE(list[1].second.signature.has_value());
  EXPECT_EQ(list[2].second.name, "Later");
  EXPECT_EQ(take_party_signature(list, "Guarantor 2", 2).signature->name, "Second");
}

TEST(AgreementLines, PlanItemsAndWarrantyTexts) {
  const auto rows = plan_item_lines(Json::parse(
      R"([{"product_name":"Panel","description":"400 W","quantity":2,"unit_price":10,"total_price":20},
          {"description":""},"skip"])"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<TableCell>{std::string("Panel - 400 W"), 2.0, 10.0, 20.0}));
  // Missing fields become quantity 1 and prices 0, and an empty description adds no dash.
  EXPECT_EQ(rows[1], (std::vector<TableCell>{std::string(""), 1.0, 0.0, 0.0}));

  // Whole years print without decimals, and exactly 1 takes the singular.
  EXPECT_EQ(warranty_rows(Json::parse(
                R"([{"item":" inverter ","years":2},{"item":"battery","years":2.5},{"item":"cable","years":1}])")),
            (std::vector<std::string>{"2 years on the inverter", "2.5 years on the battery", "1 year on the cable"}));
}

TEST(AgreementLines, SupplyScheduleItems) {
  const Json products = Json::parse(R"({"p1":"<b>Mono</b> 400&nbsp;W","p2":"From p2"})");
  const auto items = supply_agreement_lines(Json::parse(R"([
        {"productName":"<p>Panel</p>","sku":"SP-1","displayQuantity":2,"quantity":24,"unitName":"pcs","productId":"p1"},
        {"name":"","quantity":3,"description":"Own text","sellingUnit":{"name":"box"},"product_id":"p2"},
        {"quantity":1,"displayQuantity":null,"product_id":"p2","productId":null},
        {"quantity":0},{"quantity":5,"is_bundle_discount":true}])"),
                                            products);
  ASSERT_EQ(items.size(), 3u);
  // displayQuantity 2 wins over quantity 24, the markup is stripped and the non-breaking space
  // becomes a plain one.
  EXPECT_EQ(
      items[0],
      Json::parse(R"({"name":"Panel","description":"SKU SP-1","specification":"Mono 400 W","qty":2.0,"unit":"pcs"})"));
  // An empty name becomes "Item", and the line's own description wins over the product text of p2.
  EXPECT_EQ(items[1],
            Json::parse(R"({"name":"Item","description":"","specification":"Own text","qty":3.0,"unit":"box"})"));
  // A null productId counts as none: the description is found through product_id.
  EXPECT_EQ(items[2]["specification"], "From p2");
  // A null displayQuantity falls back to quantity.
  EXPECT_EQ(items[2]["qty"], 1.0);
  EXPECT_TRUE(supply_agreement_lines(Json("x"), products).empty());
}

}  // namespace
}  // namespace pos::print::agreement_rows_tests
