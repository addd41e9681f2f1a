// Bills of both utilities read from their pasted text, through the bridge, with the text helpers
// the reading rests on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bill_text.hpp"
#include "solar/bridge.hpp"
#include "tests/solar/solar_bridge_answer.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::answer_of;
using test::answer_text;
using test::solar_json;

// A STELCO bill as pasted: the branch under the company name, the customer block over its
// phones' line, a Thaana name beside the Latin one.
constexpr std::string_view kStelcoBill = R"(STATE ELECTRIC COMPANY LIMITED
MALE
Ahmed Ali އަޙްމަދު
H. Rose Villa,
Majeedhee Magu -
Male 20026
7771234 / 7654321
Account No: 123456  Bill No: 98765432
Tariff Code: D
Meter No: 12345678 3 Φ
This Bill : 1,234.56 12/03/2024 450 kWh for 31 days
Previous Bill : 1,100.00 12/02/2024 420 kWh for 29 days
)";

// Line ends are mixed on purpose, CRLF after the first two lines and LF after the rest, so place
// and name must come out without a stray carriage return. The phone shares the address line,
// behind a dash.
constexpr std::string_view kFenakaBill = "FENAKA CORPORATION LIMITED\r\nBranch: K. Maafushi\r\n"
                                         "Consumer Details\nMohamed Rasheed\nMaafushi, Kaafu - 7890123\n"
                                         "Subscription #: 4567  Category #: B  Meter #: 998877  Bill # 12-34\n"
                                         "Service From 12 Jan - 11 Feb\n(29 days) 1,250 kwh\n";

// This bill goes through the bridge, so the JSON key names and the text given for each enum are
// checked too; the later texts call parse_bill_text directly and see the optional fields.
TEST(SolarBillText, AStelcoBill) {
  const Json bill = answer_of("solar_parse_bill", Json{{"text", kStelcoBill}}.dump());
  ASSERT_TRUE(bill.is_object());
  EXPECT_EQ(bill["utility"], "stelco");
  EXPECT_EQ(bill["units"], 450.0);
  EXPECT_EQ(bill["days"], 31.0);
  // Usage is scaled to a 30-day month: 450 / 31 × 30 is about 435.48.
  EXPECT_NEAR(bill["unitsPerMonth"].get<double>(), 450.0 / 31 * 30, 1e-9);
  EXPECT_EQ(bill["category"], "D");
  // Read from the "3 Φ" behind the meter number, which must not end up in the meter itself.
  EXPECT_EQ(bill["phase"], "three");
  EXPECT_EQ(bill["meter"], "12345678");
  EXPECT_EQ(bill["account"], "123456");
  EXPECT_EQ(bill["billNumber"], "98765432");
  EXPECT_EQ(bill["customerName"], "Ahmed Ali");
  // The address is the lines between the name and the phones, joined with commas; the dash that
  // ends the street line goes.
  EXPECT_EQ(bill["addressLine"], "H. Rose Villa, Majeedhee Magu, Male 20026");
  // Of the two numbers on the phones' line the first is taken.
  EXPECT_EQ(bill["phone"], "7771234");
  EXPECT_EQ(bill["place"], "MALE");
  // Both bill lines have the same shape, so the units above must come from "This Bill" and these
  // from "Previous Bill".
  EXPECT_EQ(bill["previousUnits"], 420.0);
  EXPECT_TRUE(bill["period"].is_null());
  EXPECT_EQ(bill["confidence"], "high");
  EXPECT_EQ(bill["rawSummary"], "450 kWh / 31 days");

  // The second pattern reads a line without the amount and date; a business tariff letter.
  const auto plain = parse_bill_text("STELCO\nTariff Code: b\nMeter No: 12345678\n450 kWh for 30 days");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->units, 450.0);
  EXPECT_EQ(plain->days, 30.0);
  EXPECT_EQ(plain->category, TariffCategory::business);
  EXPECT_EQ(plain->meter, "12345678");
  // Nothing follows the meter number here, so the phase stays empty instead of defaulting to
  // single.
  EXPECT_FALSE(plain->phase);
  EXPECT_FALSE(plain->customer_name);

  // The phone line second: the line before it is the name, and there is no address.
  const auto short_block = parse_bill_text("Fathimath Hassan\n7771234\nSTELCO\n12 kWh for 30 days");
  ASSERT_TRUE(short_block);
  EXPECT_EQ(short_block->customer_name, "Fathimath Hassan");
  EXPECT_FALSE(short_block->address_line);
  EXPECT_EQ(short_block->phone, "7771234");
}

