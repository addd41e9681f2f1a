// A coupon brought into the row that is stored, and a pipeline stage's chance of winning.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/docprint/input_checks.hpp"

namespace pos::test {
namespace {

// Checks the row that coupon_summary builds from the fields and the business currency. The code is
// trimmed and put in capitals, and currency and applies_to_ids are present in the row even when
// the input had neither.
TEST(CouponSummary, TheStoredRowOfEachCoupon) {
  // Input and expected row are kept as JSON text and parsed in the loop, so a case reads like the
  // stored row.
  struct Case {
    const char* fields;
    const char* currency;
    const char* want;
  };
  // The currency comes from the first rule that fits: a given text that is not blank is trimmed
  // and put in capitals, a fixed discount takes the caller's currency, and otherwise it is null.
  // So " usd " on a percentage gives USD, three blanks on a fixed discount give MVR, and a
  // percentage without a currency gives null. The target ids stay when applies_to is products or
  // categories; with all, or with no applies_to, the list becomes empty.
  const std::vector<Case> cases = {
      {R"({"code":"  summer10 ","discount_type":"percentage","discount_value":10})", "MVR",
       R"({"code":"SUMMER10","discount_type":"percentage","discount_value":10,"currency":null,"applies_to_ids":[]})"},
      {R"({"code":"off5","discount_type":"fixed","discount_value":5})", "MVR",
       R"({"code":"OFF5","discount_type":"fixed","discount_value":5,"currency":"MVR","applies_to_ids":[]})"},
      // The caller's currency as given, even when empty.
      {R"({"code":"off5","discount_type":"fixed","discount_value":5,"currency":"   "})", "",
       R"({"code":"OFF5","discount_type":"fixed","discount_value":5,"currency":"","applies_to_ids":[]})"},
      {R"({"code":"off5","discount_type":"fixed","discount_value":5,"currency":"   "})", "MVR",
       R"({"code":"OFF5","discount_type":"fixed","discount_value":5,"currency":"MVR","applies_to_ids":[]})"},
      {R"({"code":"x","discount_type":"percentage","discount_value":5,"currency":" usd "})", "MVR",
       R"({"code":"X","discount_type":"percentage","discount_value":5,"currency":"USD","applies_to_ids":[]})"},
      {R"({"code":"x","discount_type":"fixed","discount_value":5,"currency":"eur"})", "MVR",
       R"({"code":"X","discount_type":"fixed","discount_value":5,"currency":"EUR","applies_to_ids":[]})"},
      // The type as the checks read it, trimmed: a fixed 150 in the business currency.
      {R"({"code":"off","discount_type":" fixed ","discount_value":150})", "MVR",
       R"({"code":"OFF","discount_type":"fixed","discount_value":150,"currency":"MVR","applies_to_ids":[]})"},
      // A currency that is no text is not a given currency.
      {R"({"code":"x","discount_type":"percentage","discount_value":5,"currency":7})", "MVR",
       R"({"code":"X","discount_type":"percentage","discount_value":5,"currency":null,"applies_to_ids":[]})"},
      {R"({"code":"x","discount_value":0,"free_shipping":true})", "MVR",
       R"({"code":"X","discount_value":0,"free_shipping":true,"currency":null,"applies_to_ids":[]})"},
      // Leftover targets of a coupon for everything are dropped; chosen ones stay.
      {R"({"code":"x","discount_type":"percentage","discount_value":5,"applies_to":"all","applies_to_ids":["p1"]})",
       "MVR",
       R"({"code":"X","discount_type":"percentage","discount_value":5,"applies_to":"all","applies_to_ids":[],"currency":null})"},
      {R"({"code":"x","discount_type":"percentage","discount_value":5,"applies_to_ids":["p1"]})", "MVR",
       R"({"code":"X","discount_type":"percentage","discount_value":5,"applies_to_ids":[],"currency":null})"},
      {R"({"code":"x","discount_type":"percentage","discount_value":5,"applies_to":"products","applies_to_ids":["p1","p2"]})",
       "MVR",
       R"({"code":"X","discount_type":"percentage","discount_value":5,"applies_to":"products","applies_to_ids":["p1","p2"],"currency":null})"},
      {R"({"code":"x","discount_type":"percentage","discount_value":5,"applies_to":"categories","applies_to_ids":["c1"]})",
       "MVR",
       R"({"code":"X","discount_type":"percentage","discount_value":5,"applies_to":"categories","applies_to_ids":["c1"],"currency":null})"},
      // Only the coupon's own keys are stored; all twenty pass unchanged.
      {R"({"code":"x","discount_type":"percentage","discount_value":5,"business_id":"other","id":"c9","times_used":99,"secret":"s"})",
       "MVR", R"({"code":"X","discount_type":"percentage","discount_value":5,"currency":null,"applies_to_ids":[]})"},
      {R"({"code":"x","name":"N","description":"D","discount_type":"percentage","discount_value":5,"free_shipping":false,
           "min_purchase":10,"max_discount":20,"usage_limit":3,"usage_limit_per_customer":1,"applies_to":"products",
           "applies_to_ids":["p"],"excluded_product_ids":["q"],"channels":["pos"],"valid_from":"2025-01-01T00:00:00Z",
           "valid_until":"2025-02-01T00:00:00Z","is_active":true,"stackable":false,"first_order_only":true})",
       "MVR",
       R"({"code":"X","name":"N","description":"D","discount_type":"percentage","discount_value":5,"free_shipping":false,
           "currency":null,"min_purchase":10,"max_discount":20,"usage_limit":3,"usage_limit_per_customer":1,
           "applies_to":"products","applies_to_ids":["p"],"excluded_product_ids":["q"],"channels":["pos"],
           "valid_from":"2025-01-01T00:00:00Z","valid_until":"2025-02-01T00:00:00Z","is_active":true,"stackable":false,
           "first_order_only":true})"},
  };
  for (const auto& c : cases) {
    const auto row = coupon_summary(Json::parse(c.fields), c.currency);
    // Stops the test before the missing row would be read, and prints the refusal with the input
    // that caused it.
    ASSERT_TRUE(row.has_value()) << c.fields << ": " << row.error();
    EXPECT_EQ(*row, Json::parse(c.want)) << c.fields;
  }
}

