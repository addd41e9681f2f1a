// The instalment plan input: its records read strictly, the money figures it gives, the plan row
// it becomes, and the borrower and guarantor changes with their checks.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/plan_financing.hpp"
#include "core/documents/plan_input.hpp"
#include "core/documents/plan_party.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Checks instalment plans from JSON text to stored row. Plan tests start from one minimal text:
// plan_text splices a case's keys into it, plan parses and reads it into a NewPlan, and row passes
// that plan with fixed settings to new_plan_row. Rejected input goes through refusal, which hands
// back the message for an exact comparison. The figures tests call plan_financing directly, so a
// wrong sum there can be told from a wrong row key. The store is touched where a test must find a
// customer belonging to a business; the row builders work from values in memory.
Json json(const std::string& text) { return Json::parse(text); }

// A template because the readers return different result types. An unexpected success is recorded
// as a test failure and gives an empty string, so error() is not called on a result that holds a
// value. EXPECT is needed here because the ASSERT macros work only in functions returning void.
template <class R>
std::string refusal(const R& r) {
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().message;
}

// The six required keys; `more` adds keys or replaces them (later keys win in the text).
std::string plan_text(const std::string& more = "") {
  // The two raw strings join into one object text with its closing brace held back. A case passes
  // bare members such as "graceMonths":3, without braces or a leading comma; the comma is added
  // only when there is something to add, since a trailing one would not parse.
  return R"({"customerId":"c1","items":[{"name":"Fridge","quantity":1,"unitPrice":1000}],"durationMonths":12,)"
         R"("paymentDueDay":5,"interestMethod":"flat","advanceMode":"amount")" +
         (more.empty() ? std::string() : "," + more) + "}";
}

// For text that must be accepted. On a refusal the failure shows the extra keys and the message,
// and a default NewPlan comes back so that the calling test can go on to its own checks.
NewPlan plan(const std::string& more = "") {
  auto r = NewPlan::json_reader().read(json(plan_text(more)));
  EXPECT_TRUE(r.has_value()) << more << ": " << (r ? "" : r.error().message);
  return r.value_or(NewPlan{});
}

// --- reading ---

TEST(PlanInput, OnlyRequiredKeysTakeEveryDefault) {
  const NewPlan p = plan();
  EXPECT_EQ(p.customer_id, "c1");
  EXPECT_EQ(p.duration_months, 12);
  EXPECT_EQ(p.payment_due_day, 5);
  EXPECT_EQ(p.grace_months, 0);
  EXPECT_EQ(p.interest_rate, 0.0);
  EXPECT_FALSE(p.charge_interest_during_grace || p.require_contract || p.start_later);
  EXPECT_EQ(p.advance_value, 0.0);
  EXPECT_EQ(p.late_payment_fine_percentage, 0.0);
  EXPECT_EQ(p.installation_fee, 0.0);
  EXPECT_TRUE(p.fees.empty());
  EXPECT_FALSE(p.reference || p.quote_valid_until || p.installation_option || p.borrower);
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].unit_cost, 0.0);
  EXPECT_FALSE(p.items[0].product_id || p.items[0].description);

  // A whole number is accepted where a double is wanted, though the reverse is refused: see 12.0
  // for durationMonths in the refusals.
  EXPECT_EQ(plan(R"("interestRate":12)").interest_rate, 12.0);
  // A null borrower reads as no borrower, while an empty object below gives a borrower that is
  // present with no field set.
  EXPECT_FALSE(plan(R"("borrower":null)").borrower);
  // The fee's key is fee_id in snake case, unlike the plan's own camelCase keys. The extra feeId
  // is an unknown key here and is ignored.
  const NewPlan with = plan(R"("borrower":{},"fees":[{"fee_id":"f1","name":"Setup","amount":50,"feeId":"x"}])");
  ASSERT_TRUE(with.borrower.has_value());
  EXPECT_EQ(*with.borrower, Borrower{});
  ASSERT_EQ(with.fees.size(), 1u);
  EXPECT_EQ(with.fees[0].amount, 50.0);
  // Nine values are enough for a borrower: the tenth is not given.
  EXPECT_EQ(plan(R"("borrower":["A","B","C","D","E","F","G","H","I"])").borrower->present_island, std::nullopt);
}

