// The solar PV proposal as the front end sends it: the document, its sections and optional
// sections, the offered system and its upgrade columns, and the rows of its lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/records/proposal_doc.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar::proposal {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// One reading and what it must give: "(read)" or the refusal's text.
struct ProposalCase {
  const char* what;
  // Readers of different records share this one signature, because the record itself is dropped
  // and only the outcome's text is left to compare.
  std::function<std::string(const Json&)> read;
  const char* text;
  // Compared as a whole sentence, so a change in a refusal's wording fails the case just as a
  // wrongly accepted value does.
  std::string outcome;
};

// Fits a typed reader to the tables: refusal_of reduces its result to a string inside the lambda,
// so one table can hold read_proposal_bill next to read_proposal_savings.
template <class Read>
std::function<std::string(const Json&)> outcome_of(Read read) {
  // The reader is captured by value, so the function can outlive this call, and each reading gets
  // a ReadContext of its own.
  return [read](const Json& v) { return refusal_of(read(v, ReadContext{})); };
}

// A mismatch is an EXPECT, not an ASSERT: one wrong outcome is reported and the remaining cases
// still run.
void expect_outcomes(const std::vector<ProposalCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.read(solar_json(c.text)), c.outcome) << c.what << ": " << c.text;
}

// A record may come as an object with named members or as an array with members by position. With
// either form empty no member is given, and the result has to be the document with its defaults,
// not a refusal.
TEST(ProposalDocument, EmptyFormsGiveTheDefaultDocument) {
  for (const char* text : {"{}", "[]"}) {
    const ProposalDoc doc = read_ok(read_proposal_doc(solar_json(text)), text);
    EXPECT_EQ(doc, ProposalDoc{}) << text;
    // The comparison with ProposalDoc{} would still pass if a default in the struct changed,
    // because both sides would change together. These checks pin the defaults themselves, such as
    // net metering and the domestic tariff.
    EXPECT_TRUE(doc.reference.empty() && doc.currency.empty() && doc.years.empty() && doc.assumptions.empty());
    EXPECT_FALSE(doc.electrical || doc.upgrade || doc.home || doc.application_pack || doc.note) << text;
    EXPECT_EQ(doc.system.system_type, SystemType::net_metering);
    EXPECT_FALSE(doc.system.price || doc.system.installation_fee);
    EXPECT_EQ(doc.bill.category, TariffCategory::domestic);
    EXPECT_FALSE(doc.bill.utility || doc.savings.payback_year || doc.site.atoll || doc.contact.phone);
  }
}

