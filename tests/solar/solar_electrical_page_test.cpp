// The electrical design page: the four checks of the first block against its inverter's limits,
// the cable schedule of every block's lines, and the one answer of "solar_electrical_and_sld"
// with the diagram and the string tables, read from its request by the bridge's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/design/electrical_page.hpp"
#include "solar/design/single_line_diagram.hpp"
#include "tests/solar/solar_bos_fixture.hpp"
#include "tests/solar/solar_bridge_answer.hpp"
#include "tests/solar/solar_call.hpp"

namespace pos::solar {
namespace {

using test::kMono550Spec;
using test::kSinglePhase5Spec;
using test::kThreePhase10Spec;
using test::read_ok;
using test::solar_json;

// The bridge's operation name. It also appears inside the refusal sentences checked in
// RequestAndSite, so the two have to change together.
constexpr std::string_view kPageOp = "solar_electrical_and_sld";

// The reference design of this file: 20 modules of 550 W make 11 kWp on a 10 kW inverter, a ratio
// of 1.10. Its ids must match those in page_catalogue_text, or nothing would be computed.
constexpr const char* kTwentyPanels = R"({"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20})";

// Doubled braces are fmt's escape for a literal brace. The specs go in as arguments, so their own
// braces need no escaping, but they must be valid JSON as they stand.
std::string page_catalogue_text() {
  return fmt::format(R"([{{"id":"pnl","kind":"panel","name":"Mono 550","spec":{}}},
                         {{"id":"inv","kind":"inverter","name":"Three 10","spec":{}}}])",
                     kMono550Spec, kThreePhase10Spec);
}

// Parses the same text that goes into the bridge requests, which lets a test compare a direct call
// with the bridge's answer.
std::vector<SolarMaterial> page_catalogue() { return read_ok(read_solar_materials(solar_json(page_catalogue_text()))); }

ProjectDesign page_design(std::string_view text) { return read_ok(read_project_design(solar_json(text)), text); }

// The page's request for a design, with the catalogue, and members added after it.
std::string page_request(std::string_view design, std::string_view more = "") {
  // The extra text lands directly after the materials array, inside the outer object, so it must
  // begin with a comma and hold whole members, as in ,"site":null.
  return fmt::format(R"({{"design":{},"materials":{}{}}})", design, page_catalogue_text(), more);
}

// The statuses of the four checks, in order, then "ok" or "not ok".
std::vector<std::string> verdicts(const ElectricalCheck& c) {
  // Putting the overall flag last in the same list lets one comparison cover the number of checks,
  // their order, their statuses and the flag.
  std::vector<std::string> out;
  for (const auto& i : c.items) out.push_back(i.status);
  out.push_back(c.ok ? "ok" : "not ok");
  return out;
}