TEST(PlanInput, PositionalForm) {
  // The tenth value is advanceMode, the last of the required ones, so the list may stop there and
  // the remaining nine fields take their defaults.
  auto ten = NewPlan::json_reader().read(json(R"(["c1",null,[],12,0,5,"conventional_apr",12,false,"percentage"])"));
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(ten->advance_mode, "percentage");
  EXPECT_EQ(ten->advance_value, 0.0);
  EXPECT_TRUE(ten->items.empty()) << "an empty list is read; the plan refuses it later";

  // For a short list the reported length is the zero-based position of the first missing value
  // that has no default, not the size of the list. ["c1"] holds one value, but position 1 may be
  // left out, so the reader stops at items in position 2 and says length 2. For a list that is too
  // long the real size is given.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["c1"])", "invalid length 2, expected struct NewPlan with 19 elements"},
      {R"(["c1",null,[],12,0])", "invalid length 5, expected struct NewPlan with 19 elements"},
      {R"(["c1",null,[],12,0,5,"flat",0,false,"amount",0,0,null,false,null,0,[],false,null,"x"])",
       "invalid length 20, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal(NewPlan::json_reader().read(json(text))), message) << text;
}

// The messages are compared word for word, so rewording one breaks these cases. Values are not
// converted: "5" is no integer and 1 is no boolean. A null is refused for fees although leaving
// the key out gives an empty list. 9223372036854775808 is one above the largest signed 64-bit
// integer. When several required keys are absent only the first in record order is named: with
// just items and advanceMode given, that is customerId.
TEST(PlanInput, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {plan_text(R"("durationMonths":12.0)"), "invalid type: floating point `12.0`, expected i64"},
      {plan_text(R"("durationMonths":12.5)"), "invalid type: floating point `12.5`, expected i64"},
      {plan_text(R"("paymentDueDay":"5")"), "invalid type: string \"5\", expected i64"},
      {plan_text(R"("graceMonths":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {plan_text(R"("interestRate":"12")"), "invalid type: string \"12\", expected f64"},
      {plan_text(R"("interestMethod":null)"), "invalid type: null, expected a string"},
      {plan_text(R"("fees":null)"), "invalid type: null, expected a sequence"},
      {plan_text(R"("fees":{})"), "invalid type: map, expected a sequence"},
      {plan_text(R"("startLater":1)"), "invalid type: integer `1`, expected a boolean"},
      {plan_text(R"("borrower":{"idNumber":7})"), "invalid type: integer `7`, expected a string"},
      {plan_text(R"("borrower":"Aisha")"), "invalid type: string \"Aisha\", expected struct Borrower"},
      {plan_text(R"("borrower":["A","B","C","D","E","F","G","H","I","J","K"])"),
       "invalid length 11, expected fewer elements in array"},
      {R"({"customerId":"c1","durationMonths":12,"paymentDueDay":5,"interestMethod":"flat","advanceMode":"a"})",
       "missing field `items`"},
      {R"({"items":[],"advanceMode":"a"})", "missing field `customerId`"},
      {R"({"customerId":"c","items":[],"durationMonths":1,"interestMethod":"f"})", "missing field `paymentDueDay`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal(NewPlan::json_reader().read(json(text))), message) << text;
}

TEST(PlanInput, ItemsAndFees) {
  // Both readers take the whole list, and one list may mix objects with positional records. The
  // positional order is product id, name, description, quantity, unit price, unit cost; the last
  // may be left out and is then 0.
  auto items = read_new_item(json(R"([{"name":"Fridge","quantity":1,"unitPrice":999},["p1","TV",null,1,999]])"));
  ASSERT_TRUE(items.has_value()) << items.error().message;
  EXPECT_EQ((*items)[0].unit_cost, 0.0);
  EXPECT_EQ((*items)[1].product_id, "p1");
  EXPECT_FALSE((*items)[1].description);
  EXPECT_EQ((*items)[1].unit_price, 999.0);

  // Holds the message already obtained rather than the input text, because the table mixes two
  // readers. The reads therefore run while the table is being built, before the loop.
  struct Case {
    std::string got;
    const char* want;
  };
  const std::vector<Case> cases = {
      {refusal(read_new_item(json(R"([{"name":"F","unitPrice":1}])"))), "missing field `quantity`"},
      {refusal(read_new_item(json(R"([{"unitPrice":1}])"))), "missing field `name`"},
      {refusal(read_new_item(json(R"([{"name":"F","quantity":1,"unitPrice":1,"unitCost":null}])"))),
       "invalid type: null, expected f64"},
      {refusal(read_new_item(json(R"([["p1"]])"))), "invalid length 1, expected struct NewItem with 6 elements"},
      {refusal(read_new_item(json(R"([["p1","TV"]])"))), "invalid length 3, expected struct NewItem with 6 elements"},
      {refusal(read_new_item(json(R"([["p1","TV",null,1]])"))), "invalid length 4, expected struct NewItem with 6 elements"},
      {refusal(read_new_item(json(R"([["p1","TV",null,1,2,0,7]])"))), "invalid length 7, expected fewer elements in array"},
      {refusal(read_new_item(json(R"(["TV"])"))), "invalid type: string \"TV\", expected struct NewItem"},
      {refusal(read_new_item(json("null"))), "invalid type: null, expected a sequence"},
      {refusal(read_applied_fee(json(R"([{"feeId":"f","name":"Setup","amount":5}])"))), "missing field `fee_id`"},
      {refusal(read_applied_fee(json(R"([{"fee_id":"f","name":"Setup","amount":"5"}])"))),
       "invalid type: string \"5\", expected f64"},
      {refusal(read_applied_fee(json(R"([["f","Setup"]])"))), "invalid length 2, expected struct AppliedFee with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// --- figures ---

TEST(PlanFigures, GoodsOfAThousandAtTwelvePercent) {
  struct Case {
    const char* what;
    const char* method;
    const char* mode;
    double advance;
    // Expected advance, financed sum, interest and grand total, then the monthly payment and the
    // advance as a percentage of the grand total.
    double a, f, i, g, monthly, share;
  };
  // Marks figures a case leaves unchecked. NaN equals nothing, itself included, hence the isnan
  // test in the loop.
  const double nan = std::nan("");
  // A percentage advance is a share of the grand total, not of the goods: flat at 10% gives 10% of
  // 1120 = 112. With conventional_apr the total itself depends on the advance A, so A = 0.1 *
  // (1000 + 0.12 * (1000 - A)), which solves to 112 / 1.012. A negative amount counts as 0.
  const std::vector<Case> cases = {
      {"yearly, amount", "conventional_apr", "amount", 100, 100, 900, 108, 1108, 84, 100.0 / 1108 * 100},
      {"flat, amount", "flat", "amount", 100, 100, 900, 120, 1120, 85, 100.0 / 1120 * 100},
      {"yearly, percentage", "conventional_apr", "percentage", 10, 112.0 / 1.012, 1000 - 112.0 / 1.012, nan, nan, nan, 10},
      {"flat, percentage", "flat", "percentage", 10, 112, 888, 120, 1120, 84, 10},
      // An advance at or above the goods is the goods: nothing financed, nothing charged on top.
      {"flat, amount above what is owed", "flat", "amount", 10000, 1000, 0, 0, 1000, 0, 100},
      {"flat, the whole price", "flat", "percentage", 100, 1000, 0, 0, 1000, 0, 100},
      {"yearly, the whole price", "conventional_apr", "percentage", 100, 1000, 0, 0, 1000, 0, 100},
      {"negative amount", "flat", "amount", -5, 0, 1000, 120, 1120, 1120.0 / 12, 0},
      {"Conventional_APR is flat", "Conventional_APR", "amount", 100, 100, 900, 120, 1120, 85, 100.0 / 1120 * 100},
  };
  for (const auto& c : cases) {
    // Positional order: method, mode, goods, months, grace months, yearly rate, advance, and
    // whether grace is charged.
    const Financing f = plan_financing({c.method, c.mode, 1000, 12, 0, 12, c.advance, false});
    EXPECT_NEAR(f.advance, c.a, 1e-9) << c.what;
    EXPECT_NEAR(f.financed, c.f, 1e-9) << c.what;
    if (!std::isnan(c.i)) {
      EXPECT_NEAR(f.interest, c.i, 1e-9) << c.what;
      EXPECT_NEAR(f.total, c.g, 1e-9) << c.what;
      EXPECT_NEAR(f.monthly, c.monthly, 1e-9) << c.what;
    }
    EXPECT_NEAR(f.advance_share, c.share, 1e-9) << c.what;
  }
}

TEST(PlanFigures, MonthsGraceAndNothingToFinance) {
  // No months counts 36; no rate charges nothing.
  const Financing no_months = plan_financing({"flat", "amount", 3600, 0, 0, 0, 0, false});
  // 3600 over the 36 months that stand in for 0 gives 100; dividing by the given count would be a
  // division by zero.
  EXPECT_DOUBLE_EQ(no_months.monthly, 100);
  EXPECT_DOUBLE_EQ(no_months.interest, 0);
  // Grace counts as interest time only when asked, and never below 0.
  EXPECT_DOUBLE_EQ(plan_financing({"conventional_apr", "amount", 1200, 12, 3, 12, 0, true}).interest, 1200 * 0.12 * 15 / 12);
  EXPECT_DOUBLE_EQ(plan_financing({"conventional_apr", "amount", 1200, 12, 3, 12, 0, false}).interest, 144);
  // Were -3 added as it stands, 9 months would be charged and the interest would be 108.
  EXPECT_DOUBLE_EQ(plan_financing({"conventional_apr", "amount", 1200, 12, -3, 12, 0, true}).interest, 144);
  // Flat interest is 100, so (1100 - 200) / 10 = 90.
  EXPECT_DOUBLE_EQ(plan_financing({"flat", "amount", 1000, 10, 0, 10, 200, false}).monthly, 90);
  const Financing free = plan_financing({"flat", "amount", 0, 12, 0, 12, 0, false});
  EXPECT_EQ(free.total, 0);
  // The share divides by the grand total. With a total of 0 that would be 0 / 0, a NaN, so this
  // case must yield a plain 0.
  EXPECT_EQ(free.advance_share, 0) << "no total gives no share";
}

// --- the plan row ---

class PlanRow : public StoreTest {
 protected:
  void keep(const char* table, const char* row) { UNWRAP(upsert_row(conn(), table, Json::parse(row))); }
  // The default customer is an empty object, leaving the borrower nothing to fall back to. The
  // settings carry late_fee_days beside the three terms to show that the snapshot leaves other
  // settings out.
  Json row(const std::string& more, const Json& customer = Json::object()) {
    return new_plan_row(plan(more), customer,
                        {"b1", json(R"({"delivery_terms":"Delivered","quotation_terms":"Quoted",
                                         "agreement_terms":"Agreed","late_fee_days":3})"),
                         std::nullopt});
  }
};

TEST_F(PlanRow, KeysFromTheRecord) {
  const Json plain = row("");
  EXPECT_EQ(plain["business_id"], "b1");
  // Asked with contains because operator[] on a const Json requires the key to exist. For the same
  // reason the null checks below need keys that are written with null, not left out.
  EXPECT_FALSE(plain.contains("id"));
  EXPECT_EQ(plain["customer_id"], "c1");
  EXPECT_EQ(plain["reference"], nullptr);
  EXPECT_EQ(plain["total_amount"], 1000.0);
  EXPECT_EQ(plain["installation_option"], "not_required");
  EXPECT_EQ(plain["installation_fee"], 0.0);
  EXPECT_EQ(plain["quote_valid_until"], nullptr);
  EXPECT_EQ(plain["fees"], Json::array());
  // With no advance to collect the plan starts as paid and active. An advance of 100, in the cases
  // below, makes both pending.
  EXPECT_EQ(plain["advance_payment_status"], "paid");
  EXPECT_EQ(plain["status"], "active");
  EXPECT_EQ(plain["terms_snapshot"],
            json(R"({"agreement_terms":"Agreed","delivery_terms":"Delivered","quotation_terms":"Quoted"})"));

  struct Case {
    std::string more;
    const char* key;
    Json want;
  };
  // Due days are held within 1 to 31 and negative grace becomes 0. startLater overrides the grace
  // given: 3 months are written as 0 with is_dynamic_grace set. A reference is trimmed, but
  // quoteValidUntil keeps its leading space and only the empty text becomes null. An installation
  // fee counts only for the exact word chargeable, and stays out of total_amount. That total is
  // the goods alone: 2 * 150 + 0.5 * 100 = 350.
  const std::vector<Case> cases = {
      {R"("paymentDueDay":0)", "payment_due_day", 1},
      {R"("paymentDueDay":-3)", "payment_due_day", 1},
      {R"("paymentDueDay":45)", "payment_due_day", 31},
      {R"("paymentDueDay":31)", "payment_due_day", 31},
      {R"("graceMonths":3)", "grace_period_months", 3},
      {R"("graceMonths":-2)", "grace_period_months", 0},
      {R"("graceMonths":3,"startLater":true)", "grace_period_months", 0},
      {R"("graceMonths":3,"startLater":true)", "is_dynamic_grace", true},
      {R"("durationMonths":0)", "duration_months", 0},
      {R"("reference":"  PL-1 ")", "reference", "PL-1"},
      {R"("reference":" \t ")", "reference", nullptr},
      {R"("quoteValidUntil":"")", "quote_valid_until", nullptr},
      {R"("quoteValidUntil":" 2025-06-01")", "quote_valid_until", " 2025-06-01"},
      {R"("installationOption":"free","installationFee":500)", "installation_fee", 0.0},
      {R"("installationOption":"Chargeable","installationFee":500)", "installation_fee", 0.0},
      {R"("installationOption":"chargeable","installationFee":500)", "installation_fee", 500.0},
      {R"("installationOption":"chargeable","installationFee":500)", "total_amount", 1000.0},
      {R"("advanceValue":100)", "status", "pending"},
      {R"("advanceValue":100)", "advance_payment_status", "pending"},
      {R"("fees":[["f1","Setup",50]])", "fees", json(R"([{"amount":50.0,"fee_id":"f1","name":"Setup"}])")},
      {R"("items":[{"name":"A","quantity":2,"unitPrice":150},{"name":"B","quantity":0.5,"unitPrice":100}])",
       "total_amount", 350.0},
  };
  for (const auto& c : cases) EXPECT_EQ(row(c.more)[c.key], c.want) << c.more << " " << c.key;

  // The same inputs as the first figures case, so the row must carry the same 100, 108 and 1108.
  const Json yearly = row(R"("interestMethod":"conventional_apr","interestRate":12,"advanceValue":100)");
  EXPECT_DOUBLE_EQ(yearly["advance_payment_amount"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(yearly["total_interest_amount"].get<double>(), 108);
  EXPECT_DOUBLE_EQ(yearly["grand_total"].get<double>(), 1108);
  EXPECT_DOUBLE_EQ(yearly["advance_payment_percentage"].get<double>(), 100.0 / 1108 * 100);
  // A sum too large for a double is written as null, not as a figure.
  EXPECT_EQ(row(R"("items":[{"name":"A","quantity":1e308,"unitPrice":1e308}])")["total_amount"], nullptr);
}

// The fallback is decided field by field: a blank value in the plan's borrower counts as not
// given, and the customer's value is taken. Values typed into the plan are trimmed.
TEST_F(PlanRow, BorrowerFallsBackToTheCustomer) {
  const Json customer = json(R"({"id":"c1","name":"  Aisha Ali ","mobile":" ","phone":" 7771234 "})");
  // The blank mobile is passed over, so the contact number comes from phone.
  const Json none = row("", customer);
  // The customer's own record is copied as the shop stored it.
  EXPECT_EQ(none["borrower_full_name"], "  Aisha Ali ");
  EXPECT_EQ(none["borrower_contact_number"], " 7771234 ");
  for (const char* key : {"borrower_email", "borrower_id_number", "borrower_permanent_address", "borrower_permanent_atoll",
                          "borrower_permanent_island", "borrower_present_address", "borrower_present_atoll",
                          "borrower_present_island"}) {
    EXPECT_EQ(none[key], nullptr) << key;
  }
  const Json given = row(R"("borrower":{"fullName":"  ","contactNumber":" 9990000","email":"a@b.mv ","presentIsland":" Male' "})",
                         json(R"({"name":"Aisha","mobile":"7770000","email":"shop@x.mv"})"));
  EXPECT_EQ(given["borrower_full_name"], "Aisha");
  EXPECT_EQ(given["borrower_contact_number"], "9990000");
  EXPECT_EQ(given["borrower_email"], "a@b.mv");
  EXPECT_EQ(given["borrower_present_island"], "Male'");
  // mobile wins over phone when both are filled. A name that is not text gives null; the number 5
  // is not turned into a string.
  const Json mobile = row("", json(R"({"name":5,"mobile":"7770000","phone":"3330000","email":"shop@x.mv"})"));
  EXPECT_EQ(mobile["borrower_full_name"], nullptr);
  EXPECT_EQ(mobile["borrower_contact_number"], "7770000");
  EXPECT_EQ(mobile["borrower_email"], "shop@x.mv");
}

// Values are copied whatever their type, so a term stored as null or as an object per language
// stays that way. The result is null, not an empty object, when no term key is present or the
// settings are not an object.
TEST(PlanTerms, OnlyTheTermsTheSettingsHold) {
  const std::vector<std::pair<const char*, Json>> cases = {
      {R"({"quotation_terms":"Q","theme":"dark"})", json(R"({"quotation_terms":"Q"})")},
      {R"({"delivery_terms":null,"agreement_terms":{"en":"A"}})", json(R"({"delivery_terms":null,"agreement_terms":{"en":"A"}})")},
      {R"({"theme":"dark"})", Json(nullptr)},
      {R"({})", Json(nullptr)},
      {R"(["delivery_terms"])", Json(nullptr)},
      {R"(null)", Json(nullptr)},
  };
  for (const auto& [settings, want] : cases) EXPECT_EQ(plan_terms_snapshot(json(settings)), want) << settings;
}

// An empty product id and a blank description become null, but an empty name stays empty text. A
// description with content keeps its outer spaces. total_price is quantity times unit price, 2 *
// 400 = 800; the unit cost has no part in it.
TEST(PlanLines, OneLinePerItemInOrder) {
  const auto lines = new_plan_lines(
      plan(R"("items":[{"name":"Fridge","productId":"p1","description":" cold ","quantity":2,"unitPrice":400,"unitCost":250},
                       {"name":"","productId":"","description":"   ","quantity":0.5,"unitPrice":200}])"),
      "plan-1");
  // ASSERT, because the indexing below needs both lines to be there.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], json(R"({"plan_id":"plan-1","product_id":"p1","product_name":"Fridge","description":" cold ",
                               "quantity":2.0,"unit_price":400.0,"unit_cost":250.0,"total_price":800.0})"));
  EXPECT_EQ(lines[1], json(R"({"plan_id":"plan-1","product_id":null,"product_name":"","description":null,
                               "quantity":0.5,"unit_price":200.0,"unit_cost":0.0,"total_price":100.0})"));
}

// A customer of another business gets the same sentence as an unknown or empty id. The items are
// checked before the customer, so a plan lacking both is told about the items. On success the
// customer's stored row is returned.
TEST_F(PlanRow, CustomerMustBeOneOfTheBusiness) {
  keep("cloud_customers", R"({"id":"c1","business_id":"b1","name":"Aisha"})");
  keep("cloud_customers", R"({"id":"c2","business_id":"b2","name":"Elsewhere"})");
  EXPECT_EQ(UNWRAP(check_new_plan(conn(), "b1", plan()))["name"], "Aisha");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("customerId":"c2")", "Pick the customer first."},
      {R"("customerId":"nobody")", "Pick the customer first."},
      {R"("customerId":"")", "Pick the customer first."},
      {R"("items":[])", "Add at least one product or service."},
      {R"("items":[],"customerId":"")", "Add at least one product or service."},
  };
  for (const auto& [more, sentence] : cases) {
    auto r = check_new_plan(conn(), "b1", plan(more));
    ASSERT_FALSE(r.has_value()) << more;
    // This error carries its sentence in text, not message, so the refusal helper does not fit
    // here.
    EXPECT_EQ(r.error().text, sentence) << more;
  }
}

// --- borrower and guarantor ---

TEST(PlanParty, ReadsWhereTheTwoRecordsDiffer) {
  const std::string nine = R"(["A","B","C","D","E","F","G","H","I"])";
  EXPECT_EQ(refusal(party_json_reader().read(json(nine))), "invalid length 9, expected struct Party with 10 elements");
  EXPECT_EQ(borrower_json_reader().read(json(nine))->present_address, "H");
  EXPECT_EQ(refusal(party_json_reader().read(json("null"))), "invalid type: null, expected struct Party");
  // Two levels: the read succeeds, and the optional inside it is empty. The party reader itself
  // refuses the same null.
  EXPECT_FALSE(read_party_fields(json("null"))->has_value());
  EXPECT_EQ(refusal(read_party_fields(json("[1]"))), "invalid type: integer `1`, expected a string");
  auto party = party_json_reader().read(json(R"({"fullName":null,"email":"a@b.c","note":"ignored"})"));
  ASSERT_TRUE(party.has_value());
  EXPECT_FALSE(party->full_name);
  EXPECT_EQ(party->email, "a@b.c");
}

// A key left out, or given as null, is not part of the change; blank text is, and clears the
// column by writing null. The email check wants both an @ and a dot but does not ask for the dot
// after the @: .mv@x passes, aisha@mail and aisha.mail do not. A required name is checked before
// anything else, so an empty party is told about the name there and "Nothing to change."
// elsewhere.
TEST(PlanParty, ChangeOfTheStoredRow) {
  struct Case {
    const char* party;
    const char* prefix;
    bool name_required;
    const char* want;  // the change, or the sentence
  };
  const std::vector<Case> cases = {
      {R"({"fullName":" Aisha ","email":"  ","idNumber":""})", "borrower_", false,
       R"({"borrower_email":null,"borrower_full_name":"Aisha","borrower_id_number":null})"},
      {R"({"contactNumber":" 777 "})", "", false, R"({"contact_number":"777"})"},
      {R"({"fullName":"  "})", "borrower_", false, R"({"borrower_full_name":null})"},
      {R"({"email":".mv@x"})", "", false, R"({"email":".mv@x"})"},
      {R"({"email":"aisha@mail"})", "", false, "That email does not look right."},
      {R"({"email":"aisha.mail"})", "borrower_", false, "That email does not look right."},
      {R"({"fullName":"  ","contactNumber":"1"})", "", true, "A guarantor needs a name."},
      {R"({})", "", true, "A guarantor needs a name."},
      {R"({"fullName":"Ali","email":"bad"})", "", true, "That email does not look right."},
      {R"({})", "borrower_", false, "Nothing to change."},
      {R"({"note":"x","fullName":null})", "", false, "Nothing to change."},
  };
  for (const auto& c : cases) {
    auto party = party_json_reader().read(json(c.party));
    ASSERT_TRUE(party.has_value()) << c.party;
    // Serves borrowers as well as guarantors. The prefix goes in front of each column name:
    // borrower_ gives borrower_full_name, an empty one full_name.
    auto change = read_guarantor_row(*party, c.prefix, c.name_required);
    // The change is compared as dumped text, so the expected strings must list their keys
    // alphabetically and without spaces, whatever order the input used.
    const std::string got = change ? dump_json(*change) : change.error();
    EXPECT_EQ(got, c.want) << c.party;
  }
}

}  // namespace
}  // namespace pos::test
