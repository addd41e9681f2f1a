// What a customer is offered around a design, through the bridge: the nearest ready-made package,
// instalment figures, and an attached quotation checked against the design's quote lines; with
// the orders the choices rest on (packages by size, protection boxes by inputs or rating).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/design/offers.hpp"
#include "solar/design/ordering.hpp"
#include "tests/solar/solar_call.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::answer_json;
using test::solar_json;

// Sends JSON requests through solar_suite_call to solar_match_package, solar_installment_quote and
// solar_check_quotation and compares the answers with worked figures and sentences. Answers are
// read back as JSON or compared as outcomes, and the raw text is looked at where member order
// counts; refusals go through error_of, which also checks that the outcome is an error. Small
// builders make the package, quote-line and material records that the case tables share. The
// ordering tests call the sort functions directly on pointers to rows and compare the ids joined
// into one string.
std::string error_of(std::string_view op, const Json& request) {
  const auto out = solar_suite_call(op, request);
  EXPECT_EQ(out.kind, SolarOutcomeKind::error) << out.text;
  return out.text;
}

// The label falls back to the id, so package("5kw", 5) carries no phase words and a case that
// needs them passes a label. Price follows size, which leaves id, size and label as all that
// varies between packages.
Json package(std::string id, double kw, std::string label = "") {
  return {{"variantId", id}, {"parentId", "p"}, {"parentName", "Home kits"},
          {"label", label.empty() ? id : label}, {"kw", kw}, {"price", kw * 1000}};
}

TEST(SolarMatchPackage, NearestWithItsNeighbours) {
  struct Case {
    std::string what;
    double kwp;
    // Held as JSON so that a case can send null as well as a text.
    Json phase;
    Json packages;
    // best, smaller, larger ("" for none), difference, capped
    std::string best, smaller, larger;
    double difference;
    bool capped;
  };
  // The difference is the chosen size less the size asked for: for 6 among 3, 5 and 8, the 5 is 1
  // away and the 8 is 2 away, so 5 wins with -1. Under the single-phase limit it is still taken
  // from the request, so 8 for 10 gives -2, and the 10 kW package is not even named as the larger
  // neighbour. In three mode an unlabelled 12 kW package can be a neighbour while an unlabelled 6
  // kW one cannot.
  const std::vector<Case> cases = {
      {"no phase words, single mode", 6, nullptr,
       Json::array({package("3kw", 3), package("5kw", 5), package("8kw", 8)}), "5kw", "3kw", "8kw", -1, false},
      {"a tie goes to the larger", 6, nullptr, Json::array({package("5kw", 5), package("7kw", 7)}), "7kw", "5kw", "", 1,
       false},
      {"single phase held to 8 kW", 10, "single",
       Json::array({package("5kw", 5), package("8kw", 8), package("10kw", 10)}), "8kw", "5kw", "", -2, true},
      {"three mode above 8 kWp", 10, nullptr,
       Json::array({package("6kw", 6), package("10kw", 10, "10kW 3P"), package("12kw", 12)}), "10kw", "", "12kw", 0,
       false},
      {"the label names the phase", 12, "three",
       Json::array({package("12s", 12, "12 kW Single-Phase"), package("12t", 12, "Three-phase 12 kW"),
                    package("9t", 9, "9 kW three phase")}),
       "12t", "9t", "", 0, false},
      // Same size: the first in the list is chosen and the second is its larger neighbour.
      {"equal sizes keep list order", 5, nullptr, Json::array({package("p", 5), package("q", 5)}), "p", "", "q", 0, false},
      // "Three" with a capital is no phase: 5 kWp without a phase is single mode.
      {"a capital T is no phase", 5, "Three", Json::array({package("5kw", 5), package("12t", 12, "12 kW 3P")}), "5kw",
       "", "", 0, false},
  };
  for (const auto& c : cases) {
    const Json got = answer_json("solar_match_package", {{"kwp", c.kwp}, {"phase", c.phase}, {"packages", c.packages}});
    // An answer of null would make the member lookups below meaningless, so the test stops here.
    ASSERT_TRUE(got.is_object()) << c.what << ": " << got.dump();
    EXPECT_EQ(got["best"]["variantId"], c.best) << c.what;
    // A missing neighbour is null in the answer and "" in the table.
    EXPECT_EQ(got["smaller"].is_null() ? "" : got["smaller"]["variantId"].get<std::string>(), c.smaller) << c.what;
    EXPECT_EQ(got["larger"].is_null() ? "" : got["larger"]["variantId"].get<std::string>(), c.larger) << c.what;
    EXPECT_DOUBLE_EQ(got["difference"].get<double>(), c.difference) << c.what;
    EXPECT_EQ(got["cappedToSinglePhase"], c.capped) << c.what;
  }
  // The record's member order is the answer's.
  const auto text = solar_suite_call("solar_match_package", Json{{"kwp", 5}, {"packages", {package("a", 5)}}}).text;
  EXPECT_LT(text.find("\"best\""), text.find("\"difference\""));
  EXPECT_LT(text.find("\"larger\""), text.find("\"cappedToSinglePhase\""));
}