TEST(SolarElectricalPage, TwentyPanelDesignThroughTheBridge) {
  const std::string text = test::answer_text(kPageOp, page_request(kTwentyPanels));
  // Keys in byte order at every level, as the text comes out.
  EXPECT_TRUE(text.starts_with(R"({"cableSchedule":[{"basis":"2 strings × 20 m)")) << text;
  const auto page = solar_json(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : page.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cableSchedule", "electricalCheck", "sldModel", "stringScheduleRows",
                                            "stringSummaries"}));

  // Ten modules in series give 508.43 V cold and 343.14 V hot, shown as whole volts. With one
  // string per tracker the current is a single module's 13.95 A, and 11 kWp over 10 kW gives 1.10.
  EXPECT_EQ(page["electricalCheck"], solar_json(R"({"items":[
      {"actual":"508 V","label":"Cold string Voc","limit":"≤ 800 V","status":"pass"},
      {"actual":"343 V","label":"Hot string Vmp","limit":"≥ 200 V","status":"pass"},
      {"actual":"13.9 A","label":"MPPT short-circuit current","limit":"≤ 39.0 A","status":"pass"},
      {"actual":"1.10×","label":"DC/AC ratio","limit":"0.85× – 1.35×","status":"pass"}],"ok":true})"));

  struct Row {
    const char* circuit;
    const char* spec;
    std::uint64_t length_m;
    double current_a;
  };
  // The red length follows from the basis text checked above: 2 strings of 20 m are 40 m. The
  // earth conductor has no design current, which the schedule gives as 0 instead of leaving the
  // key out.
  const Row rows[] = {
      {"DC PV string cable, red", "Positive (+), 6 mm² PV cable, ≥ 1000 V DC", 40, 29},
      {"DC PV string cable, black", "Negative (−), 6 mm² PV cable, ≥ 1000 V DC", 64, 29},
      {"AC 5-core cable", "5-core 6 mm² copper cable", 11, 36},
      {"Earth conductor (green/yellow)", "6 mm² green/yellow PVC earth cable", 30, 0},
  };
  const auto& schedule = page["cableSchedule"];
  ASSERT_EQ(schedule.size(), std::size(rows)) << schedule.dump();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& got = schedule[i];
    EXPECT_EQ(got["circuit"], rows[i].circuit) << i;
    EXPECT_EQ(got["spec"], rows[i].spec) << i;
    EXPECT_EQ(got["lengthM"], rows[i].length_m) << i;
    // Needed beside the equality check, because the JSON library treats 40 and 40.0 as equal and a
    // length written as a decimal would go unnoticed.
    EXPECT_TRUE(got["lengthM"].is_number_integer()) << i;
    EXPECT_EQ(got["designCurrentA"], rows[i].current_a) << i;
    EXPECT_EQ(got["dropPercent"], 1.5) << i;
    EXPECT_TRUE(got["basis"].is_string() && !got["basis"].get<std::string>().empty()) << i;
    std::vector<std::string> row_keys;
    for (const auto& [k, v] : got.items()) row_keys.push_back(k);
    // Compares the whole key set, so an added member breaks the test just as a missing one does.
    EXPECT_EQ(row_keys,
              (std::vector<std::string>{"basis", "circuit", "designCurrentA", "dropPercent", "lengthM", "spec"}));
  }

  const auto& sld = page["sldModel"];
  // The bridge must carry the diagram unchanged: its JSON has to equal that of a direct call for
  // the same design and catalogue. The literal values below then pin the diagram itself, since
  // both sides could otherwise change together.
  EXPECT_EQ(sld, sld_model_value(single_line_diagram(page_design(kTwentyPanels), page_catalogue())));
  EXPECT_EQ(sld["strings"], solar_json(R"([{"kwp":5.5,"mppt":1,"panels":10,"ref":"1.1"},
                                            {"kwp":5.5,"mppt":2,"panels":10,"ref":"2.1"}])"));
  EXPECT_EQ(sld["totalPanels"], 20);
  EXPECT_EQ(sld["totalKwp"], 11.0);
  EXPECT_EQ(sld["acKw"], 10.0);
  EXPECT_EQ(sld["phase"], "three");
  EXPECT_EQ(sld["systemType"], "net-metering");
  EXPECT_EQ(sld["hasBattery"], false);

  // The string tables: one row per string at the default site, and one per run.
  ASSERT_EQ(page["stringScheduleRows"].size(), 2u);
  const auto& schedule_row = page["stringScheduleRows"][1];
  EXPECT_EQ(schedule_row["inverter"], "Three 10");
  EXPECT_EQ(schedule_row["ref"], "2.1");
  EXPECT_EQ(schedule_row["mppt"], 2);
  EXPECT_EQ(schedule_row["panels"], 10);
  // The cold voltage is 499 V × 1.0189, which fits 0.27 % per degree over the 7 degrees from 25 °C
  // down to the default 18 °C. The hot one is 418 V × 0.8209, for the 45 degrees up to the default
  // 70 °C cell.
  EXPECT_NEAR(schedule_row["vocCold"].get<double>(), 508.4311, 1e-9);
  EXPECT_NEAR(schedule_row["vmpHot"].get<double>(), 343.1362, 1e-9);
  EXPECT_NEAR(schedule_row["vmpStc"].get<double>(), 418, 1e-9);
  ASSERT_EQ(page["stringSummaries"].size(), 2u);
  // The summary holds the uncorrected figures: 499 V and 418 V are ten times the module's, with no
  // temperature applied, unlike vocCold and vmpHot in the schedule. The currents are those of one
  // module, because a run is a single series chain.
  EXPECT_EQ(page["stringSummaries"][0], solar_json(R"({"amps":13.16,"assumedSize":false,"id":"str-1",
      "inverter":"Three 10","isc":13.95,"panel":{"label":"Mono 550","lengthMm":2278.0,"thicknessMm":35.0,
      "widthMm":1134.0,"wp":550.0},"panels":10,"ref":"1.1","run":1,"stringId":"str-1","voc":499.0,"volts":418.0})"));
}