// A broken rule comes back as the error of the result, worded for the user, and no row is built.
TEST(CouponSummary, ARuleBrokenIsTheAnswer) {
  struct Case {
    const char* fields;
    const char* refusal;
  };
  // A fixed discount of 0 is refused here, while the table above accepts a value of 0 together
  // with free delivery. The last case names products but gives an empty list, which counts as
  // nothing picked.
  const std::vector<Case> cases = {
      {R"({"code":"x","discount_type":"bogus","discount_value":5})", "A coupon takes off a percentage or a fixed amount."},
      {R"({"code":"x","discount_type":"fixed","discount_value":0})",
       "Give the discount a value above 0, or make it free delivery."},
      {R"({"discount_type":"fixed","discount_value":3})", "Give the coupon a code."},
      {R"({"code":"x","discount_type":"percentage","discount_value":5,"applies_to":"products","applies_to_ids":[]})",
       "Pick the products it is for."},
  };
  for (const auto& c : cases) {
    // The currency is the same for the four cases, as none of the refusals concerns it.
    const auto row = coupon_summary(Json::parse(c.fields), "MVR");
    ASSERT_FALSE(row.has_value()) << c.fields;
    // The whole sentence is compared, so changing the wording in the checks means changing it here
    // too.
    EXPECT_EQ(row.error(), c.refusal);
  }
}

// The check accepts whole numbers from 0 to 100, both ends included, and also no number at all.
TEST(StageProbability, BetweenNoneAndCertain) {
  struct Case {
    // Empty means that no chance was given, which is different from a chance of 0.
    std::optional<std::int64_t> given;
    bool passes;
  };
  // The values stand on both sides of each end: 0 and 100 pass, -1 and 101 do not. The smallest
  // 64-bit number is there because arithmetic on it, such as changing its sign, would overflow.
  const std::vector<Case> cases = {
      {std::nullopt, true}, {0, true}, {50, true}, {100, true}, {101, false}, {-1, false}, {INT64_MIN, false},
  };
  for (const auto& c : cases) {
    const auto checked = check_stage_probability(c.given);
    if (c.passes) {
      ASSERT_TRUE(checked.has_value());
      // The checked value is itself optional, so for the first case this compares two empty
      // values. The number is handed back unchanged and is not pulled into the range.
      EXPECT_EQ(*checked, c.given);
    } else {
      // Asserted first, because the error may be read only when there is no value.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), "The chance of winning is between 0 and 100.");
    }
  }
}

}  // namespace
}  // namespace pos::test