TEST(SolarMatchPackage, NoMatchAnswersNull) {
  // The only package is three-phase, so the last request, 5 kWp without a phase and therefore in
  // single mode, finds no candidate although the list is not empty.
  const Json three_only = Json::array({package("12t", 12, "12 kW 3P")});
  // A size of 0 or less, an empty list and a list without a suitable package all give the answer
  // null, not an error.
  for (const Json& req : {Json{{"kwp", 0}, {"packages", three_only}}, Json{{"kwp", -2}, {"packages", three_only}},
                          Json{{"kwp", 5}, {"packages", Json::array()}},
                          // a single-phase 10 kW package is never offered
                          Json{{"kwp", 10}, {"phase", "single"}, {"packages", {package("10s", 10, "10kW Single Phase")}}},
                          Json{{"kwp", 5}, {"packages", three_only}}})
    EXPECT_EQ(solar_suite_call("solar_match_package", req).text, "null") << req.dump();
  // The array form reads like the object form.
  EXPECT_EQ(solar_suite_call("solar_match_package", Json::array({6, nullptr, {package("5kw", 5)}})),
            solar_suite_call("solar_match_package", Json{{"kwp", 6}, {"packages", {package("5kw", 5)}}}));
}

TEST(SolarInstallmentQuote, FlatAndYearlyRateFigures) {
  struct Case {
    std::string what;
    Json request;
    std::string answer;  // exact text
  };
  // Flat marks the cash price up once, whatever the months: 100000 at 10 % is 110000, of which 20
  // % is 22000 down and 88000 / 12 = 7333.33 a month; 2 % over 2 months is 1020, not 1040. The
  // yearly rate charges only what the down payment leaves, and that payment is itself 20 % of the
  // total: 100000 - 21568.63 = 78431.37, times 1.1 is 86274.51 financed, which is 80 % of
  // 107843.14. There the rate grows with the term, so 24 months at 10 % add 20 %.
  const std::vector<Case> cases = {
      {"flat", {{"cashTotal", 100000}, {"downPaymentPercent", 20}, {"months", 12}, {"ratePercent", 10}},
       R"({"months":12,"downPaymentPercent":20.0,"downPayment":22000.0,"financed":88000.0,"ratePercent":10.0,"totalPayable":110000.0,"monthly":7333.33})"},
      {"yearly rate",
       {{"cashTotal", 100000}, {"downPaymentPercent", 20}, {"months", 12}, {"ratePercent", 10},
        {"interestMethod", "conventional_apr"}},
       R"({"months":12,"downPaymentPercent":20.0,"downPayment":21568.63,"financed":86274.51,"ratePercent":10.0,"totalPayable":107843.14,"monthly":7189.54})"},
      {"bridge flat", {{"cashTotal", 10000}, {"downPaymentPercent", 20}, {"months", 12}, {"ratePercent", 10}},
       R"({"months":12,"downPaymentPercent":20.0,"downPayment":2200.0,"financed":8800.0,"ratePercent":10.0,"totalPayable":11000.0,"monthly":733.33})"},
      {"bridge yearly rate",
       {{"cashTotal", 10000}, {"downPaymentPercent", 20}, {"months", 12}, {"ratePercent", 10},
        {"interestMethod", "conventional_apr"}},
       R"({"months":12,"downPaymentPercent":20.0,"downPayment":2156.86,"financed":8627.45,"ratePercent":10.0,"totalPayable":10784.31,"monthly":718.95})"},
      // Any other spelling is the flat markup.
      {"capitals are flat",
       {{"cashTotal", 10000}, {"downPaymentPercent", 20}, {"months", 12}, {"ratePercent", 10},
        {"interestMethod", "Conventional_APR"}},
       R"({"months":12,"downPaymentPercent":20.0,"downPayment":2200.0,"financed":8800.0,"ratePercent":10.0,"totalPayable":11000.0,"monthly":733.33})"},
      {"150 % down is all of it", {{"cashTotal", 1000}, {"downPaymentPercent", 150}, {"months", 6}, {"ratePercent", 10}},
       R"({"months":6,"downPaymentPercent":100.0,"downPayment":1100.0,"financed":0.0,"ratePercent":10.0,"totalPayable":1100.0,"monthly":0.0})"},
      {"negative down and rate are 0", {{"cashTotal", 1200}, {"downPaymentPercent", -5}, {"months", 12}, {"ratePercent", -3}},
       R"({"months":12,"downPaymentPercent":0.0,"downPayment":0.0,"financed":1200.0,"ratePercent":0.0,"totalPayable":1200.0,"monthly":100.0})"},
      {"the rate's second name", {{"cashTotal", 1000}, {"downPaymentPercent", 0}, {"months", 2}, {"monthlyRatePercent", 2}},
       R"({"months":2,"downPaymentPercent":0.0,"downPayment":0.0,"financed":1020.0,"ratePercent":2.0,"totalPayable":1020.0,"monthly":510.0})"},
      {"24 months doubles the yearly rate",
       {{"cashTotal", 1000}, {"downPaymentPercent", 0}, {"months", 24}, {"ratePercent", 10},
        {"interestMethod", "conventional_apr"}},
       R"({"months":24,"downPaymentPercent":0.0,"downPayment":0.0,"financed":1200.0,"ratePercent":10.0,"totalPayable":1200.0,"monthly":50.0})"},
      {"array form", Json::array({10000, 20, 12, 10}),
       R"({"months":12,"downPaymentPercent":20.0,"downPayment":2200.0,"financed":8800.0,"ratePercent":10.0,"totalPayable":11000.0,"monthly":733.33})"},
      {"no months", {{"cashTotal", 1000}, {"downPaymentPercent", 10}, {"months", 0}}, "null"},
      {"no price", {{"cashTotal", 0}, {"downPaymentPercent", 10}, {"months", 12}}, "null"},
      {"negative price", {{"cashTotal", -10}, {"downPaymentPercent", 10}, {"months", 12}}, "null"},
  };
  for (const auto& c : cases) {
    const auto out = solar_suite_call("solar_installment_quote", c.request);
    // A quote that cannot be made, for want of months or a price, is still an answer, with the
    // text null.
    EXPECT_EQ(out.kind, SolarOutcomeKind::answer) << c.what << ": " << out.text;
    // Both sides are parsed first, so spacing does not count here; the order of members is looked
    // at separately below.
    EXPECT_EQ(solar_json(out.text), solar_json(c.answer)) << c.what << ": " << out.text;
    // The members in the record's order, not byte order.
    if (c.answer != "null") {
      EXPECT_TRUE(out.text.starts_with("{\"months\":")) << out.text;
    }
  }
}