TEST(SolarElectricalPage, PanelWithoutAFigureIsNeverPassed) {
  // The 550 W panel with one datasheet figure left out, on the 800 V, 39 A inverter: twenty in
  // one string would be 1,017 V cold, three strings on one tracker 41.9 A.
  const auto page_for = [](const char* left_out, const char* trackers) {
    // Removes the key entirely, so the spec reader meets an absent figure and not a zero or a
    // null.
    Json panel = solar_json(kMono550Spec);
    panel.erase(left_out);
    const auto catalogue = fmt::format(R"([{{"id":"pnl","kind":"panel","name":"Mono 550","spec":{}}},
                                           {{"id":"inv","kind":"inverter","name":"Three 10","spec":{}}}])",
                                       panel.dump(), kThreePhase10Spec);
    // The layout outranks panelCount here. With [[1,20]] the page shows a ratio of 1.10, which is
    // 20 modules and not the 30 asked for; with [[3,10]] the 30 modules make 16.5 kWp and 1.65.
    const auto design = fmt::format(
        R"({{"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":30,"layout":{{"trackers":{}}}}})", trackers);
    const auto request = fmt::format(R"({{"design":{},"materials":{}}})", design, catalogue);
    // One request text goes to both operations, so the page's verdict and the project's warning
    // are judged on identical input.
    return std::pair{test::answer_of(kPageOp, request), test::answer_of("solar_compute_project", request)};
  };
  struct Case {
    const char* left_out;
    const char* trackers;
    const char* check;    // the page's "electricalCheck", as the front end receives it
    const char* warning;  // what the project computation says of the same design
  };
  // The two missing figures weigh differently. Without Voc the check fails and the page is not ok;
  // without Isc it only warns and ok stays true. In both cases the computation must name the same
  // gap in its warnings, and the other voltage row keeps its real figure.
  const Case cases[] = {
      {"voc", "[[1,20]]", R"({"items":[
          {"actual":"panel Voc not set","label":"Cold string Voc","limit":"≤ 800 V","status":"fail"},
          {"actual":"686 V","label":"Hot string Vmp","limit":"≥ 200 V","status":"pass"},
          {"actual":"13.9 A","label":"MPPT short-circuit current","limit":"≤ 39.0 A","status":"pass"},
          {"actual":"1.10×","label":"DC/AC ratio","limit":"0.85× – 1.35×","status":"pass"}],"ok":false})",
       "The panel has no open-circuit voltage (Voc) set, so the cold string can't be checked. Add it to the panel's "
       "specs."},
      {"isc", "[[3,10]]", R"({"items":[
          {"actual":"508 V","label":"Cold string Voc","limit":"≤ 800 V","status":"pass"},
          {"actual":"343 V","label":"Hot string Vmp","limit":"≥ 200 V","status":"pass"},
          {"actual":"panel Isc not set","label":"MPPT short-circuit current","limit":"≤ 39.0 A","status":"warn"},
          {"actual":"1.65×","label":"DC/AC ratio","limit":"0.85× – 1.35×","status":"warn"}],"ok":true})",
       "The panel has no short-circuit current (Isc) set, so the strings' current can't be checked against the "
       "tracker's 39 A limit. Add it to the panel's specs."},
  };
  for (const auto& c : cases) {
    const auto [page, computed] = page_for(c.left_out, c.trackers);
    EXPECT_EQ(page["electricalCheck"], solar_json(c.check)) << c.left_out << ": " << page["electricalCheck"].dump();
    const auto& warnings = computed["warnings"];
    // Looks for the sentence anywhere in the list, as the same design may raise other warnings
    // too.
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), Json(c.warning)), warnings.end())
        << c.left_out << ": " << warnings.dump();
  }
}

