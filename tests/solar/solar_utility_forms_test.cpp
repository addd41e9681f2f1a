// The proposals for a project's net-metering papers: the facts of the designed system, the text
// of each form field of the two utilities, the installer section blanked for a customer filing
// alone, the dates three months on, and the lines of the quota request letter, through the
// bridge and one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/design/run_lengths.hpp"
#include "solar/documents/utility_forms.hpp"
#include "tests/solar/solar_bos_fixture.hpp"
#include "tests/solar/solar_call.hpp"
#include "tests/solar/solar_form_field_rows.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::answer_json;
using test::solar_json;

constexpr std::string_view kAutofillOp = "solar_autofill_net_metering";
constexpr const char* kStelcoOffice = "ސްޓެލްކޯ އޮފީސް";
constexpr const char* kStelcoAddressee = "ސްޓޭޓް އިލެކްޓްރިކް ކޮމްޕެނީ ލިމިޓެޑްގެ";

// The built-in 550 W panel and 10 kW three-phase inverter as catalogue materials.
Json autofill_catalogue() {
  return solar_json(fmt::format(
      R"([{{"id":"mono-550","kind":"panel","name":"Mono 550","brand":"Sunrise","model":"SR-550M","spec":{}}},
          {{"id":"3p-lv-10","kind":"inverter","name":"Hybrid 10 kW","brand":"Volta","model":"V10-3P","spec":{}}}])",
      test::kMono550Spec, test::kThreePhase10Spec));
}

// 20 panels as one string of 10 on each tracker, a domestic bill of 900 units over 31 days, at a
// site in Kaafu without coordinates.
Json autofill_project() {
  return solar_json(R"({"id":"p-7","name":"Ali's roof","status":"design","source_type":"quote",
    "site":{"atoll":"K","address":"Maafannu, Male, Kaafu Atoll"},
    "design":{"panelMaterialId":"mono-550","inverterMaterialId":"3p-lv-10","panelCount":20,
              "billReading":{"units":900,"days":31}}})");
}

Json autofill_worked_request() {
  return {{"project", autofill_project()}, {"materials", autofill_catalogue()}, {"customerName", "Ahmed Ali"},
          {"customerMobile", "7771234"}, {"todayIso", "2024-11-30"}};
}