// Both forms fill the same fields and may be nested in each other: the document is an object, its
// "plans" an array, and the two plans in it are an array and an object.
TEST(ProposalDocument, MembersLandWhereTheyBelong) {
  // Two elements fill the first two members in order. The missing tail is no error and keeps its
  // defaults, as customer_name shows.
  const ProposalDoc listed = read_ok(read_proposal_doc(solar_json(R"(["P-7", "Villa roof"])")));
  EXPECT_EQ(listed.reference, "P-7");
  EXPECT_EQ(listed.project_name, "Villa roof");
  EXPECT_TRUE(listed.customer_name.empty());

  // A null "note" stands for absent, while "notes" is an unknown key whose text must not end up in
  // note. Several rows leave members out on purpose, to show what fills the gap.
  const ProposalDoc doc = read_ok(read_proposal_doc(solar_json(R"({
      "reference": "P-9", "customerName": "   ", "currency": "MVR", "note": null, "notes": "skipped",
      "system": {"label": "5 kW", "kwp": 5.5, "panelCount": 10, "systemType": "off-grid", "price": 65000},
      "site": ["H. Blue", null, "Kaafu", 5.6, "atoll"],
      "bill": {"category": "B", "utility": "stelco", "unitsPerMonth": 300},
      "generation": {"annualKwh": 7800, "monthly": [["Jan", 640], {"month": "Feb", "kwh": 610}]},
      "savings": [1200, 14400, 360000, 7],
      "years": [[1, 7800, 14400, 14400], {"year": 2, "cumulative": 28600}],
      "capacity": {"dailyKwh": 21, "scenarios": [{"title": "Cool nights", "share": 1.2,
                   "items": [["ac", "ac-night", "Aircon, 12,000 BTU inverter", "8 hours", 2]]}]},
      "home": [12.5, 3],
      "plans": [[12, 950.5], {"months": 24, "monthly": 500, "advance": 6500, "total": 18500}],
      "timeline": [["Site survey"], {"title": "Installation", "needs": ["Roof access"]}],
      "applicationPack": {"weProvide": ["SLD"], "youProvide": [["ID card copy"]]},
      "electrical": {"status": "pass", "inverters": [{"name": "SUN-5K", "kw": 5, "kwp": 6,
                     "trackers": [{"mppt": 1, "status": "ok"}]}]},
      "recommendations": ["Clean panels monthly"], "contact": {"phone": "7771234"},
      "assumptions": ["Tariff as of 2025"]})")));
  EXPECT_EQ(doc.reference, "P-9");
  EXPECT_EQ(doc.customer_name, "   ");  // kept untrimmed; the paper trims for its heading
  EXPECT_FALSE(doc.note);
  EXPECT_EQ(doc.system.system_type, SystemType::off_grid);
  EXPECT_EQ(doc.system.panel_count, 10u);
  // An optional equals a plain number only when it holds one, so this checks that the price is
  // present as well as its amount. The same goes for atoll, utility and payback_year further down.
  EXPECT_EQ(doc.system.price, 65000.0);
  EXPECT_EQ(doc.site.address, "H. Blue");
  // The null in second place still takes its position: island is absent, and "Kaafu" stays on
  // atoll and 5.6 on sun_hours. Dropping nulls first would shift both by one.
  EXPECT_FALSE(doc.site.island);
  EXPECT_EQ(doc.site.atoll, "Kaafu");
  EXPECT_EQ(doc.site.sun_hours, 5.6);
  EXPECT_EQ(doc.bill.category, TariffCategory::business);
  EXPECT_EQ(doc.bill.utility, ElectricUtility::stelco);
  EXPECT_EQ(doc.generation.monthly, (std::vector<ProposalMonthGen>{{"Jan", 640}, {"Feb", 610}}));
  EXPECT_EQ(doc.savings.payback_year, 7u);
  // The second row names only year and cumulative, so its two middle numbers are 0; nothing is
  // carried over from the row before.
  EXPECT_EQ(doc.years, (std::vector<ProposalYearPoint>{{1, 7800, 14400, 14400}, {2, 0, 0, 28600}}));
  ASSERT_EQ(doc.capacity.scenarios.size(), 1u);
  EXPECT_EQ(doc.capacity.scenarios[0].share, 1.2);
  EXPECT_EQ(doc.capacity.scenarios[0].items,
            (std::vector<ProposalCapacityItem>{{"ac", "ac-night", "Aircon, 12,000 BTU inverter", "8 hours", 2}}));
  // Ends the test when the section is missing, since reading through an empty optional on the next
  // lines would be undefined. The ASSERT_EQ lines on list sizes guard the indexing after them in
  // the same way.
  ASSERT_TRUE(doc.home);
  EXPECT_EQ(doc.home->daily_kwh, 12.5);
  EXPECT_EQ(doc.home->ac_rooms, 3u);
  // The values stand for months, monthly, advance and total. A total left out stays 0 and is not
  // worked out: [12, 950.5] does not become 12 × 950.5 = 11406.
  EXPECT_EQ(doc.plans, (std::vector<ProposalInstallmentPlan>{{12, 950.5, 0, 0}, {24, 500, 6500, 18500}}));
  ASSERT_EQ(doc.timeline.size(), 2u);
  EXPECT_EQ(doc.timeline[0], (ProposalStep{"Site survey", "", {}, {}}));
  EXPECT_EQ(doc.timeline[1].needs, std::vector<std::string>{"Roof access"});
  ASSERT_TRUE(doc.application_pack);
  EXPECT_EQ(doc.application_pack->you_provide, (std::vector<ProposalTheirItem>{{"ID card copy", std::nullopt}}));
  ASSERT_TRUE(doc.electrical);
  ASSERT_EQ(doc.electrical->inverters.size(), 1u);
  EXPECT_EQ(doc.electrical->inverters[0].kwp, 6.0);
  ASSERT_EQ(doc.electrical->inverters[0].trackers.size(), 1u);
  EXPECT_EQ(doc.electrical->inverters[0].trackers[0].status, "ok");
  // The document has no "upgrade" key at all, which leaves the optional section as empty as an
  // explicit null would.
  EXPECT_FALSE(doc.upgrade);
  EXPECT_EQ(doc.contact.phone, "7771234");
  EXPECT_FALSE(doc.contact.email);
  EXPECT_EQ(doc.assumptions, std::vector<std::string>{"Tariff as of 2025"});
}

TEST(ProposalDocument, RefusalsOfTheDocument) {
  const auto doc = outcome_of(&read_proposal_doc);
  // The first two rows mark the limit: by position the document takes 24 values, and a 25th is
  // refused by length. Later rows tell plain sections, where null is refused, from optional ones,
  // where it means absent. In "deep" the fault sits in an item of a scenario, and the refusal is
  // the bare sentence of that fault, with no path to it.
  expect_outcomes({
      {"too long", doc, "[\"\",\"\",\"\",\"\",\"\",\"\",{},{},{},{},{},{},[],null,null,{},null,[],[],null,[],null,{},[],1]",
       "invalid length 25, expected fewer elements in array"},
      {"24 read", doc, "[\"\",\"\",\"\",\"\",\"\",\"\",{},{},{},{},{},{},[],null,null,{},null,[],[],null,[],null,{},[]]",
       "(read)"},
      {"text null", doc, R"({"reference": null})", "invalid type: null, expected a string"},
      {"section null", doc, R"({"bill": null})", "invalid type: null, expected struct ProposalBill"},
      {"site null", doc, R"({"site": null})", "invalid type: null, expected struct ProposalSite"},
      {"optional null", doc, R"({"home": null, "upgrade": null, "electrical": null, "applicationPack": null})", "(read)"},
      {"number as text", doc, R"({"bill": {"unitsPerMonth": "300"}})", "invalid type: string \"300\", expected f64"},
      {"list null", doc, R"({"recommendations": null})", "invalid type: null, expected a sequence"},
      {"list element", doc, R"({"recommendations": ["Tilt 10 degrees", 5]})",
       "invalid type: integer `5`, expected a string"},
      // Of two bad members the one whose key sorts first is reported.
      {"first key", doc, R"({"years": 1, "assumptions": 2})", "invalid type: integer `2`, expected a sequence"},
      {"deep", doc, R"({"capacity": {"scenarios": [{"items": [{"count": -2}]}]}})",
       "invalid value: integer `-2`, expected usize"},
      {"whole", doc, "7", "invalid type: integer `7`, expected struct ProposalDoc"},
      {"text", doc, R"("proposal")", "invalid type: string \"proposal\", expected struct ProposalDoc"},
  });
}

// These readers answer in two layers: a refusal or a reading, and within a reading a section or
// none. Null is none, while {} and [] are a section that is present and filled with defaults.
TEST(ProposalOptionalSections, NullIsAbsentAndEmptyIsComplete) {
  // Used here in place of outcome_of, whose "(read)" would not tell an absent section from a
  // present one.
  const auto absent = [](auto read) {
    return [read](const char* text) {
      auto r = read(solar_json(text), ReadContext{});
      // The result r is tested first because only a successful reading has an optional to ask. A
      // refusal returns its own message, so a failing row shows the reason.
      return r ? (r->has_value() ? std::string("present") : std::string("none")) : r.error().message;
    };
  };
  const std::vector<std::pair<const char*, std::function<std::string(const char*)>>> readers = {
      {"home", absent(&read_proposal_home)},
      {"upgrade", absent(&read_proposal_upgrade)},
      {"applicationPack", absent(&read_proposal_application_pack)},
      {"electrical", absent(&read_proposal_electrical_check)},
      {"included", absent(&read_proposal_included_list)},
      {"installation", absent(&read_proposal_installation_fee)},
  };
  for (const auto& [name, read] : readers) {
    EXPECT_EQ(read("null"), "none") << name;
    EXPECT_EQ(read("{}"), "present") << name;
    EXPECT_EQ(read("[]"), "present") << name;
  }
  // An optional equals a plain record only when it is present, so these comparisons would also
  // fail if {} were taken for an absent section.
  EXPECT_EQ(read_ok(read_proposal_upgrade(solar_json("{}"))), ProposalUpgrade{});
  EXPECT_EQ(read_ok(read_proposal_included_list(solar_json("{}"))), ProposalIncludedList{});
  EXPECT_EQ(read_ok(read_proposal_home(solar_json("[12.5, 3]"))),
            (ProposalHome{12.5, 3, "", 0, {}}));
  // A null rate is absent, but kw is a plain number and refuses null, as the "fee kw null" row
  // shows. The amount, left out here, is 0.
  const auto fee = read_ok(read_proposal_installation_fee(solar_json(R"({"ratePerKw": null, "kw": 5})")));
  EXPECT_EQ(fee, (ProposalInstallationFee{std::nullopt, 5, 0}));
  const auto included = read_ok(read_proposal_included_list(solar_json(
      R"({"quotationNumber": null, "sections": [["Included Equipment", [["Inverter", 1, "pcs"]]]],
          "installation": {"ratePerKw": 1500, "kw": 5, "amount": 7500}})")));
  ASSERT_TRUE(included);
  EXPECT_FALSE(included->quotation_number);
  ASSERT_TRUE(included->installation);
  EXPECT_EQ(included->installation->rate_per_kw, 1500.0);
  ASSERT_EQ(included->sections.size(), 1u);
  // The whole number 1 is accepted where a floating 1.0 is stored. The reverse does not hold: a
  // count refuses 3.0.
  EXPECT_EQ(included->sections[0].items, (std::vector<ProposalIncludedItem>{{"Inverter", 1.0, "pcs"}}));

  // Counts are refused in two ways. Both 2.5 and 3.0 have the wrong type, because they are written
  // as floating numbers; -1 is a whole number and so has the right type but a wrong value.
  // ProposalHome has five members, which makes the array of six one too long.
  expect_outcomes({
      {"home rooms fraction", outcome_of(&read_proposal_home), R"({"acRooms": 2.5})",
       "invalid type: floating point `2.5`, expected usize"},
      {"home rooms 3.0", outcome_of(&read_proposal_home), R"({"acRooms": 3.0})",
       "invalid type: floating point `3.0`, expected usize"},
      {"home rooms negative", outcome_of(&read_proposal_home), R"({"acRooms": -1})",
       "invalid value: integer `-1`, expected usize"},
      {"home six", outcome_of(&read_proposal_home), "[0, 0, \"\", 0, [], 1]",
       "invalid length 6, expected fewer elements in array"},
      {"home use null", outcome_of(&read_proposal_home), R"({"acUse": null})", "invalid type: null, expected a string"},
      {"home kind", outcome_of(&read_proposal_home), "true", "invalid type: boolean `true`, expected struct ProposalHome"},
      {"upgrade today null", outcome_of(&read_proposal_upgrade), R"({"today": null})",
       "invalid type: null, expected struct ProposalPhaseOption"},
      {"fee kw null", outcome_of(&read_proposal_installation_fee), R"({"kw": null})",
       "invalid type: null, expected f64"},
      {"pack element", outcome_of(&read_proposal_application_pack), R"({"weProvide": ["SLD", 3]})",
       "invalid type: integer `3`, expected a string"},
      {"pack null list", outcome_of(&read_proposal_application_pack), R"({"youProvide": null})",
       "invalid type: null, expected a sequence"},
      {"check kind", outcome_of(&read_proposal_electrical_check), "12",
       "invalid type: integer `12`, expected struct ProposalElectricalCheck"},
      {"check strings", outcome_of(&read_proposal_electrical_check), R"({"strings": 3.0})",
       "invalid type: floating point `3.0`, expected usize"},
      {"included kind", outcome_of(&read_proposal_included_list), R"("all of it")",
       "invalid type: string \"all of it\", expected struct ProposalIncludedList"},
  });
}

TEST(ProposalSections, SectionsAndOptions) {
  const ProposalBill bill = read_ok(read_proposal_bill(solar_json(R"(["B", "stelco", 450])")));
  EXPECT_EQ(bill, (ProposalBill{TariffCategory::business, ElectricUtility::stelco, 450, 0, 0, 0}));
  // A null utility is the same as no utility, so the bill equals the default one. The category has
  // no such freedom: its null is refused in the table that follows.
  EXPECT_EQ(read_ok(read_proposal_bill(solar_json(R"({"utility": null})"))), ProposalBill{});
  EXPECT_EQ(read_ok(read_proposal_savings(solar_json(R"({"paybackYear": 7})"))).payback_year, 7u);
  EXPECT_FALSE(read_ok(read_proposal_savings(solar_json(R"({"paybackYear": null})"))).payback_year);
  // A choice may also be written as an object whose single key names it, with null as the value.
  // This second form is why a null category is answered with "expected string or map".
  EXPECT_EQ(read_ok(read_proposal_system(solar_json(R"({"systemType": {"grid-backup": null}})"))).system_type,
            SystemType::grid_backup);
  EXPECT_FALSE(read_ok(read_proposal_system(solar_json(R"({"price": null})"))).price);
  const ProposalPhaseOption option = read_ok(read_proposal_phase_option(solar_json("[5, 12, 0.8]")));
  // The array fills the first three of eight values. Of the rest, the two optional ones are absent
  // and the numbers are 0.
  EXPECT_EQ(option, (ProposalPhaseOption{5, 12, 0.8, 0, 0, std::nullopt, std::nullopt, 0}));
  const ProposalSite site = read_ok(read_proposal_site(solar_json(R"({"atoll": null, "sunHours": 5})")));
  EXPECT_EQ(site, (ProposalSite{std::nullopt, std::nullopt, std::nullopt, 5.0, ""}));

  // Names of choices match letter for letter: "d" and "Stelco" are refused although "D" and
  // "stelco" are read. The refusal lists the allowed names, joined by "or" when there are two and
  // after "one of" when there are three. The length rows give one value too many: a bill has six,
  // so seven are refused although each of them would fit a bill by its kind.
  expect_outcomes({
      {"category null", outcome_of(&read_proposal_bill), R"({"category": null})",
       "invalid type: null, expected string or map"},
      {"category unknown", outcome_of(&read_proposal_bill), R"({"category": "d"})",
       "unknown variant `d`, expected `D` or `B`"},
      {"utility unknown", outcome_of(&read_proposal_bill), R"({"utility": "Stelco"})",
       "unknown variant `Stelco`, expected `fenaka` or `stelco`"},
      {"bill seven", outcome_of(&read_proposal_bill), "[\"D\", null, 0, 0, 0, 0, 0]",
       "invalid length 7, expected fewer elements in array"},
      {"payback fraction", outcome_of(&read_proposal_savings), R"({"paybackYear": 7.0})",
       "invalid type: floating point `7.0`, expected usize"},
      {"impact four", outcome_of(&read_proposal_impact), "[1, 2, 3, 4]",
       "invalid length 4, expected fewer elements in array"},
      {"rooms negative", outcome_of(&read_proposal_capacity), R"({"rooms": -1})",
       "invalid value: integer `-1`, expected usize"},
      {"sun basis null", outcome_of(&read_proposal_site), R"({"sunBasis": null})",
       "invalid type: null, expected a string"},
      {"contact three", outcome_of(&read_proposal_contact), "[null, null, null]",
       "invalid length 3, expected fewer elements in array"},
      {"generation months null", outcome_of(&read_proposal_generation), R"({"monthly": null})",
       "invalid type: null, expected a sequence"},
      {"off-grid", outcome_of(&read_proposal_system), R"({"systemType": "off-grid"})", "(read)"},
      {"system type unknown", outcome_of(&read_proposal_system), R"({"systemType": "hybrid"})",
       "unknown variant `hybrid`, expected one of `net-metering`, `grid-backup`, `off-grid`"},
      {"panel count 12.0", outcome_of(&read_proposal_system), R"({"panelCount": 12.0})",
       "invalid type: floating point `12.0`, expected usize"},
      {"label null", outcome_of(&read_proposal_system), R"({"label": null})", "invalid type: null, expected a string"},
      {"system fifteen", outcome_of(&read_proposal_system), "[\"\",0,0,0,0,\"\",\"\",0,\"\",0,\"off-grid\",0,null,null,1]",
       "invalid length 15, expected fewer elements in array"},
      {"option nine", outcome_of(&read_proposal_phase_option), "[0, 0, 0, 0, 0, null, null, 0, 1]",
       "invalid length 9, expected fewer elements in array"},
      {"option payback 6.5", outcome_of(&read_proposal_phase_option), R"({"paybackYear": 6.5})",
       "invalid type: floating point `6.5`, expected usize"},
      {"bill kind", outcome_of(&read_proposal_bill), "1", "invalid type: integer `1`, expected struct ProposalBill"},
  });
}

TEST(ProposalRows, RowsChecksAndPlans) {
  EXPECT_EQ(read_ok(read_proposal_step(solar_json(R"(["Site survey"])"))), (ProposalStep{"Site survey", "", {}, {}}));
  // Four spellings of one row: the note null or left out, in an object or in an array. In each of
  // them it is absent, not an empty text.
  for (const char* text : {R"({"item": "ID card copy", "note": null})", R"({"item": "ID card copy"})",
                           R"(["ID card copy"])", R"(["ID card copy", null])"})
    EXPECT_EQ(read_ok(read_proposal_their_item(solar_json(text))), (ProposalTheirItem{"ID card copy", std::nullopt}))
        << text;
  EXPECT_EQ(read_ok(read_proposal_year_point(solar_json(R"({"kwh": 1200})"))).kwh, 1200.0);
  EXPECT_EQ(read_ok(read_proposal_installment_plan(solar_json("[12, 950.5]"))),
            (ProposalInstallmentPlan{12, 950.5, 0, 0}));
  const auto section =
      read_ok(read_proposal_included_section(solar_json(R"(["Included Equipment", [["Inverter", 1, "pcs"]]])")));
  EXPECT_EQ(section, (ProposalIncludedSection{"Included Equipment", {{"Inverter", 1.0, "pcs"}}}));
  EXPECT_EQ(read_ok(read_proposal_capacity_scenario(solar_json(R"({"share": 1.2})"))).share, 1.2);
  // Keys match exactly: another letter case is an unknown key, skipped.
  EXPECT_EQ(read_ok(read_proposal_home_part(solar_json(R"({"key": "ac", "dailykwh": 9})"))),
            (ProposalHomePart{"ac", 0}));
  EXPECT_EQ(read_ok(read_proposal_included_item(solar_json(R"({"name": "Rail", "Qty": 4})"))),
            (ProposalIncludedItem{"Rail", 0, ""}));
  // Nothing is compared with a range or another field.
  EXPECT_EQ(read_ok(read_proposal_installment_plan(solar_json(R"({"advance": 900, "total": 100})"))).total, 100.0);
  // The month is free text, so "Smarch" passes, and the negative output is kept as sent.
  EXPECT_EQ(read_ok(read_proposal_month_gen(solar_json(R"(["Smarch", -5])"))), (ProposalMonthGen{"Smarch", -5}));

  // Values are not converted to fit: the text "Us" does not become a list of one, nor the text
  // "640" a number. A list reader reports a bad element under the element's own record, so [1]
  // among the plans expects struct ProposalInstallmentPlan. An empty list is read, but null in its
  // place is refused.
  expect_outcomes({
      {"step five", outcome_of(&read_proposal_step), R"(["a", "b", [], [], "e"])",
       "invalid length 5, expected fewer elements in array"},
      {"step who text", outcome_of(&read_proposal_step), R"({"who": "Us"})",
       "invalid type: string \"Us\", expected a sequence"},
      {"step kind", outcome_of(&read_proposal_step), "3", "invalid type: integer `3`, expected struct ProposalStep"},
      {"note number", outcome_of(&read_proposal_their_item), R"({"note": 5})",
       "invalid type: integer `5`, expected a string"},
      {"year fraction", outcome_of(&read_proposal_year_point), R"({"year": 3.0})",
       "invalid type: floating point `3.0`, expected usize"},
      {"count negative", outcome_of(&read_proposal_capacity_item), R"({"count": -2})",
       "invalid value: integer `-2`, expected usize"},
      {"plan months 12.0", outcome_of(&read_proposal_installment_plan), "[12.0]",
       "invalid type: floating point `12.0`, expected usize"},
      {"plan five", outcome_of(&read_proposal_installment_plan), "[12, 1, 1, 1, 1]",
       "invalid length 5, expected fewer elements in array"},
      {"plan kind", outcome_of(&read_proposal_installment_plan_list), "[1]",
       "invalid type: integer `1`, expected struct ProposalInstallmentPlan"},
      {"section three", outcome_of(&read_proposal_included_section), R"(["Included Equipment", [], 1])",
       "invalid length 3, expected fewer elements in array"},
      {"section items null", outcome_of(&read_proposal_included_section), R"({"items": null})",
       "invalid type: null, expected a sequence"},
      {"inverter trackers", outcome_of(&read_proposal_inverter_check), R"({"trackers": [4]})",
       "invalid type: integer `4`, expected struct ProposalTrackerCheck"},
      {"item kwh text", outcome_of(&read_proposal_month_gen), R"({"kwh": "640"})",
       "invalid type: string \"640\", expected f64"},
      {"steps null", outcome_of(&read_proposal_step_list), "null", "invalid type: null, expected a sequence"},
      {"years empty", outcome_of(&read_proposal_year_point_list), "[]", "(read)"},
  });
}

}  // namespace
}  // namespace pos::solar::proposal