TEST(SolarElectricalPage, CheckVerdictsAgainstTheLimits) {
  // A computation of two strings of ten that passes everything; each case moves one figure.
  ComputedProject base;
  // The string figures must be non-zero. Without strings the voltage checks say that none are laid
  // out, whatever the voltages are, and the cases on missing panel figures would no longer reach
  // their own branch.
  base.design.string_count = 2;
  base.design.panels_per_string = 10;
  base.inverter_spec.kw = 10;
  base.inverter_spec.max_dc_v = 500;
  base.inverter_spec.mppt_v_min = 200;
  base.inverter_spec.isc_per_mppt = 39;
  // These results are set by hand and need not follow from the specs above. Against the 500 V
  // maximum, 400 V leaves room below the 95 % mark at 475 V, so moving one figure changes one
  // verdict.
  base.design.voc_cold = 400;
  base.design.vmp_hot = 343;
  base.design.isc_per_mppt = 13.95;
  base.design.dc_ac_ratio = 1.1;
  struct Case {
    const char* what;
    std::function<void(ComputedProject&)> change;
    std::vector<std::string> verdicts;
  };
  const std::vector<std::string> all_pass = {"pass", "pass", "pass", "pass", "ok"};
  // The bounds are inclusive. A cold voltage of exactly 475 V still passes, anything above it up
  // to and including 500 V warns, and 501 V fails. In the same way 200 V, 39 A and the ratios 0.85
  // and 1.35 pass, while 199.9 V and 39.01 A fail and 0.84 and 1.36 warn.
  const std::vector<Case> cases = {
      {"as it is", [](ComputedProject&) {}, all_pass},
      {"Voc above 95 %", [](ComputedProject& c) { c.design.voc_cold = 486.4; }, {"warn", "pass", "pass", "pass", "ok"}},
      {"Voc exactly 95 %", [](ComputedProject& c) { c.design.voc_cold = 475; }, all_pass},
      {"Voc at the limit", [](ComputedProject& c) { c.design.voc_cold = 500; }, {"warn", "pass", "pass", "pass", "ok"}},
      {"Voc 1 V over", [](ComputedProject& c) { c.design.voc_cold = 501; }, {"fail", "pass", "pass", "pass", "not ok"}},
      // A figure the datasheets leave out is not a 0 that passes: the string design errs on a
      // missing voltage or maximum and warns of an unchecked current, and so does the page.
      {"no max DC voltage",
       [](ComputedProject& c) {
         // A maximum of 0 means not set, and the Voc check then fails instead of being skipped.
         c.inverter_spec.max_dc_v = 0;
         c.design.voc_cold = 900;
       },
       {"fail", "pass", "pass", "pass", "not ok"}},
      {"no panel Voc", [](ComputedProject& c) { c.design.voc_cold = 0; }, {"fail", "pass", "pass", "pass", "not ok"}},
      {"no panel Voc, no maximum either",
       [](ComputedProject& c) {
         c.design.voc_cold = 0;
         c.inverter_spec.max_dc_v = 0;
       },
       {"fail", "pass", "pass", "pass", "not ok"}},
      {"no panel Vmp", [](ComputedProject& c) { c.design.vmp_hot = 0; }, {"pass", "fail", "pass", "pass", "not ok"}},
      {"no panel Vmp, no tracker minimum",
       [](ComputedProject& c) {
         // With both sides missing, the hot voltage only warns, whereas a missing Vmp against a
         // known minimum fails. The cold voltage makes no such distinction and fails either way.
         c.design.vmp_hot = 0;
         c.inverter_spec.mppt_v_min = 0;
       },
       {"pass", "warn", "pass", "pass", "ok"}},
      {"no panel Isc", [](ComputedProject& c) { c.design.isc_per_mppt = 0; }, {"pass", "pass", "warn", "pass", "ok"}},
      {"no panel Isc, no tracker limit",
       [](ComputedProject& c) {
         // Current never goes beyond a warning when a figure is absent, whether the panel's, the
         // tracker's or both.
         c.design.isc_per_mppt = 0;
         c.inverter_spec.isc_per_mppt = 0;
       },
       {"pass", "pass", "warn", "pass", "ok"}},
      {"no strings laid out",
       [](ComputedProject& c) {
         // An empty design result turns three checks into failures, the current included, although
         // a missing Isc alone would only warn. The ratio still only warns.
         c.design = DesignResult{};
       },
       {"fail", "fail", "fail", "warn", "not ok"}},
      // The panel's own system rating, when given, is the ceiling where it is the lower.
      {"panel rated 450 V, 451 V cold",
       [](ComputedProject& c) {
         // 451 V would pass against the inverter's 500 V, being under 475 V, so the failure can
         // only come from the panel's lower rating.
         c.panel_spec.max_system_v = 450;
         c.design.voc_cold = 451;
       },
       {"fail", "pass", "pass", "pass", "not ok"}},
      {"panel rated 450 V, within 95 %",
       [](ComputedProject& c) {
         // The 95 % mark moves with the ceiling: 95 % of 450 V is 427.5 V, so 440 V warns here
         // though it would pass against 500 V.
         c.panel_spec.max_system_v = 450;
         c.design.voc_cold = 440;
       },
       {"warn", "pass", "pass", "pass", "ok"}},
      {"panel rated above the inverter",
       [](ComputedProject& c) {
         // The higher panel rating does not lift the ceiling: 501 V is still judged against the
         // inverter's 500 V.
         c.panel_spec.max_system_v = 1000;
         c.design.voc_cold = 501;
       },
       {"fail", "pass", "pass", "pass", "not ok"}},
      {"panel rating 0",
       [](ComputedProject& c) {
         // A rating of 0 counts as not given. Taken literally it would be the lowest ceiling and
         // fail any voltage; instead 480 V is held against 500 V and warns.
         c.panel_spec.max_system_v = 0;
         c.design.voc_cold = 480;
       },
       {"warn", "pass", "pass", "pass", "ok"}},
      {"the panel's rating without the inverter's",
       [](ComputedProject& c) {
         // One known rating is enough for a ceiling, so this fails because 451 V exceeds 450 V,
         // not because the inverter's maximum is absent.
         c.inverter_spec.max_dc_v = 0;
         c.panel_spec.max_system_v = 450;
         c.design.voc_cold = 451;
       },
       {"fail", "pass", "pass", "pass", "not ok"}},
      {"Vmp under the tracker window", [](ComputedProject& c) { c.design.vmp_hot = 199.9; },
       {"pass", "fail", "pass", "pass", "not ok"}},
      {"Vmp at the window", [](ComputedProject& c) { c.design.vmp_hot = 200; }, all_pass},
      {"no tracker minimum",
       [](ComputedProject& c) {
         // A negative minimum is treated like a missing one. A plain comparison would let 10 V
         // pass against -5 V, but the verdict is a warning.
         c.inverter_spec.mppt_v_min = -5;
         c.design.vmp_hot = 10;
       },
       {"pass", "warn", "pass", "pass", "ok"}},
      {"current over", [](ComputedProject& c) { c.design.isc_per_mppt = 39.01; }, {"pass", "pass", "fail", "pass", "not ok"}},
      {"current at the limit", [](ComputedProject& c) { c.design.isc_per_mppt = 39; }, all_pass},
      {"no current limit",
       [](ComputedProject& c) {
         c.inverter_spec.isc_per_mppt = 0;
         c.design.isc_per_mppt = 80;
       },
       {"pass", "pass", "warn", "pass", "ok"}},
      {"ratio 1.35", [](ComputedProject& c) { c.design.dc_ac_ratio = 1.35; }, all_pass},
      {"ratio 0.85", [](ComputedProject& c) { c.design.dc_ac_ratio = 0.85; }, all_pass},
      {"ratio 1.36", [](ComputedProject& c) { c.design.dc_ac_ratio = 1.36; }, {"pass", "pass", "pass", "warn", "ok"}},
      {"ratio 0.84", [](ComputedProject& c) { c.design.dc_ac_ratio = 0.84; }, {"pass", "pass", "pass", "warn", "ok"}},
      {"no AC rating", [](ComputedProject& c) { c.design.dc_ac_ratio = 0; }, {"pass", "pass", "pass", "warn", "ok"}},
      {"warnings only",
       [](ComputedProject& c) {
         // Two warnings together still leave the result ok; only a failed check clears the flag.
         c.design.voc_cold = 490;
         c.design.dc_ac_ratio = 2;
       },
       {"warn", "pass", "pass", "warn", "ok"}},
  };
  for (const auto& c : cases) {
    // The copy keeps the cases independent, since the change functions write straight into the
    // computation they are given.
    auto computed = base;
    c.change(computed);
    EXPECT_EQ(verdicts(electrical_check(computed)), c.verdicts) << c.what;
  }

  // The texts: whole volts, tenths of amperes, hundredths of the ratio.
  auto computed = base;
  computed.design.voc_cold = 486.4;
  computed.design.dc_ac_ratio = 1.2;
  const auto check = electrical_check(computed);
  ASSERT_EQ(check.items.size(), 4u);
  EXPECT_EQ(check.items[0], (ElectricalCheckItem{"Cold string Voc", "486 V", "≤ 500 V", "warn"}));
  EXPECT_EQ(check.items[1].limit, "≥ 200 V");
  EXPECT_EQ(check.items[2].actual, "13.9 A");  // 13.95 is held a little under it
  EXPECT_EQ(check.items[3].actual, "1.20×");
  // Only the panel rating changes from the check above. The limit text must switch to 450 V along
  // with the verdict, so the reader sees the ceiling that was actually applied.
  computed.panel_spec.max_system_v = 450;
  EXPECT_EQ(electrical_check(computed).items[0], (ElectricalCheckItem{"Cold string Voc", "486 V", "≤ 450 V", "fail"}));

  // What is not set is said where its figure would stand.
  auto missing = base;
  // The string counts from the base stay in place, so the texts name the missing panel figure.
  // Clearing the whole inverter spec removes the limits as well, which is why Vmp warns here
  // rather than fails.
  missing.design.voc_cold = 0;
  missing.design.vmp_hot = 0;
  missing.design.isc_per_mppt = 0;
  missing.design.dc_ac_ratio = 0;
  missing.inverter_spec = InverterSpec{};
  const std::vector<ElectricalCheckItem> said = {
      {"Cold string Voc", "panel Voc not set", "inverter maximum not set", "fail"},
      {"Hot string Vmp", "panel Vmp not set", "tracker minimum not set", "warn"},
      {"MPPT short-circuit current", "panel Isc not set", "tracker limit not set", "warn"},
      {"DC/AC ratio", "inverter AC rating not set", "0.85× – 1.35×", "warn"},
  };
  EXPECT_EQ(electrical_check(missing).items, said);
  // A default computation has no strings, and that message takes precedence over the one about the
  // panel's Voc.
  EXPECT_EQ(electrical_check(ComputedProject{}).items[0],
            (ElectricalCheckItem{"Cold string Voc", "no strings laid out", "inverter maximum not set", "fail"}));
}