TEST(SolarAutofillNetMetering, WorkedProject) {
  const SolarOutcome out = solar_suite_call(kAutofillOp, autofill_worked_request());
  ASSERT_EQ(out.kind, SolarOutcomeKind::answer) << out.text;
  const Json a = solar_json(out.text);
  ASSERT_TRUE(a.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"fields", "quotaDefaults", "source", "utility", "values"}));
  EXPECT_TRUE(out.text.starts_with(R"({"fields":[)")) << out.text.substr(0, 40);

  // No utility asked for: STELCO's table, row for row.
  EXPECT_EQ(a["utility"], "stelco");
  EXPECT_EQ(a["fields"].size(), 29u);
  EXPECT_EQ(a["fields"], solar_json(test::kStelcoFormFieldsJson));

  const Json& src = a["source"];
  EXPECT_EQ(src["projectId"], "p-7");
  EXPECT_TRUE(src["reference"].is_null());
  EXPECT_EQ(src["customerName"], "Ahmed Ali");
  EXPECT_EQ(src["customerPhone"], "7771234");
  EXPECT_TRUE(src["customerEmail"].is_null());
  EXPECT_DOUBLE_EQ(src["kwp"].get<double>(), 11);
  EXPECT_EQ(src["panelCount"], 20);
  EXPECT_EQ(src["panelBrand"], "Sunrise");
  EXPECT_EQ(src["panelModel"], "SR-550M");
  EXPECT_EQ(src["panelWatts"], 550);
  EXPECT_EQ(src["inverterBrand"], "Volta");
  EXPECT_EQ(src["inverterModel"], "V10-3P");
  EXPECT_EQ(src["inverterKw"], 10);
  EXPECT_TRUE(src["inverterKva"].is_null());
  EXPECT_EQ(src["phase"], "three");
  EXPECT_NEAR(src["annualKwh"].get<double>(), 18164.38, 0.005);
  EXPECT_EQ(src["billCategory"], "D");
  EXPECT_TRUE(src["panelTechnology"].is_null());
  // The facts are a record: every field, in its order, absent ones as null.
  const auto source_at = out.text.find(R"("source":{)");
  ASSERT_NE(source_at, std::string::npos);
  EXPECT_EQ(out.text.substr(source_at, 60), R"("source":{"projectId":"p-7","reference":null,"customerName":)");
  EXPECT_NE(out.text.find(R"("billCategory":"D","panelTechnology":null},"utility":"stelco","values":{)"),
            std::string::npos);

  const std::string name = "އަޙްމަދު ޢަލީ";
  const std::string address = "މާފަންނު، ކ. މާލެ";
  const std::string later = "2025-02-28";
  EXPECT_EQ(a["values"], (Json{{"applicantName", name}, {"premisesName", name}, {"declarationName", name},
                               {"applicantAddress", address}, {"premisesAddress", address}, {"declarationAddress", address},
                               {"applicantPhone", "7771234"}, {"applicantEmail", ""}, {"applicantRelation", "owner"},
                               {"serviceType", "domestic"}, {"technologyType", "TopCon Mono Crystalline Cells"},
                               {"capacityKwpKva", "11 kWp / 10 kW"}, {"pvCapacity", "11,000W"},
                               {"panelBrand", "Sunrise"}, {"panelModel", "SR-550M 550 W x 20"},
                               {"inverterBrand", "Volta"}, {"inverterModel", "V10-3P"}, {"inverterCapacity", "10 kW"},
                               {"discharge", "10 kW"}, {"voltage", "400V / 230V"}, {"frequency", "50 Hz"},
                               {"annualGeneration", "18,164 kWh"}, {"estimatedStartDate", later},
                               {"estimatedConnectionDate", later}, {"completionDate", later}, {"commencementDate", later},
                               {"installerDate", "2024-11-30"}, {"declarationDate", "2024-11-30"}}));

  const Json& q = a["quotaDefaults"];
  EXPECT_EQ(q, (Json{{"address", "Maafannu, Male, Kaafu Atoll"}, {"addressee", kStelcoAddressee}, {"date", "2024-11-30"},
                     {"island", ""}, {"meterNumber", ""}, {"name", "Ahmed Ali"}, {"officeIsland", ""},
                     {"officeName", kStelcoOffice}, {"phone", "7771234"}, {"salutation", "male"},
                     {"subscriptionNumber", ""}, {"utility", "stelco"}}));
}

