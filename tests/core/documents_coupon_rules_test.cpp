// The rules a coupon and an affiliate pass before they are saved, in the order they are checked.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/coupon_rules.hpp"

namespace pos {
namespace {

// Feeds literal JSON to the coupon check, the affiliate check and the test for unusual channels,
// and compares each answer with a table. The two checks return an optional sentence: no value
// means the input passed, and otherwise the text is the exact refusal. One sentence comes back
// even when an input breaks several rules, so rows with two faults pin which rule is checked
// first. Rows share no state, so their place in a table doesn't matter.
TEST(CouponRules, EachRuleInItsOrder) {
  // Exactly at the limit of 40. The row that wraps it in spaces is still accepted, so outer spaces
  // are dropped before the length is taken. Adding a B makes 41 and is refused.
  const std::string forty(40, 'A');
  // 39 + 2 = 41 characters, held in 43 bytes because each of the two letters takes two bytes in
  // UTF-8.
  const std::string thaana_41 = std::string(39, 'A') + "\xde\x80\xde\x81";  // two non-ASCII letters
  // The code is stored in capitals, where each "ß" becomes "SS".
  std::string eszett_20, eszett_21, eszett_40;
  // Twenty letters become 20 x 2 = 40 capitals, exactly the limit, and pass.
  for (int i = 0; i < 20; ++i) eszett_20 += "\xc3\x9f";
  // 21 letters would fit as typed but become 42 capitals. The refusal shows that the length is
  // taken after the change to capitals.
  eszett_21 = eszett_20 + "\xc3\x9f";
  eszett_40 = eszett_20 + eszett_20;
  // Two rows fix the order: a value of -1 with the type "bogus" is refused for the type, and a
  // minimum spend of -1 with a usage limit of 2.5 for the minimum. Numbers may come as text: "
  // 12.5 " is read, while "abc" counts as no value. The dates are compared as instants: 05:00 at
  // +05:00 is 00:00Z, equal to the start and so refused, while one second later passes. A date
  // without a time, or a time without a zone, is not compared, so those rows pass even with the
  // end before the start.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"([])", "Give the coupon a code."},
      {R"({"discount_value":5})", "Give the coupon a code."},
      {R"({"code":"   ","discount_value":5})", "Give the coupon a code."},
      {R"({"code":5,"discount_value":5})", "Give the coupon a code."},
      {R"({"code":" )" + forty + R"( ","discount_value":5})", std::nullopt},
      {R"({"code":")" + forty + R"(B","discount_value":5})", "Keep the code to 40 characters."},
      {R"({"code":")" + thaana_41 + R"(","discount_value":5})", "Keep the code to 40 characters."},
      {R"({"code":")" + eszett_20 + R"(","discount_value":5})", std::nullopt},
      {R"({"code":")" + eszett_21 + R"(","discount_value":5})", "Keep the code to 40 characters."},
      {R"({"code":")" + eszett_40 + R"(","discount_value":5})", "Keep the code to 40 characters."},
      {R"({"code":"X","discount_type":"Percentage","discount_value":5})",
       "A coupon takes off a percentage or a fixed amount."},
      {R"({"code":"X","discount_type":" ","discount_value":150})", "A percentage can't be more than 100%."},
      {R"({"code":"X","discount_value":150})", "A percentage can't be more than 100%."},
      {R"({"code":"X","discount_type":"fixed","discount_value":150})", std::nullopt},
      {R"({"code":"X","discount_value":0,"free_shipping":true})", std::nullopt},
      {R"({"code":"X","discount_value":0,"free_shipping":"true"})",
       "Give the discount a value above 0, or make it free delivery."},
      {R"({"code":"X"})", "Give the discount a value above 0, or make it free delivery."},
      {R"({"code":"X","discount_value":"abc"})", "Give the discount a value above 0, or make it free delivery."},
      {R"({"code":"X","discount_value":" 12.5 "})", std::nullopt},
      {R"({"code":"X","discount_value":-1,"discount_type":"bogus"})", "A coupon takes off a percentage or a fixed amount."},
      {R"({"code":"X","discount_value":-1,"free_shipping":true})", "The discount can't be negative."},
      {R"({"code":"X","discount_value":"-inf","free_shipping":true})", "The discount can't be negative."},
      {R"({"code":"X","discount_value":"nan","free_shipping":true})", "The discount can't be negative."},
      {R"({"code":"X","discount_value":5,"min_purchase":-5})", "The minimum spend can't be negative."},
      {R"({"code":"X","discount_value":5,"min_purchase":"abc","max_discount":"-2"})",
       "The most it takes off can't be negative."},
      {R"({"code":"X","discount_value":5,"usage_limit":2.5})", "The number of uses is a whole number."},
      {R"({"code":"X","discount_value":5,"usage_limit":"-1"})", "The number of uses can't be negative."},
      {R"({"code":"X","discount_value":5,"usage_limit":3,"usage_limit_per_customer":"3"})", std::nullopt},
      {R"({"code":"X","discount_value":5,"usage_limit":"","usage_limit_per_customer":"1.5"})",
       "Uses for each customer is a whole number."},
      {R"({"code":"X","discount_value":5,"min_purchase":-1,"usage_limit":2.5})", "The minimum spend can't be negative."},
      {R"({"code":"X","discount_value":5,"applies_to":"Products"})",
       "A coupon is for everything, some products, or some categories."},
      {R"({"code":"X","discount_value":5,"applies_to":"products","applies_to_ids":[]})", "Pick the products it is for."},
      {R"({"code":"X","discount_value":5,"applies_to":"products"})", "Pick the products it is for."},
      {R"({"code":"X","discount_value":5,"applies_to":"categories","applies_to_ids":"c1"})",
       "Pick the categories it is for."},
      {R"({"code":"X","discount_value":5,"applies_to":" categories ","applies_to_ids":[null]})", std::nullopt},
      {R"({"code":"X","discount_value":5,"applies_to":"all","applies_to_ids":[]})", std::nullopt},
      {R"({"code":"X","discount_value":5,"channels":["pos","storefront"]})", std::nullopt},
      {R"({"code":"X","discount_value":5,"channels":[]})", "Let it be used online, at the till, or both."},
      {R"({"code":"X","discount_value":5,"channels":["pos","web"]})", "A coupon is used online or at the till."},
      {R"({"code":"X","discount_value":5,"channels":"none"})", std::nullopt},
      {R"({"code":"X","discount_value":5,"valid_from":"2025-01-01T00:00:00Z","valid_until":"2025-01-01T05:00:00+05:00"})",
       "It has to end after it starts."},
      {R"({"code":"X","discount_value":5,"valid_from":"2025-01-01T00:00:00Z","valid_until":"2025-01-01 00:00:01z"})",
       std::nullopt},
      {R"({"code":"X","discount_value":5,"valid_from":"2025-02-01","valid_until":"2025-01-01"})", std::nullopt},
      {R"({"code":"X","discount_value":5,"valid_from":"2025-02-01T00:00:00","valid_until":"2025-01-01T00:00:00Z"})",
       std::nullopt},
  };
  for (const auto& [input, refusal] : cases) {
    // EXPECT lets the later rows run after a mismatch. The input is printed because several rows
    // share the same refusal, which alone would not tell which one failed.
    EXPECT_EQ(validate_coupon_input(Json::parse(input)), refusal) << input;
  }
}

// A bare JSON string is treated as an input with no name, not as an error of its own. The name is
// checked before the email. An address needs something before the @, a dot after it and no space
// inside: "a.b@mv" fails because its dot comes before the @. Outer spaces are accepted.
TEST(CouponRules, Affiliates) {
  // Commission includes its upper end: 100 passes and 100.5 does not. The custom and the default
  // rate are both checked. Text that is no number, such as "abc", is ignored, but "nan" is
  // refused.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {R"("Ali")", "Give the partner a name."},
      {R"({"name":"  ","email":"a@b.mv"})", "Give the partner a name."},
      {R"({"name":"Ali"})", "Give the partner's email address."},
      {R"({"name":"Ali","email":"@b.mv"})", "Give the partner's email address."},
      {R"({"name":"Ali","email":"a.b@mv"})", "Give the partner's email address."},
      {R"({"name":"Ali","email":"a b@c.mv"})", "Give the partner's email address."},
      {R"({"name":"Ali","email":"  a@b.mv  "})", std::nullopt},
      {R"({"name":"Ali","email":"a@b.mv","custom_commission_pct":100})", std::nullopt},
      {R"({"name":"Ali","email":"a@b.mv","custom_commission_pct":100.5})", "Commission is a percentage, 0 to 100."},
      {R"({"name":"Ali","email":"a@b.mv","custom_commission_pct":"50","default_commission_pct":"abc"})", std::nullopt},
      {R"({"name":"Ali","email":"a@b.mv","custom_commission_pct":"nan"})", "Commission is a percentage, 0 to 100."},
      {R"({"name":"Ali","email":"a@b.mv","default_commission_pct":-1})", "Commission is a percentage, 0 to 100."},
  };
  for (const auto& [input, refusal] : cases) {
    EXPECT_EQ(validate_affiliate_input(Json::parse(input)), refusal) << input;
  }
}

// Entries are compared exactly, with no trimming or change of case, so "POS" and " pos" count as
// other channels. So does an entry that isn't a string, including null and a nested list. One such
// entry is enough, even beside a valid "pos".
TEST(CouponRules, OtherChannelsAreAnythingButThePosAndTheStorefront) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(["pos","storefront"])", false},
      {R"(["storefront"])", false},
      {R"(["pos","pos"])", false},
      {R"([])", false},
      {R"(["pos","web"])", true},
      {R"(["POS"])", true},
      {R"([" pos"])", true},
      {R"(["pos",1])", true},
      {R"([null])", true},
      {R"([["pos"]])", true},
      {R"("pos")", false},  // not a list: no entries to judge
  };
  for (const auto& [channels, other] : cases) {
    EXPECT_EQ(coupon_has_other_channel(Json::parse(channels)), other) << channels;
  }
}

}  // namespace
}  // namespace pos