TEST(SolarElectricalPage, SecondBlockIsListedButNotJudged) {
  const auto materials = page_catalogue();
  // The second block: 12 panels in one string on a 500 V inverter, beyond its limit on its own.
  const auto overloaded = fmt::format(
      R"({{"id":"b","plan":{{"key":"1p-5","label":"5 kW single-phase","spec":{}}},"panelCount":12,
          "layout":{{"trackers":[[1,12]]}}}})",
      kSinglePhase5Spec);
  // As the only block it is the one being judged: 12 modules at 50.84 V make about 610 V, over the
  // 500 V limit. This proves that the block would fail, so its absence from the verdict below
  // means something.
  const auto alone = electrical_check(
      page_design(fmt::format(R"({{"panelMaterialId":"pnl","inverterMaterialId":"inv","inverters":[{}]}})", overloaded)),
      materials);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->items[0].status, "fail");

  const auto two = page_design(fmt::format(R"({{"panelMaterialId":"pnl","inverterMaterialId":"inv",
      "inverters":[{{"id":"a","materialId":"inv","panelCount":20}},{}]}})",
                                           overloaded));
  // The first block is the same 20-panel setup, so the whole check must be equal, texts included.
  // If the second block took part, the Voc row would fail.
  EXPECT_EQ(electrical_check(two, materials), electrical_check(page_design(kTwentyPanels), materials));

  // Both blocks' cables: the earth conductor is the same line in both and is added up; the
  // string and AC cables of the smaller inverter differ and follow as rows of their own.
  std::vector<std::string> listed;
  // Listed in the order returned: a row stays where its line first appeared, and later blocks
  // either add to it or append new rows. The earth conductor therefore keeps fourth place, with 30
  // m + 30 m = 60 m.
  for (const auto& r : cable_schedule(two, materials)) listed.push_back(fmt::format("{} {} m", r.spec, r.length_m));
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "Positive (+), 6 mm² PV cable, ≥ 1000 V DC 40 m",
                        "Negative (−), 6 mm² PV cable, ≥ 1000 V DC 64 m",
                        "5-core 6 mm² copper cable 11 m",
                        "6 mm² green/yellow PVC earth cable 60 m",
                        "Positive (+), 4 mm² PV cable, ≥ 1000 V DC 20 m",
                        "Negative (−), 4 mm² PV cable, ≥ 1000 V DC 34 m",
                        "3-core 6 mm² copper cable 11 m",
                    }));

  // Nothing computes without an inverter: no check and no cables.
  const auto no_inverter = page_design(R"({"panelMaterialId":"pnl","panelCount":20})");
  // No result is a null optional rather than a check with failed rows, while the schedule is
  // simply empty.
  EXPECT_EQ(electrical_check(no_inverter, materials), std::nullopt);
  EXPECT_TRUE(cable_schedule(no_inverter, materials).empty());
}