TEST(SolarAutofillNetMetering, WithoutAProject) {
  for (const char* utility : {"stelco", "fenaka"}) {
    const Json a = answer_json(kAutofillOp, {{"customerName", "Ahmed Ali"}, {"customerEmail", "ali@example.mv"},
                                     {"todayIso", "2023-12-31"}, {"utility", utility}, {"island", " Hulhumale "},
                                     {"meterNumber", " M-1 "}, {"subscriptionNumber", "S-9"}});
    SCOPED_TRACE(utility);
    const bool fenaka = std::string_view(utility) == "fenaka";
    EXPECT_EQ(a["utility"], utility);
    EXPECT_EQ(a["fields"], solar_json(fenaka ? test::kFenakaFormFieldsJson : test::kStelcoFormFieldsJson));

    // Only the customer is known; every other fact is null and the kWp 0.
    for (const auto& [key, value] : a["source"].items()) {
      if (key == "customerName") EXPECT_EQ(value, "Ahmed Ali");
      else if (key == "customerEmail") EXPECT_EQ(value, "ali@example.mv");
      else if (key == "kwp") EXPECT_EQ(value, 0.0);
      else EXPECT_TRUE(value.is_null()) << key << " " << value;
    }
    EXPECT_EQ(a["source"].size(), 19u);

    // The defaults of the table, empty capacities and the dates from todayIso, for either form.
    const std::string later = "2024-03-31";
    EXPECT_EQ(a["values"], (Json{{"applicantName", "އަޙްމަދު ޢަލީ"}, {"premisesName", "އަޙްމަދު ޢަލީ"},
                                 {"declarationName", "އަޙްމަދު ޢަލީ"}, {"applicantAddress", ""}, {"premisesAddress", ""},
                                 {"declarationAddress", ""}, {"applicantPhone", ""}, {"applicantEmail", "ali@example.mv"},
                                 {"applicantRelation", "owner"}, {"serviceType", "domestic"},
                                 {"technologyType", "TopCon Mono Crystalline Cells"}, {"capacityKwpKva", ""},
                                 {"pvCapacity", ""}, {"panelBrand", ""}, {"panelModel", ""}, {"inverterBrand", ""},
                                 {"inverterModel", ""}, {"inverterCapacity", ""}, {"discharge", ""}, {"voltage", "230V"},
                                 {"frequency", "50 Hz"}, {"annualGeneration", ""}, {"estimatedStartDate", later},
                                 {"estimatedConnectionDate", later}, {"completionDate", later}, {"commencementDate", later},
                                 {"installerDate", "2023-12-31"}, {"declarationDate", "2023-12-31"}}));

    const Json& q = a["quotaDefaults"];
    EXPECT_EQ(q["utility"], utility);
    EXPECT_EQ(q["addressee"], fenaka ? "ފެނަކަ ކޯޕަރޭޝަން" : kStelcoAddressee);
    EXPECT_EQ(q["officeName"], fenaka ? "ފެނަކަ އޮފީސް" : "ސްޓެލްކޯ Hulhumale އޮފީސް");
    EXPECT_EQ(q["island"], "Hulhumale");
    EXPECT_EQ(q["officeIsland"], "Hulhumale");
    EXPECT_EQ(q["meterNumber"], "M-1");
    EXPECT_EQ(q["subscriptionNumber"], "S-9");
    EXPECT_EQ(q["address"], "");
    EXPECT_EQ(q["phone"], "");
  }
}

TEST(SolarAutofillNetMetering, WithoutEngineerBlanksThatFormsInstallers) {
  struct Case {
    const char* utility;
    std::vector<std::string> blanked;
    const char* installer_date;
  };
  const Case cases[] = {
      {"fenaka", {"installerAddress", "installerLicence", "installerName", "installerPhone"}, "2024-11-30"},
      {"stelco", {"installerAddress", "installerDate", "installerLicence", "installerName"}, ""},
  };
  for (const auto& c : cases) {
    auto req = autofill_worked_request();
    req["utility"] = c.utility;
    const Json with = answer_json(kAutofillOp, req);
    req["withoutEngineer"] = true;
    const Json without = answer_json(kAutofillOp, req);
    SCOPED_TRACE(c.utility);
    for (const auto& key : c.blanked) EXPECT_EQ(without["values"][key], "") << key;
    EXPECT_EQ(without["values"]["installerDate"], c.installer_date);
    // Nothing else moves.
    Json rest = without["values"];
    for (const auto& key : c.blanked) rest.erase(key);
    Json before = with["values"];
    before.erase("installerDate");
    rest.erase("installerDate");
    EXPECT_EQ(rest, before);
    EXPECT_EQ(without["source"], with["source"]);
  }
  // The table gives the keys: a copy, the other values kept.
  const FormValues kept{{"applicantName", "x"}, {"installerName", "Ibrahim"}};
  EXPECT_EQ(utility_installer_fields(ElectricUtility::fenaka, kept),
            (FormValues{{"applicantName", "x"}, {"installerAddress", ""}, {"installerLicence", ""}, {"installerName", ""},
                        {"installerPhone", ""}}));
}