TEST(SolarInstallmentQuote, RequestsThatDoNotRead) {
  // The refusals share this beginning, which names the operation.
  const std::string prefix = "Invalid solar_installment_quote request: ";
  // The missing rate is not what is refused here: ratePercent may be left out, downPaymentPercent
  // may not.
  EXPECT_EQ(error_of("solar_installment_quote", {{"cashTotal", 100}, {"months", 3}}),
            prefix + "missing field `downPaymentPercent`");
  // Both keys name one field, so giving the two together is a duplicate, reported under
  // ratePercent whichever name came second.
  EXPECT_EQ(error_of("solar_installment_quote",
                     {{"cashTotal", 100}, {"downPaymentPercent", 1}, {"months", 3}, {"ratePercent", 1},
                      {"monthlyRatePercent", 2}}),
            prefix + "duplicate field `ratePercent`");
  // The 14 is the length of "invalid length"; what follows it in the message is not pinned.
  EXPECT_EQ(error_of("solar_installment_quote", Json::array({100, 20})).substr(0, prefix.size() + 14),
            prefix + "invalid length");
  // A fractional month count is refused, not rounded. The 12 is the length of "invalid type".
  EXPECT_EQ(error_of("solar_installment_quote", {{"cashTotal", 100}, {"downPaymentPercent", 1}, {"months", 2.5}})
                .substr(0, prefix.size() + 12),
            prefix + "invalid type");
  // Other keys change nothing.
  const Json plain = {{"cashTotal", 100}, {"downPaymentPercent", 10}, {"months", 4}};
  // The copy differs from `plain` by one unknown key alone, so equal outcomes show that the key is
  // ignored.
  Json extra = plain;
  extra["foo"] = Json::array({1, 2});
  EXPECT_EQ(solar_suite_call("solar_installment_quote", extra), solar_suite_call("solar_installment_quote", plain));
}