TEST(SolarElectricalPage, CableRowsFromTheLinesOfEveryBlock) {
  // Title and basis are derived from the id, so lines with the same id differ only in requirement,
  // quantity and current. A null current leaves the rating out of the needs; any other value, even
  // a text, is stored as given.
  const auto line = [](std::string id, ComponentKind kind, std::string requirement, std::uint64_t qty, Json current) {
    BosLine l;
    l.id = std::move(id);
    l.kind = kind;
    l.title = "title of " + l.id;
    l.requirement = std::move(requirement);
    l.quantity = qty;
    l.basis = "basis of " + l.id;
    if (!current.is_null()) l.needs["current_rating_a"] = std::move(current);
    return l;
  };
  ComputedProject computed;
  // The blocks are filled by hand, so the grouping of lines is tested without a catalogue or a
  // string design.
  computed.blocks.resize(2);
  computed.blocks[0].bos = {
      line("dc-red", ComponentKind::cable, "6 mm²", 40, 29),
      line("spd", ComponentKind::protection, "Type 2", 1, 16),  // rated, but no cable
      line("ac", ComponentKind::cable, "5-core", 11, "20"),     // a text is no current
      line("earth", ComponentKind::cable, "6 mm² g/y", 30, Json()),
  };
  computed.blocks[1].bos = {
      line("dc-red", ComponentKind::cable, "6 mm²", 25, 29),  // the same line: added to the first
      line("ac", ComponentKind::cable, "3-core", 11, 40.5),   // another requirement: a row of its own
      line("rails", ComponentKind::mounting, "rail", 12, 8),
  };
  // Rows come from cable lines alone; the protection device and the rails are dropped although
  // they carry a current rating. The equal red lines merge to 40 + 25 = 65 m. The two "ac" lines
  // share a title but differ in requirement and stay apart. A rating that is a text or absent
  // becomes 0 A.
  const std::vector<CableScheduleRow> expected = {
      {"title of dc-red", "6 mm²", "basis of dc-red", 65, 29, 1.5},
      {"title of ac", "5-core", "basis of ac", 11, 0, 1.5},
      {"title of earth", "6 mm² g/y", "basis of earth", 30, 0, 1.5},
      {"title of ac", "3-core", "basis of ac", 11, 40.5, 1.5},
  };
  EXPECT_EQ(cable_schedule(computed), expected);
  EXPECT_TRUE(cable_schedule(ComputedProject{}).empty());
}