TEST(SolarAutofillNetMetering, RequestReading) {
  const SolarOutcome refused = solar_suite_call(kAutofillOp, Json("a project"));
  ASSERT_EQ(refused.kind, SolarOutcomeKind::error);
  EXPECT_TRUE(refused.text.starts_with("Invalid solar_autofill_net_metering request: invalid type: string"))
      << refused.text;
  EXPECT_EQ(solar_suite_call(kAutofillOp, {{"utility", "ceylon"}}).kind, SolarOutcomeKind::error);
  // Keys the request does not know change nothing; an empty request is a customer-only one.
  auto req = autofill_worked_request();
  req["colour"] = "red";
  EXPECT_EQ(solar_suite_call(kAutofillOp, req), solar_suite_call(kAutofillOp, autofill_worked_request()));
  const Json empty = answer_json(kAutofillOp, Json::object());
  EXPECT_EQ(empty["values"]["installerDate"], "");
  EXPECT_EQ(empty["values"]["completionDate"], "");
  EXPECT_EQ(empty["utility"], "stelco");
}

SystemFacts autofill_facts_of(const Json& project_json, const Json& materials) {
  const auto p = test::read_ok(read_solar_project(project_json));
  const auto m = test::read_ok(read_solar_materials(materials));
  return autofill_system_facts(p, m, std::nullopt, std::nullopt, std::nullopt);
}

TEST(SolarAutofillNetMetering, FactsOfHarderDesigns) {
  // An inverter drawn with its datasheet inline and no catalogue material: the label names it;
  // figures that are not above 0 count as none; the phase and technology are trimmed.
  auto drawn = autofill_project();
  drawn["design"] = solar_json(R"({"category":"Business","system":{
      "inverters":[{"id":"i1","label":"Grid 6","spec":{"kw":0,"kva":"-2","phase":" Three-phase "}}],
      "strings":[{"id":"s1","inverterId":"i1","mppt":1,"panel":{"materialId":"pnl","label":"P 450","spec":{"wp":"450"}},
                  "panelsInSeries":8}]}})");
  const Json materials = solar_json(R"([{"id":"pnl","kind":"panel","name":"P","spec":{"technology":"  N-type TOPCon "}}])");
  const auto f = autofill_facts_of(drawn, materials);
  EXPECT_EQ(f.inverter_brand, "Grid 6");
  EXPECT_EQ(f.inverter_model, "Grid 6");
  EXPECT_EQ(f.inverter_kw, std::nullopt);
  EXPECT_EQ(f.inverter_kva, std::nullopt);
  EXPECT_EQ(f.phase, "Three-phase");
  EXPECT_EQ(f.panel_brand, "P 450");  // the material has no brand
  EXPECT_EQ(f.panel_model, std::nullopt);
  EXPECT_EQ(f.panel_watts, 450);
  EXPECT_EQ(f.panel_technology, "N-type TOPCon");
  EXPECT_EQ(f.panel_count, 8u);
  EXPECT_DOUBLE_EQ(f.kwp, 3.6);
  EXPECT_EQ(f.bill_category, "B");
  const auto v = autofill_form_values(f, "2024-05-01");
  EXPECT_EQ(v.at("serviceType"), "business");
  EXPECT_EQ(v.at("technologyType"), "N-type TOPCon");
  EXPECT_EQ(v.at("voltage"), "400V / 230V");
  EXPECT_EQ(v.at("capacityKwpKva"), "3.6 kWp");
  EXPECT_EQ(v.at("inverterCapacity"), "");
  EXPECT_EQ(v.at("discharge"), "");
  EXPECT_EQ(v.at("panelModel"), "450 W x 8");

  // A design whose inverter cannot be found has no blocks: kWp 0, no count, no computation.
  auto bare = autofill_project();
  bare["design"] = solar_json(R"({"panelMaterialId":"mono-550","inverterMaterialId":"gone","panelCount":20})");
  const auto b = autofill_facts_of(bare, autofill_catalogue());
  EXPECT_EQ(b.kwp, 0);
  EXPECT_EQ(b.panel_count, std::nullopt);
  EXPECT_EQ(b.annual_kwh, std::nullopt);
  EXPECT_EQ(b.inverter_brand, std::nullopt);
  EXPECT_EQ(b.project_id, "p-7");
}