TEST(SolarBillText, AFenakaBill) {
  const auto bill = parse_bill_text(kFenakaBill);
  ASSERT_TRUE(bill);
  EXPECT_EQ(bill->utility, ElectricUtility::fenaka);
  EXPECT_EQ(bill->units, 1250.0);
  EXPECT_EQ(bill->days, 29.0);
  EXPECT_EQ(bill->category, TariffCategory::business);
  EXPECT_EQ(bill->meter, "998877");
  EXPECT_EQ(bill->account, "4567");
  EXPECT_EQ(bill->bill_number, "12-34");
  EXPECT_EQ(bill->place, "K. Maafushi");
  EXPECT_EQ(bill->period, "12 Jan - 11 Feb");
  EXPECT_EQ(bill->customer_name, "Mohamed Rasheed");
  // The phone and the dash before it are cut from the address line and the phone is returned on
  // its own.
  EXPECT_EQ(bill->address_line, "Maafushi, Kaafu");
  EXPECT_EQ(bill->phone, "7890123");
  // The summary prints the number as parsed, without the bill's thousands comma.
  EXPECT_EQ(bill->raw_summary, "1250 kWh / 29 days");

  // Days of 0 stand as read; only the monthly figure counts them as one.
  const auto no_days = parse_bill_text("fenaka\n(0 days) 300 kwh");
  ASSERT_TRUE(no_days);
  EXPECT_EQ(no_days->days, 0.0);
  // 300 units over one day instead of zero, times 30, is 9000; dividing by the days as read would
  // not give a finite number.
  EXPECT_EQ(no_days->units_per_month, 9000.0);
  const auto total = parse_bill_text("Branch: Male\nTotal Billed Usage 75.5 kwh");
  ASSERT_TRUE(total);
  // Neither company is named: the branch together with the billed-usage wording identifies the
  // utility.
  EXPECT_EQ(total->utility, ElectricUtility::fenaka);
  EXPECT_EQ(total->units, 75.5);
}

TEST(SolarBillText, UtilityAndNoBill) {
  struct Case {
    std::string text;
    std::optional<ElectricUtility> utility;
  };
  // A company name counts in any letter case, and STELCO wins when both appear. Without a name it
  // takes a pair of labels, with loose spacing allowed; a branch alone decides nothing.
  const std::vector<Case> cases = {
      {"450 kWh for 30 days", std::nullopt},
      {"a fenaka bill", ElectricUtility::fenaka},
      {"STELCO and FENAKA", ElectricUtility::stelco},
      {"tariff code: D\naccount  no 1234", ElectricUtility::stelco},
      {"Subscription # 1 Category # D", ElectricUtility::fenaka},
      {"Branch : Male total billed usage", ElectricUtility::fenaka},
      {"Branch : Male", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_utility(c.text), c.utility) << c.text;
  // Text that is not a readable bill, for want of a utility or of units, answers null. Only a
  // request without its text field gives an error message.
  EXPECT_EQ(answer_text("solar_parse_bill", R"({"text": "450 kWh for 30 days"})"), "null");
  EXPECT_EQ(answer_text("solar_parse_bill", R"({"text": "STELCO bill with no units"})"), "null");
  EXPECT_EQ(solar_suite_call("solar_parse_bill", solar_json("{}")).text,
            "Invalid solar_parse_bill request: missing field `text`");
}

TEST(SolarBillText, TextHelpers) {
  // A phone is a run of exactly seven digits: the eight-digit number is passed over as a whole,
  // not cut down to its first seven.
  EXPECT_EQ(first_phone_number("call 12345678 or 7771234"), "7771234");
  EXPECT_EQ(first_phone_number("12345678"), std::nullopt);
  EXPECT_EQ(first_phone_number("x123456"), std::nullopt);
  // Spaces around the number and thousands commas are accepted, but one stray letter rejects the
  // whole text.
  EXPECT_EQ(read_bill_number(" 1,234.56 "), 1234.56);
  EXPECT_EQ(read_bill_number("12a"), std::nullopt);
  EXPECT_EQ(read_bill_number(""), std::nullopt);
  EXPECT_EQ(clean_bill_name("  Ahmed   ޢަލީ Ali "), "Ahmed Ali");
  // The line is split at commas; empty parts and phone numbers drop out and dashes are trimmed
  // from the rest. If no part remains the result is nullopt, not an empty string.
  EXPECT_EQ(clean_address_line("- Maafushi ,, 7771234 , -Kaafu-"), "Maafushi, Kaafu");
  EXPECT_EQ(clean_address_line("7771234, -"), std::nullopt);
  // The group may match no digits, so this pattern also matches "Meter x". That separates an empty
  // capture from no match at all.
  const auto p = TextPattern::compile(R"(Meter\s*(\d*))");
  ASSERT_TRUE(p);
  EXPECT_EQ(first_capture(*p, "Meter 42"), "42");
  EXPECT_EQ(first_capture(*p, "Meter x"), std::nullopt);  // the group is empty
  EXPECT_EQ(first_capture(*p, "none"), std::nullopt);
}

}  // namespace
}  // namespace pos::solar