TEST(SolarElectricalPage, RequestAndSite) {
  struct Refused {
    std::string request;
    std::string sentence;
  };
  const std::string invalid = "Invalid solar_electrical_and_sld request: ";
  // A request may be an object or an array of design, materials and site in that order. Only the
  // design is required in the object form, but the array needs exactly three elements, and too few
  // and too many are worded differently.
  const std::vector<Refused> refused = {
      {R"({"materials":[]})", invalid + "missing field `design`"},
      {R"("design")", invalid + "invalid type: string \"design\", expected struct DesignMaterialsReq"},
      {R"({"design":5})", invalid + "invalid type: integer `5`, expected struct ProjectDesign"},
      {R"({"design":{},"materials":{}})", ""},  // the catalogue's own reader words it
      {R"({"design":{},"site":"hot"})", invalid + "invalid type: string \"hot\", expected struct SiteConditions"},
      {R"([{},[]])", invalid + "invalid length 2, expected struct DesignMaterialsReq with 3 elements"},
      {R"([{},[],null,1])", invalid + "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& r : refused) {
    const auto out = solar_suite_call(kPageOp, solar_json(r.request));
    ASSERT_EQ(out.kind, SolarOutcomeKind::error) << r.request;
    // An entry without a sentence pins only the common prefix, because the rest of the wording
    // belongs to the materials reader.
    if (r.sentence.empty()) EXPECT_TRUE(out.text.starts_with(invalid)) << out.text;
    else EXPECT_EQ(out.text, r.sentence) << r.request;
  }

  // The same answer in the array form, with a null site, with a key no one reads, and with the
  // default site given outright.
  const auto plain = test::answer_text(kPageOp, page_request(kTwentyPanels));
  // Compared as raw text and not as parsed JSON, so key order and number formatting must match
  // too. The last variant spells out the defaults: 18 °C ambient, 70 °C cell and 5.6 sun hours.
  const auto same = {
      fmt::format("[{},{},null]", kTwentyPanels, page_catalogue_text()),
      page_request(kTwentyPanels, R"(,"site":null)"),
      page_request(kTwentyPanels, R"(,"colour":"red")"),
      page_request(kTwentyPanels, R"(,"site":{"minAmbientC":18,"maxCellC":70,"peakSunHours":5.6})"),
  };
  for (const auto& request : same) EXPECT_EQ(test::answer_text(kPageOp, request), plain) << request;

  // A colder and hotter site moves only the string schedule.
  auto moved = test::answer_of(kPageOp, page_request(kTwentyPanels, R"(,"site":{"minAmbientC":-10,"maxCellC":85})"));
  auto base = solar_json(plain);
  // Voltage rises as modules cool and falls as they heat. At -10 °C the string's 499 V grows by
  // 9.45 % to about 546 V, against 508 V at the default 18 °C.
  EXPECT_GT(moved["stringScheduleRows"][0]["vocCold"].get<double>(), base["stringScheduleRows"][0]["vocCold"].get<double>());
  EXPECT_LT(moved["stringScheduleRows"][0]["vmpHot"].get<double>(), base["stringScheduleRows"][0]["vmpHot"].get<double>());
  // With the one member that follows the site removed, the rest must be identical. The electrical
  // check therefore still shows the default site's 508 V and 343 V, even for a request that gives
  // another site.
  moved.erase("stringScheduleRows");
  base.erase("stringScheduleRows");
  EXPECT_EQ(moved, base);

  // Only the design: an empty catalogue, so nothing computes, while the diagram and the tables
  // still come from the model (empty here).
  EXPECT_EQ(test::answer_of(kPageOp, std::string(R"({"design":)") + kTwentyPanels + "}"),
            solar_json(R"({"cableSchedule":[],"electricalCheck":null,"sldModel":{"acKw":0.0,"batteryKwh":0.0,
                "hasBattery":false,"phase":"single","strings":[],"systemType":"net-metering","totalKwp":0.0,
                "totalPanels":0},"stringScheduleRows":[],"stringSummaries":[]})"));
}

}  // namespace
}  // namespace pos::solar