TEST(SolarAutofillNetMetering, FormValuesOfFacts) {
  SystemFacts f;
  f.kwp = 5.4;
  f.inverter_kw = 5;
  f.inverter_kva = 5;
  f.panel_model = "M400";
  f.panel_watts = 545;
  f.panel_count = 10;
  f.annual_kwh = 18164.5;  // exactly half: away from zero, where grouping alone gives the even 18,164
  auto v = autofill_form_values(f, "today");
  EXPECT_EQ(v.at("capacityKwpKva"), "5.4 kWp / 5 kVA");
  EXPECT_EQ(v.at("pvCapacity"), "5,400W");
  EXPECT_EQ(v.at("panelModel"), "M400 545 W x 10");
  EXPECT_EQ(v.at("discharge"), "5 kW / 5 kVA");
  EXPECT_EQ(v.at("annualGeneration"), "18,165 kWh");
  // A date that is no date is copied everywhere unchanged.
  for (const char* key : {"estimatedStartDate", "estimatedConnectionDate", "completionDate", "commencementDate",
                          "installerDate", "declarationDate"})
    EXPECT_EQ(v.at(key), "today") << key;

  // kWp 0 with a known inverter: the array's capacities empty, the inverter's filled.
  f.kwp = 0;
  f.inverter_kva.reset();
  f.panel_model = "  ";
  f.panel_count = 0;
  v = autofill_form_values(f, "2024-05-01");
  EXPECT_EQ(v.at("capacityKwpKva"), "");
  EXPECT_EQ(v.at("pvCapacity"), "");
  EXPECT_EQ(v.at("inverterCapacity"), "5 kW");
  EXPECT_EQ(v.at("discharge"), "5 kW");
  EXPECT_EQ(v.at("panelModel"), "545 W");
  EXPECT_EQ(v.at("estimatedStartDate"), "2024-08-01");

  struct Phase {
    std::optional<std::string> phase;
    const char* voltage;
  };
  for (const auto& p : {Phase{"Three-phase", "400V / 230V"}, Phase{"three phase", "400V / 230V"},
                        Phase{"THREE", "400V / 230V"}, Phase{"3-phase", "230V"}, Phase{"single", "230V"},
                        Phase{" three", "230V"}, Phase{std::nullopt, "230V"}}) {
    SystemFacts g;
    g.phase = p.phase;
    EXPECT_EQ(autofill_form_values(g, "").at("voltage"), p.voltage) << p.phase.value_or("(none)");
  }
  for (const auto& [category, service] : std::vector<std::pair<std::optional<std::string>, const char*>>{
           {"B", "business"}, {"b", "business"}, {"D", "domestic"}, {"Bz", "domestic"}, {std::nullopt, "domestic"}}) {
    SystemFacts g;
    g.bill_category = category;
    EXPECT_EQ(autofill_form_values(g, "").at("serviceType"), service) << category.value_or("(none)");
  }
}