// `product` is JSON so that nullptr can stand for a line without a product, which is then matched
// by its name.
Json line(Json product, std::string name, double qty, double price) {
  return {{"productId", product}, {"name", name}, {"qty", qty}, {"price", price}};
}

TEST(SolarCheckQuotation, KindsAndDifferences) {
  const Json lines = Json::array({line("p-inv", "Inverter 5 kW", 1, 25000), line(nullptr, " Panel 450W ", 10, 1500)});
  // The first item matches by product id although its name differs. The second has an empty id,
  // which counts as none, and matches by name once case and outer spaces are set aside. Its
  // quantity is a text, and the two prices come under different keys.
  const Json same_items = Json::array({{{"productId", "p-inv"}, {"productName", "Inverter"}, {"quantity", 1},
                                        {"originalPrice", 25000.004}},
                                       {{"productId", ""}, {"name", "panel 450w"}, {"quantity", "10"}, {"unitPrice", 1500}}});
  struct Case {
    std::string what;
    Json request;
    std::string kind;
    std::vector<std::string> differences;
  };
  // Without an attached object the kind is "create"; without differences it is "same"; with some
  // it is "apply" for a draft, in whatever case that is written, and "replace" once past it. In
  // the long case displayQuantity 2 goes before quantity 20 and the selling unit's price is used,
  // 2.9999999999 is shown as 3, and the item of quantity 0 is not reported as gone. A discount of
  // -20 counts as 0.00, while "c1 " and "c1" are different customers. In the last case 1 + 2
  // matches 3, and the lines with no name or no quantity are not reported as added.
  const std::vector<Case> cases = {
      {"nothing attached", {{"lines", lines}}, "create", {}},
      {"an array attached", {{"attached", Json::array()}, {"lines", lines}}, "create", {}},
      {"a text attached", {{"attached", "q1"}, {"lines", lines}}, "create", {}},
      {"names keyed alike, a price within half a cent",
       {{"attached", {{"items", same_items}, {"customer_id", "c1"}, {"discount", "100"}}},
        {"lines", lines}, {"discount", 100}, {"customerId", "c1"}},
       "same", {}},
      {"quantities, prices, missing and new lines",
       {{"attached",
         {{"status", "Draft"},
          {"items",
           {{{"productId", "p-inv"}, {"name", "Inverter"}, {"displayQuantity", "2"}, {"quantity", "20"},
             {"sellingUnit", {{"price", 150}}}},
            {{"name", "Cable"}, {"quantity", 2.9999999999}, {"unitPrice", 10}},
            {{"productId", "a7"}, {"name", "Gone"}, {"quantity", 0}}}}}},
        {"lines", {line("p-inv", "Inverter 5 kW", 1, 25000), line(nullptr, "Rail", 2.5, 10)}}},
       "apply",
       {"Inverter 5 kW: 2 on the quotation, 1 now", "Inverter 5 kW: priced 150.00 on the quotation, 25000.00 now",
        "No longer in the project: Cable × 3", "Added: Rail × 2.5"}},
      {"discount and customer, sent",
       {{"attached", {{"status", "sent"}, {"discount", 50}, {"customer_id", "c1"}}},
        {"discount", -20}, {"customerId", "c1 "}},
       "replace",
       {"Discount: 50.00 on the quotation, 0.00 now", "The quotation is for a different customer than the project"}},
      {"a status with a leading space is past draft",
       {{"attached", {{"status", " draft"}}}, {"lines", {line("x", "X", 1, 1)}}}, "replace", {"Added: X × 1"}},
      // Two design lines of one product add up; the first one's price is compared.
      {"lines of one product add up",
       {{"attached", {{"items", {{{"productId", "b1"}, {"name", "B"}, {"quantity", 3}, {"originalPrice", 0}}}}}},
        {"lines", {line("b1", "B", 1, 0), line("b1", "B", 2, 9), line("z", "", 4, 1), line("y", "Y", 0, 1)}},
        {"customerId", ""}},
       "same", {}},
  };
  for (const auto& c : cases) {
    const Json got = answer_json("solar_check_quotation", c.request);
    EXPECT_EQ(got["kind"], c.kind) << c.what << ": " << got.dump();
    // The list is compared as a JSON array, so the order of the sentences is checked too, and an
    // empty list must be present as an array.
    EXPECT_EQ(got["differences"], Json(c.differences)) << c.what;
  }
}