TEST(SolarAutofillNetMetering, MonthsLater) {
  struct Case {
    const char* date;
    std::int64_t months;
    const char* later;
  };
  const Case cases[] = {
      {"2024-11-30", 3, "2025-02-28"},
      {"2023-12-31", 3, "2024-03-31"},
      {"2024-05-01", 3, "2024-08-01"},
      {"2023-11-30", 3, "2024-02-29"},    // a leap year
      {"2099-11-30", 3, "2100-02-28"},    // a century is no leap year...
      {"2399-11-30", 3, "2400-02-29"},    // ...unless it is a fourth one
      {" 2024-1-5 ", 3, "2024-04-05"},    // trimmed and written with its zeros
      {"+2024-+11-+30", 3, "2025-02-28"},
      {"2024-13-10", 3, "2025-04-10"},    // months beyond 12 carry on counting
      {"2024-02-00", 3, "2024-05-00"},    // the day is never raised
      {"0000-02-15", -3, "-001-11-15"},   // before year 0, the year below
      {"today", 3, "today"},
      {" 2024-11 ", 3, " 2024-11 "},      // unchanged, untrimmed
      {"2024-11-30-1", 3, "2024-11-30-1"},
      {"2024--30", 3, "2024--30"},
      {"2024-11-3O", 3, "2024-11-3O"},
      {"2147483648-01-01", 3, "2147483648-01-01"},  // beyond a signed 32-bit year
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(add_months_to_date(c.date, c.months), c.later) << c.date;
}

TEST(SolarAutofillNetMetering, UtilityOfficeAndLetterLines) {
  EXPECT_EQ(utility_name_dhivehi(ElectricUtility::stelco, "  Male  "), "ސްޓެލްކޯ Male އޮފީސް");
  EXPECT_EQ(utility_name_dhivehi(ElectricUtility::stelco, "Hulhu \t Male"), "ސްޓެލްކޯ Hulhu Male އޮފީސް");
  EXPECT_EQ(utility_name_dhivehi(ElectricUtility::stelco, ""), kStelcoOffice);
  EXPECT_EQ(utility_name_dhivehi(ElectricUtility::fenaka, "Addu"), "ފެނަކަ އޮފީސް");

  SystemFacts f;
  f.customer_name = "  Aishath  Ali ";
  f.customer_phone = " 7771234\n";
  f.site_address = " H. Blue Lagoon ";
  const auto q = quota_request_defaults(f, "  Male  ", std::nullopt, " 55 ", std::nullopt, " 2024-11-30 ");
  EXPECT_EQ(q.utility, ElectricUtility::stelco);
  EXPECT_EQ(q.office_name, "ސްޓެލްކޯ Male އޮފީސް");
  EXPECT_EQ(q.island, "Male");
  EXPECT_EQ(q.office_island, "Male");
  EXPECT_EQ(q.name, "Aishath  Ali");  // trimmed, in the letters typed
  EXPECT_EQ(q.phone, "7771234");
  EXPECT_EQ(q.address, "H. Blue Lagoon");
  EXPECT_EQ(q.meter_number, "");
  EXPECT_EQ(q.subscription_number, "55");
  EXPECT_EQ(q.date, " 2024-11-30 ");
  EXPECT_EQ(q.salutation, "male");
}

TEST(SolarAutofillNetMetering, WorkingDesignTakesTheDrawnRuns) {
  const auto design = test::read_ok(read_project_design(solar_json(R"({"runs":{"dcRunM":30,"acRunM":12}})")));
  // A DC cable drawn 10 m long on a wiring sheet, plus its ends.
  const Json drawings = solar_json(R"({"sheets":[{"kind":"wiring","elements":[
      {"type":"cable","role":"dc","points":[{"x":0,"y":0},{"x":10000,"y":0}]}]}]})");
  const auto working = group_design_materials(design, drawings);
  ASSERT_TRUE(working.runs.has_value());
  EXPECT_EQ(*working.runs, cable_lengths_from_drawings(design, drawings));
  EXPECT_EQ(working.runs->dc_run_m, 15);
  EXPECT_EQ(working.runs->ac_run_m, 12);
  // Nothing drawn or typed: the default lengths are written in.
  const auto plain = group_design_materials(ProjectDesign{}, std::nullopt);
  EXPECT_EQ(plain.runs, (Runs{20, 10}));
  auto rest = working;
  rest.runs = design.runs;
  EXPECT_EQ(rest, design);
}

}  // namespace
}  // namespace pos::solar