TEST(SolarCheckQuotation, ItemsComeInKeyOrder) {
  // Ids before name keys ("~" follows letters and digits); one key's lines of both sides together.
  const Json request = {{"attached", {{"items", {{{"name", "cable"}, {"quantity", 1}}, {{"productId", "b1"}, {"quantity", 1}}}}}},
                        {"lines", {line("b1", "Box", 2, 0), line("a7", "Arrester", 1, 0)}}};
  const Json got = answer_json("solar_check_quotation", request);
  // The keys are a7, b1 and the name key of "cable", in that order, though the request lists them
  // otherwise. The quotation's b1 item has no name, so "Box" comes from the design's line.
  EXPECT_EQ(got["differences"], Json({"Added: Arrester × 1", "Box: 1 on the quotation, 2 now",
                                      "No longer in the project: cable × 1"}));
  EXPECT_TRUE(solar_suite_call("solar_check_quotation", request).text.starts_with("{\"kind\":"));
  // An empty customer id on the quotation is no customer, as the project's none is.
  EXPECT_EQ(check_quotation(Json{{"customer_id", ""}}, {}, std::nullopt, std::nullopt).kind, "same");
}

TEST(SolarOrdering, PackagesBySizeStable) {
  // The ids are the positions in the list, so the two packages of size 8 can be told apart after
  // sorting.
  std::vector<SystemPackage> packages(4);
  const double sizes[] = {8, 3, 8, 5};
  for (std::size_t i = 0; i < packages.size(); ++i) {
    packages[i].variant_id = std::to_string(i);
    packages[i].kw = sizes[i];
  }
  // The pointers lead into `packages`, which must not grow or move while they are in use.
  std::vector<const SystemPackage*> refs;
  for (const auto& p : packages) refs.push_back(&p);
  sort_packages_by_size(refs);
  std::string order;
  for (const auto* p : refs) order += p->variant_id;
  // Sizes 3, 5, 8, 8 belong to ids 1, 3, 0 and 2; the equal ones keep their list order, 0 before
  // 2.
  EXPECT_EQ(order, "1302");
}

// Each row's id is its position among the specs, so an expected order such as "2 1 0 3 " reads as
// positions in the case's own list.
std::vector<SolarMaterial> boxes(const std::vector<Json>& specs) {
  std::vector<SolarMaterial> rows(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    rows[i].id = std::to_string(i);
    rows[i].kind = ComponentKind::protection;
    rows[i].spec = specs[i];
  }
  return rows;
}

// Takes the sort as a parameter so that both protection orders share it. Only the pointers are
// moved; the rows stay as they are.
template <class Sort>
std::string sorted_ids(const std::vector<SolarMaterial>& rows, Sort sort) {
  std::vector<const SolarMaterial*> refs;
  for (const auto& r : rows) refs.push_back(&r);
  sort(refs);
  std::string ids;
  // A space follows each id, the last one too, so the expected texts end in a space.
  for (const auto* r : refs) ids += r->id + " ";
  return ids;
}

TEST(SolarOrdering, CombinerRowsByInputsThenOutputs) {
  struct Case {
    std::string what;
    std::vector<Json> specs;
    std::string order;
  };
  // Inputs decide and outputs break ties, with 999 for a count that is missing or no number. In
  // the first case the pairs (4,2), (2,4), (2,2) and (999,2) sort to 2 1 0 3. In the third, 2.9
  // becomes 2 and ties with the real 2, keeping list order, while -1 becomes 0 and leads. In the
  // fourth, both missing counts come before 1500, and the one with outputs goes first.
  const std::vector<Case> cases = {
      {"inputs then outputs, a missing count late",
       {{{"strings_in", 4}, {"outputs", 2}}, {{"strings_in", 2}, {"outputs", 4}}, {{"strings_in", 2}, {"outputs", 2}},
        {{"outputs", 2}}},
       "2 1 0 3 "},
      {"texts of numbers count, words do not",
       {{{"strings_in", "6 inputs"}}, {{"strings_in", " 6 "}}, {{"strings_in", "7"}}, {{"strings_in", ""}}},
       "1 2 0 3 "},
      {"truncated toward zero and held at 0",
       {{{"strings_in", 2.9}}, {{"strings_in", 2}}, {{"strings_in", 1}}, {{"strings_in", -1}}}, "3 2 0 1 "},
      {"999 stands for missing, a real 1500 after it",
       {{{"strings_in", 1500}}, {{"outputs", 1}}, {{"strings_in", 1e30}}, Json::array({1})}, "1 3 0 2 "},
      {"no outputs sorts after outputs below 999",
       {{{"strings_in", 2}}, {{"strings_in", 2}, {"outputs", 998}}}, "1 0 "},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_ids(boxes(c.specs), sort_combiner_rows), c.order) << c.what;
}

TEST(SolarOrdering, AcProtectionRowsByRating) {
  struct Case {
    std::string what;
    std::vector<Json> specs;
    std::string order;
  };
  // Ratings are compared as they are, neither truncated nor held at 0 like the combiner's counts,
  // so -5 comes before 0. A quoted "20" counts as 20; rows without a usable rating go behind all
  // others in list order, as do equal ratings among themselves: 16, 10, missing, 20, 10 sorts to 1
  // 4 0 3 2.
  const std::vector<Case> cases = {
      {"the lowest first, missing last",
       {{{"rating_a", 16}}, {{"rating_a", 10}}, Json::object(), {{"rating_a", "20"}}, {{"rating_a", 10}}},
       "1 4 0 3 2 "},
      {"what is no number is missing",
       {{{"rating_a", "inf"}}, {{"rating_a", "NaN"}}, {{"rating_a", true}}, {{"rating_a", nullptr}}, {{"rating_a", 63}}},
       "4 0 1 2 3 "},
      {"negative before zero, 0 equal to -0",
       {{{"rating_a", 0}}, {{"rating_a", -0.0}}, {{"rating_a", -5}}}, "2 0 1 "},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_ids(boxes(c.specs), sort_ac_protection_rows), c.order) << c.what;
}

}  // namespace
}  // namespace pos::solar
