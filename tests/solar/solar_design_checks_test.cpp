// The checks an installer relies on, through the bridge as the front end calls them: strings whose
// voltage or current cannot be checked, the panel's own voltage rating, layouts too large to add
// up, the strings a tracker takes, signs typed wrong; and the requests whose figures make no
// physical sense, refused beside the edges that stay accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/design/block_report.hpp"
#include "tests/solar/solar_bos_fixture.hpp"
#include "tests/solar/solar_call.hpp"

namespace pos::solar {
namespace {

using test::answer_json;
using test::kMono550Spec;
using test::kThreePhase10Spec;
using test::solar_json;

// The built-in 550 W module and 10 kW (800 V) inverter with some members changed or dropped
// (a null drops the member).
Json changed(const char* spec, const Json& changes) {
  // Parsed anew on each call, so a member changed for one case cannot leak into the next.
  Json out = solar_json(spec);
  for (const auto& [key, value] : changes.items()) {
    // Null is the marker for "drop", so this helper cannot set a member to null. Erasing a key the
    // spec does not have does nothing, and a key it does not have yet is added by the other
    // branch.
    if (value.is_null()) out.erase(key);
    else out[key] = value;
  }
  return out;
}

// Joins level and text into one string such as "error: MPPT 1: ...", so an expectation pins the
// severity together with the wording. A message that moves from warning to error no longer
// matches.
std::vector<std::string> messages_of(const Json& design) {
  std::vector<std::string> out;
  // The answer must carry an "issues" array whose entries have string members "level" and
  // "message": indexing a const Json by a key that is not there is undefined, and
  // get<std::string>() throws on another type.
  for (const auto& issue : design["issues"]) out.push_back(issue["level"].get<std::string>() + ": " + issue["message"].get<std::string>());
  return out;
}

// Compares whole strings, not fragments. An entry of an "absent" list therefore has to repeat the
// engine's exact wording and figures; when a message is reworded, those entries must be changed
// along with the "present" ones.
bool has(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Each case changes a few members of the two built-in specs, sends the design through the bridge
// and looks for given messages. The two requests after the loop check figures of the answer
// itself: the string lengths chosen under the panel's rating, and panel totals that pass 64 bits.
TEST(SolarDesignChecks, DesignArrayChecksWhatItCanAndSaysWhatItCannot) {
  struct Case {
    const char* what;
    Json panel;     // changes to the 550 W module
    Json inverter;  // changes to the 10 kW inverter
    std::uint64_t panel_count;
    // One entry per tracker, as [strings, panels in series]: [[3,10]] is one tracker with three
    // strings of ten, 30 panels, and [[1,10],[1,10]] is two trackers with one string of ten each.
    Json layout;  // null: laid out by the design
    // In the cases below it is false where an error is expected and true where the design gives
    // warnings at most, so a missing Isc leaves the design usable and a missing Voc does not.
    bool ok;
    // These must be among the messages; others may appear beside them. What must not appear is
    // listed in the next member.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Shared by the missing and the negative Voc: a value below zero counts as not set, so it cannot
  // produce a low cold voltage that would let 40 panels in series pass.
  const std::string no_voc =
      "error: The panel has no open-circuit voltage (Voc) set, so the cold string can't be checked. Add it to the "
      "panel's specs.";
  // Cold Voc per panel is about 50.84 V at 18 °C, so 21 in series reach 1068 V, past 95% of 1100 V
  // (1045 V) and past the panel's 1000 V. In the overflow case 2^32 strings of 2^32 panels make
  // 2^64, which would wrap to 0 and leave 10 panels over; the expected count stays at the largest
  // 64-bit value. With the positive Pmax coefficient, five panels fall to 179 V when hot. A Wp of
  // -550 gives 20 × -550 W = -11 kW, or -1.10 times 10 kW, a ratio that must not be reported.
  const std::vector<Case> cases = {
      {"40 in series without a Voc", {{"voc", nullptr}}, Json::object(), 40, Json::array({Json::array({1, 40})}),
       false, {no_voc}, {}},
      {"40 in series with a negative Voc", {{"voc", -49.9}}, Json::object(), 40, Json::array({Json::array({1, 40})}),
       false, {no_voc}, {}},
      {"three strings without an Isc on a 39 A tracker of three inputs", {{"isc", nullptr}},
       {{"strings_per_mppt", 3}}, 30, Json::array({Json::array({3, 10})}), true,
       {"warning: The panel has no short-circuit current (Isc) set, so the strings' current can't be checked against "
        "the tracker's 39 A limit. Add it to the panel's specs."},
       {}},
      {"a 1000 V panel on an 1100 V inverter, laid out", {{"max_system_v", 1000}}, {{"max_dc_v", 1100}}, 21, nullptr,
       true, {}, {"warning: String voltage reaches 1068 V when cold, within 5% of the 1100 V limit."}},
      {"a 1000 V panel on an 1100 V inverter, drawn as one string", {{"max_system_v", 1000}}, {{"max_dc_v", 1100}}, 21,
       Json::array({Json::array({1, 21})}), false,
       {"error: MPPT 1: 21 panels in series is above the 19 allowed at 18 °C.",
        "error: String voltage reaches 1068 V when cold, above the panel's 1000 V system rating."},
       {}},
      {"a layout whose panels pass the largest count", Json::object(), Json::object(), 10,
       Json::array({Json::array({4294967296ULL, 4294967296ULL})}), false,
       {"error: This layout uses 18446744073709551615 panels but the project has 10. Shorten a string, drop one, or "
        "raise the panel count."},
       {"warning: 10 panels left over — not laid out onto a tracker yet."}},
      {"two strings the short-circuit limit takes, clipping", Json::object(), Json::object(), 20,
       Json::array({Json::array({2, 10})}), true,
       {"warning: MPPT 1: 26.3 A operating current is above the tracker's 26 A — it will clip."},
       {"error: MPPT 1 has 2 strings; this inverter takes 1 per tracker."}},
      // The count is checked on a drawn layout as well: it wires more panels than are quoted.
      {"more panels drawn than the project has", Json::object(), Json::object(), 10,
       Json::array({Json::array({1, 10}), Json::array({1, 10})}), false,
       {"error: This layout uses 20 panels but the project has 10. Shorten a string, drop one, or raise the panel "
        "count."},
       {}},
      {"a positive Pmax coefficient", {{"temp_coeff_pmax", 0.35}}, Json::object(), 5,
       Json::array({Json::array({1, 5})}), false,
       {"warning: The panel's Pmax temperature coefficient is positive, so it is taken as absent. Check its sign in "
        "the panel's specs.",
        "error: When hot the string falls to 179 V, below the 200 V MPPT minimum."},
       {}},
      {"a negative Wp", {{"wp", -550}}, Json::object(), 20, nullptr, false,
       {"error: The panel's rated power (Wp) is below 0. Correct it in the panel's specs."},
       {"warning: Array is only -1.10× the inverter's AC rating — the inverter is oversized for it."}},
  };
  for (const auto& c : cases) {
    Json request = {{"panel", changed(kMono550Spec, c.panel)},
                    {"inverter", changed(kThreePhase10Spec, c.inverter)},
                    {"panelCount", c.panel_count}};
    // The member is left out for a null layout, which makes the design arrange the strings itself.
    // An empty array would be different: it is taken as a drawn layout with nothing in it.
    if (!c.layout.is_null()) request["manualTrackers"] = c.layout;
    const Json design = answer_json("solar_design_array", request);
    const auto messages = messages_of(design);
    EXPECT_EQ(design["ok"], c.ok) << c.what << ": " << design.dump();
    for (const auto& m : c.present) EXPECT_TRUE(has(messages, m)) << c.what << " lacks " << m << ": " << design.dump();
    for (const auto& m : c.absent) EXPECT_FALSE(has(messages, m)) << c.what << " has " << m;
  }

  // The panel's rating holds the automatic strings under it: 11 and 10, not one of 21.
  const Json rated = answer_json("solar_design_array", {{"panel", changed(kMono550Spec, {{"max_system_v", 1000}})},
                                                        {"inverter", changed(kThreePhase10Spec, {{"max_dc_v", 1100}})},
                                                        {"panelCount", 21}});
  // 1000 V / 50.84 V is 19.67, rounded down to 19, since a twentieth panel would reach 1017 V. The
  // inverter's 1100 V alone would allow 21.
  EXPECT_EQ(rated["seriesMax"], 19);
  // 21 panels do not fit in one string of 19, so two are needed; the longer one gets 11 and the
  // other 10. The figure reported is that of the longer string, and the next check shows that no
  // panel is dropped to make the strings equal.
  EXPECT_EQ(rated["panelsPerString"], 11);
  EXPECT_EQ(rated["panelsUsed"], 21);
  // The same layout as in the table, sent again to look at the totals instead of the messages.
  const Json wrapped = answer_json("solar_design_array",
                                   {{"panel", solar_json(kMono550Spec)}, {"inverter", solar_json(kThreePhase10Spec)},
                                    {"panelCount", 10}, {"manualTrackers", Json::array({Json::array({4294967296ULL, 4294967296ULL})})}});
  // The product is held at 2^64 - 1 instead of wrapping to 0.
  EXPECT_EQ(wrapped["panelsUsed"], 18446744073709551615ULL);
  // More panels are wired than the project has, so the remainder is 0. An unsigned 10 minus the
  // used count would wrap to a huge number if it were not held at zero.
  EXPECT_EQ(wrapped["panelsLeftOver"], 0);
}

// Covers the same checks in the report of an inverter drawn with its strings. Issues come at two
// levels here: voltage and panel data belong to a string, the summed current to the tracker. The
// lists are compared whole, so an extra issue or another order fails the test, unlike in the table
// of the previous test.
TEST(SolarDesignChecks, ArraySizingReportOfADrawnInverter) {
  const auto inverter = [](const char* spec) {
    SystemInverter i;
    i.id = "inv-1";
    i.label = "Inverter";
    i.spec = solar_json(spec);
    return i;
  };
  // Builds one drawn string group on tracker 1: in_series panels per run and the given number of
  // parallel runs. Its inverter_id repeats the id set by the lambda above, and the two have to be
  // changed together.
  const auto string_of = [](const Json& panel, std::uint64_t in_series, std::uint64_t runs) {
    SystemString s;
    s.id = "s";
    s.inverter_id = "inv-1";
    s.mppt = 1;
    s.panel.label = "Module";
    s.panel.spec = panel;
    // The wiring name has to agree with the run count: a single run is plain series, more than one
    // is series-parallel.
    s.wiring = runs > 1 ? "series-parallel" : "series";
    s.panels_in_series = in_series;
    s.parallel_runs = runs;
    return s;
  };
  // Reads the first string's issues; each report in this test is built from exactly one string.
  // at(0) throws on an empty report, where operator[] would be undefined.
  const auto strings_of = [](const BlockReport& b) {
    std::vector<std::string> out;
    for (const auto& i : b.strings.at(0).issues) out.push_back(i.level + ": " + i.message);
    return out;
  };
  // Reads the first tracker's issues, which are kept apart from those of its strings. The inverter
  // here has one tracker, so index 0 is MPPT 1.
  const auto tracker_of = [](const BlockReport& b) {
    std::vector<std::string> out;
    for (const auto& i : b.trackers.at(0).issues) out.push_back(i.level + ": " + i.message);
    return out;
  };
  // One tracker with three inputs, 39 A and 1100 V. No MPPT voltage window is given, so the
  // five-panel string below gets no message about falling under the MPPT minimum, as it does
  // against the built-in inverter in the previous test.
  const char* const kInverter = R"({"mppt_count":1,"strings_per_mppt":3,"max_dc_v":1100,"isc_per_mppt":39})";

  // The last two arguments are the coldest ambient and the hottest cell temperature in °C. Without
  // a Voc the 40 panels give this one error and no cold-voltage message besides.
  auto b = inverter_block_report(inverter(kInverter), {string_of(changed(kMono550Spec, {{"voc", nullptr}}), 40, 1)}, {},
                                 18, 70);
  EXPECT_EQ(strings_of(b), (std::vector<std::string>{
                               "error: The panel has no open-circuit voltage (Voc) set, so the cold string can't be "
                               "checked. Add it to the panel's specs."}));

  // Three parallel runs put the strings' summed current in question, so the missing Isc is
  // reported on the tracker and not on the string.
  b = inverter_block_report(inverter(kInverter), {string_of(changed(kMono550Spec, {{"isc", nullptr}}), 10, 3)}, {}, 18,
                            70);
  EXPECT_EQ(tracker_of(b), (std::vector<std::string>{
                               "warning: The panel has no short-circuit current (Isc) set, so the strings' current "
                               "can't be checked against the tracker's 39 A limit. Add it to the panel's specs."}));

  // 21 × 50.84 V = 1068 V: under the inverter's 1100 V, over the panel's 1000 V.
  b = inverter_block_report(inverter(kInverter), {string_of(changed(kMono550Spec, {{"max_system_v", 1000}}), 21, 1)},
                            {}, 18, 70);
  EXPECT_EQ(strings_of(b), (std::vector<std::string>{
                               "error: Reaches 1068 V when cold, above the panel's 1000 V system rating."}));
  // 19 × 50.84 V = 966 V: within 5% of the panel's rating, the lower of the two.
  b = inverter_block_report(inverter(kInverter), {string_of(changed(kMono550Spec, {{"max_system_v", 1000}}), 19, 1)},
                            {}, 18, 70);
  // The margin starts at 95% of 1000 V, or 950 V, and 966 V lies above it. Measured against the
  // inverter, whose margin starts at 1045 V, the same string would give no warning.
  EXPECT_EQ(strings_of(b), (std::vector<std::string>{"warning: Reaches 966 V when cold, within 5% of the 1000 V ceiling."}));

  // A positive Pmax coefficient is taken as absent: the Voc one cools the hot voltage instead.
  b = inverter_block_report(inverter(kInverter), {string_of(changed(kMono550Spec, {{"temp_coeff_pmax", 0.35}}), 5, 1)},
                            {}, 18, 70);
  // The Voc coefficient of -0.27 is lowered by 0.048 to -0.318 %/°C and applied over 45 °C, from
  // 25 to 70: the factor is 0.8569, so 41.8 V becomes 35.82 V and five panels give 179.1 V. Using
  // +0.35 as it stands would raise the voltage with heat and hide a string that falls too low.
  EXPECT_NEAR(b.strings.at(0).vmp_hot, ((-0.27 - 0.048) / 100 * 45 + 1) * 41.8 * 5, 1e-9);
  EXPECT_EQ(strings_of(b), (std::vector<std::string>{
                               "warning: The panel's Pmax temperature coefficient is positive, so it is taken as "
                               "absent. Check its sign in the panel's specs."}));

  // The rated power plays no part in the string's voltage, so ten panels in series raise this one
  // error and nothing else.
  b = inverter_block_report(inverter(kInverter), {string_of(changed(kMono550Spec, {{"wp", -550}}), 10, 1)}, {}, 18, 70);
  EXPECT_EQ(strings_of(b),
            (std::vector<std::string>{"error: The panel's rated power (Wp) is below 0. Correct it in the panel's specs."}));
}

// Valid requests of each operation that are refused, or not, once one figure is changed.
Json project_request(const Json& site, const Json& design) {
  // The ids "pnl" and "inv" must match those design_with_runs refers to, or the design would name
  // materials the request does not hold. The specs are put into the text as raw JSON, and the
  // doubled braces are fmt's escape for literal ones.
  return {{"project", {{"id", "p1"}, {"name", "Roof"}, {"site", site}, {"design", design}}},
          {"materials", solar_json(fmt::format(R"([{{"id":"pnl","kind":"panel","name":"Mono 550","spec":{}}},
                                                   {{"id":"inv","kind":"inverter","name":"Hybrid 10","spec":{}}}])",
                                               kMono550Spec, kThreePhase10Spec))}};
}

Json design_with_runs(const Json& runs) {
  Json d = {{"panelMaterialId", "pnl"}, {"inverterMaterialId", "inv"}, {"panelCount", 20}};
  // A null argument leaves "runs" out of the design altogether, which stands for a design without
  // cable lengths of its own.
  if (!runs.is_null()) d["runs"] = runs;
  return d;
}

// Checks that warnings about cables and breakers found while the project is computed reach its
// "warnings" list, in order and with the block's number when there are two. It also holds the
// yield to the same treatment of a positive Pmax coefficient as the string checks.
TEST(SolarDesignChecks, ComputedProjectWarnsOfTheChecksItsLinesAskFor) {
  // The panel stays as built in and the changes go into the inverter's spec, so a difference
  // between two answers comes from the inverter or the design passed in.
  const auto request = [](Json design, const Json& inverter_changes) {
    return Json{{"design", std::move(design)},
                {"materials",
                 Json::array({Json{{"id", "pnl"}, {"kind", "panel"}, {"name", "Mono 550"}, {"spec", solar_json(kMono550Spec)}},
                              Json{{"id", "inv"},
                                   {"kind", "inverter"},
                                   {"name", "Hybrid 10"},
                                   {"spec", changed(kThreePhase10Spec, inverter_changes)}}})}};
  };
  // The 400.0 A is the largest standard breaker rating, not the inverter's current: both the 500 A
  // inverter and the 360 A ones further down lead to this same sentence.
  const std::string cable =
      "Check: no standard cable carries 400.0 A; 240 mm² carries 350.6 A here. Run cables in parallel.";
  const std::string breaker =
      "Check: 500.0 A is above the largest standard rating, 400 A. Choose this device from its datasheet.";
  const Json plain = answer_json("solar_compute_project", request(design_with_runs(nullptr), Json::object()));
  // Takes over whatever warnings the unchanged project gives, so the test does not depend on their
  // number or wording. The two new ones must follow them, the cable before the breaker, because
  // JSON arrays compare in order.
  Json warned = plain["warnings"];
  warned.push_back(cable);
  warned.push_back(breaker);
  // 500 A is past the 400 A rating and past what the largest cable carries, so this one change
  // calls for both warnings.
  const Json big = answer_json("solar_compute_project", request(design_with_runs(nullptr), {{"ac_max_a", 500}}));
  EXPECT_EQ(big["warnings"], warned);

  // A positive Pmax coefficient is absent for the yield too: the project's own -0.29 %/°C.
  const Json signed_wrong = answer_json(
      "solar_compute_project",
      Json{{"design", design_with_runs(nullptr)},
           {"materials", Json::array({Json{{"id", "pnl"}, {"kind", "panel"}, {"name", "Mono 550"},
                                           {"spec", changed(kMono550Spec, {{"temp_coeff_pmax", 0.35}})}},
                                      Json{{"id", "inv"}, {"kind", "inverter"}, {"name", "Hybrid 10"},
                                           {"spec", solar_json(kThreePhase10Spec)}}})}});
  // Null drops the coefficient from the spec, giving the reference answer for a panel that states
  // none.
  const Json unsigned_one = answer_json(
      "solar_compute_project",
      Json{{"design", design_with_runs(nullptr)},
           {"materials", Json::array({Json{{"id", "pnl"}, {"kind", "panel"}, {"name", "Mono 550"},
                                           {"spec", changed(kMono550Spec, {{"temp_coeff_pmax", nullptr}})}},
                                      Json{{"id", "inv"}, {"kind", "inverter"}, {"name", "Hybrid 10"},
                                           {"spec", solar_json(kThreePhase10Spec)}}})}});
  // The whole yield result is compared, not one figure, so no part of it may still use the +0.35.
  EXPECT_EQ(signed_wrong["yieldResult"], unsigned_one["yieldResult"]);

  // Two blocks: each block's checks carry its number, as its issues do.
  Json two = design_with_runs(nullptr);
  // Both blocks use the same inverter material, so one change to its spec affects the two of them
  // and each must give its own warning.
  two["inverters"] = Json::array({Json{{"id", "a"}, {"materialId", "inv"}, {"panelCount", 20}},
                                  Json{{"id", "b"}, {"materialId", "inv"}, {"panelCount", 20}}});
  // 360 A lies between the 350.6 A the largest cable carries and the 400 A breaker rating, so a
  // standard breaker exists but no standard cable does.
  const Json both = answer_json("solar_compute_project", request(two, {{"ac_max_a", 360}}));
  std::vector<std::string> warnings = both["warnings"].get<std::vector<std::string>>();
  EXPECT_TRUE(has(warnings, "Inverter 1: " + cable)) << both["warnings"].dump();
  EXPECT_TRUE(has(warnings, "Inverter 2: " + cable)) << both["warnings"].dump();
  EXPECT_FALSE(has(warnings, "Inverter 1: " + breaker));
}

// Places each refused figure next to accepted ones at the edge of its range, so a limit that is
// moved or made strict by mistake shows up. The same rule is tried through several operations,
// because each reads its request in its own shape and names the field by its path there.
TEST(SolarDesignChecks, FiguresOutsidePhysicalSenseAreRefused) {
  // Copied out as a value: the request it comes from is a temporary, and a reference into it would
  // dangle after this line.
  const Json materials = project_request(Json::object(), Json::object())["materials"];
  const Json array = {{"panel", solar_json(kMono550Spec)}, {"inverter", solar_json(kThreePhase10Spec)}, {"panelCount", 20}};
  // Replaces top-level members whole and does not merge nested ones: passing a "design" discards
  // the base's design instead of adding to it. The base is taken by value, so the shared requests
  // stay unchanged between cases.
  const auto with = [](Json base, const Json& more) {
    base.update(more);
    return base;
  };
  // Starts from a design without runs; a case about cable runs passes its own "design", which
  // takes the place of this one.
  const auto compute = [&](const Json& more) {
    return with({{"design", design_with_runs(nullptr)}, {"materials", materials}}, more);
  };
  // The lower bound is strict, so exactly -273.15 is refused, while the second rule allows
  // equality: 40 and 40 pass. The sentence uses the typographic minus U+2212, which a plain hyphen
  // would not match.
  const std::string site_sentence =
      "Site temperatures must be above −273.15 °C, with minAmbientC no higher than maxCellC.";
  struct Case {
    const char* op;
    Json request;
    std::string refusal;  // empty: answered
  };
  // The units differ by field: shadingLoss is a percentage from 0 to 100, while losses and
  // degradation are fractions from 0 to 1, both ends included. The path in a message follows the
  // request, so the same run is "design.runs.dcRunM" in a computation and
  // "project.design.runs.dcRunM" in a paper made from a project. A tariff of -3.5 is refused for
  // the proposal but accepted for the supply agreement, and a negative kwp is still answered.
  const std::vector<Case> cases = {
      // The shading loss handed to the project computation.
      {"solar_compute_project", compute({{"shadingLoss", -20}}), "shadingLoss must be a percentage from 0 to 100."},
      {"solar_compute_project", compute({{"shadingLoss", 150}}), "shadingLoss must be a percentage from 0 to 100."},
      {"solar_compute_project", compute({{"shadingLoss", 0}}), ""},
      {"solar_compute_project", compute({{"shadingLoss", 100}}), ""},
      {"solar_build_proposal", project_request({{"shadingLoss", 150}}, design_with_runs(nullptr)),
       "shadingLoss must be a percentage from 0 to 100."},
      {"solar_supply_agreement_source", project_request({{"shadingLoss", -1}}, design_with_runs(nullptr)),
       "shadingLoss must be a percentage from 0 to 100."},
      {"solar_autofill_net_metering",
       with(project_request({{"shadingLoss", 101}}, design_with_runs(nullptr)), {{"todayIso", "2026-12-29"}}),
       "shadingLoss must be a percentage from 0 to 100."},
      {"solar_build_proposal", project_request({{"shadingLoss", 100}}, design_with_runs(nullptr)), ""},
      {"solar_autofill_net_metering",
       with(project_request({{"shadingLoss", 0}}, design_with_runs(nullptr)), {{"todayIso", "2026-12-29"}}), ""},
      // The tariff that prices the project's yield, as the yield's own; the papers that show no
      // money still take the project.
      {"solar_compute_project", compute({{"tariff", -3}}), "tariff can't be negative."},
      {"solar_compute_project", compute({{"tariff", 0}}), ""},
      {"solar_build_proposal", project_request({{"tariff", -3.5}}, design_with_runs(nullptr)), "tariff can't be negative."},
      {"solar_build_proposal", project_request({{"tariff", 0}}, design_with_runs(nullptr)), ""},
      {"solar_supply_agreement_source", project_request({{"tariff", -3.5}}, design_with_runs(nullptr)), ""},
      // The yield of a system.
      {"solar_calculate_yield", {{"kwp", 10}, {"peakSunHours", -5.6}}, "peakSunHours can't be negative."},
      {"solar_calculate_yield", {{"kwp", 10}, {"peakSunHours", 5.6}, {"tariff", -3.5}}, "tariff can't be negative."},
      {"solar_calculate_yield", {{"kwp", 10}, {"peakSunHours", 5.6}, {"onSite", {{"dailyUseKwh", -20}, {"storageKwh", 0}}}},
       "onSite.dailyUseKwh can't be negative."},
      {"solar_calculate_yield", {{"kwp", 10}, {"peakSunHours", 5.6}, {"onSite", {{"dailyUseKwh", 20}, {"storageKwh", -5}}}},
       "onSite.storageKwh can't be negative."},
      {"solar_calculate_yield",
       {{"kwp", 10},
        {"peakSunHours", 5.6},
        {"losses", {{"soiling", 1.5}, {"mismatch", 0}, {"dcWiring", 0}, {"acWiring", 0}, {"inverter", 0},
                    {"availability", 0}, {"shading", 0}}}},
       "losses.soiling must be a fraction from 0 to 1."},
      {"solar_calculate_yield",
       {{"kwp", 10},
        {"peakSunHours", 5.6},
        {"losses", {{"soiling", 0}, {"mismatch", 0}, {"dcWiring", 0}, {"acWiring", 0}, {"inverter", 0},
                    {"availability", 0}, {"shading", -0.1}}}},
       "losses.shading must be a fraction from 0 to 1."},
      {"solar_calculate_yield", {{"kwp", 10}, {"peakSunHours", 5.6}, {"annualDegradation", 1.5}},
       "annualDegradation must be a fraction from 0 to 1."},
      {"solar_calculate_yield", {{"kwp", 10}, {"peakSunHours", 5.6}, {"firstYearDegradation", -0.01}},
       "firstYearDegradation must be a fraction from 0 to 1."},
      {"solar_calculate_yield", {{"kwp", 10}, {"peakSunHours", 0}}, ""},
      {"solar_calculate_yield", {{"kwp", -10}, {"peakSunHours", 5.6}}, ""},
      {"solar_calculate_yield", {{"kwp", 10}, {"peakSunHours", 5.6}, {"annualDegradation", 1}, {"firstYearDegradation", 0}}, ""},
      // The monthly saving.
      {"solar_saving_for", {{"unitsPerMonth", -300}, {"generatedKwh", 200}, {"exportCredit", 1.0}},
       "unitsPerMonth can't be negative."},
      {"solar_saving_for", {{"unitsPerMonth", 300}, {"generatedKwh", -200}}, "generatedKwh can't be negative."},
      {"solar_saving_for", {{"unitsPerMonth", 300}, {"generatedKwh", 200}, {"usedKwh", -1}}, "usedKwh can't be negative."},
      {"solar_saving_for", {{"unitsPerMonth", 300}, {"generatedKwh", 200}, {"exportCredit", -1}},
       "exportCredit can't be negative."},
      {"solar_saving_for", {{"unitsPerMonth", 300}, {"generatedKwh", 400}, {"usedKwh", 500}},
       "usedKwh can't be more than generatedKwh."},
      {"solar_saving_for", {{"unitsPerMonth", 300}, {"generatedKwh", 400}, {"usedKwh", 400}}, ""},
      // The design's own cable runs.
      {"solar_compute_project", compute({{"design", design_with_runs({{"dcRunM", -20}, {"acRunM", 10}})}}),
       "design.runs.dcRunM can't be negative."},
      {"solar_compute_project", compute({{"design", design_with_runs({{"dcRunM", 20}, {"acRunM", -10}})}}),
       "design.runs.acRunM can't be negative."},
      {"solar_compute_project", compute({{"design", design_with_runs({{"dcRunM", 0}, {"acRunM", 0}})}}), ""},
      {"solar_electrical_and_sld", {{"design", design_with_runs({{"dcRunM", -1}, {"acRunM", 10}})}, {"materials", materials}},
       "design.runs.dcRunM can't be negative."},
      {"solar_build_proposal", project_request(Json::object(), design_with_runs({{"dcRunM", 20}, {"acRunM", -10}})),
       "project.design.runs.acRunM can't be negative."},
      {"solar_supply_agreement_source", project_request(Json::object(), design_with_runs({{"dcRunM", -20}, {"acRunM", 10}})),
       "project.design.runs.dcRunM can't be negative."},
      {"solar_autofill_net_metering",
       with(project_request(Json::object(), design_with_runs({{"dcRunM", -20}, {"acRunM", 10}})),
            {{"todayIso", "2026-12-29"}}),
       "project.design.runs.dcRunM can't be negative."},
      {"solar_build_proposal", project_request(Json::object(), design_with_runs({{"dcRunM", 0}, {"acRunM", 0}})), ""},
      // The site of a design or a sizing.
      {"solar_design_array", with(array, {{"site", {{"minAmbientC", -300}}}}), site_sentence},
      {"solar_design_array", with(array, {{"site", {{"minAmbientC", 80}, {"maxCellC", 10}}}}), site_sentence},
      {"solar_design_array", with(array, {{"site", {{"minAmbientC", -1e308}}}}), site_sentence},
      {"solar_design_array", with(array, {{"site", {{"minAmbientC", -273.15}}}}), site_sentence},
      {"solar_design_array", with(array, {{"site", {{"minAmbientC", 40}, {"maxCellC", 40}}}}), ""},
      {"solar_design_array", with(array, {{"site", {{"minAmbientC", -40}}}}), ""},
      {"solar_electrical_and_sld",
       {{"design", design_with_runs(nullptr)}, {"materials", materials}, {"site", {{"minAmbientC", 80}, {"maxCellC", 10}}}},
       site_sentence},
      {"solar_size_from_usage", {{"unitsPerMonth", 600}, {"site", {{"maxCellC", -300}}}}, site_sentence},
      {"solar_plan_candidates", {{"targetKw", 5}, {"site", {{"minAmbientC", 80}, {"maxCellC", 10}}}}, site_sentence},
      {"solar_plan_shortfall", {{"targetKw", 5}, {"site", {{"minAmbientC", -300}}}}, site_sentence},
      {"solar_plan_candidates", {{"targetKw", 5}, {"site", {{"minAmbientC", 18}}}}, ""},
  };
  for (const auto& c : cases) {
    const auto out = solar_suite_call(c.op, c.request);
    // For an accepted request the kind of outcome is enough, since these cases are about the
    // limits and not about the figures in the answer.
    if (c.refusal.empty()) {
      EXPECT_EQ(out.kind, SolarOutcomeKind::answer) << c.op << " " << c.request.dump() << ": " << out.text;
    } else {
      // Compares the whole outcome, kind and text. The sentence follows a prefix naming the
      // operation, as in "Invalid solar_saving_for request: usedKwh can't be negative.", so the
      // table holds just the part after it.
      EXPECT_EQ(out, solar_error(fmt::format("Invalid {} request: {}", c.op, c.refusal))) << c.request.dump();
    }
  }

  // The saving cases of the tariffs still come out as they did.
  const Json exported =
      answer_json("solar_saving_for", {{"unitsPerMonth", 300}, {"generatedKwh", 400}, {"exportCredit", 1.0}});
  // No usedKwh is given here; of the 400 kWh generated, 300 cover the month's use and the
  // remaining 100 are exported, as the next line checks.
  EXPECT_NEAR(exported["saved"].get<double>(), 489, 1e-9);
  EXPECT_NEAR(exported["exportUnits"].get<double>(), 100, 1e-9);
  const Json covered = answer_json("solar_saving_for", {{"unitsPerMonth", 300}, {"generatedKwh", 200}});
  EXPECT_NEAR(covered["saved"].get<double>(), 276, 1e-9);
  // 200 of the 300 units are covered, or two thirds: coverage is a fraction, not a percentage. As
  // that has no exact binary form, it is compared with a tolerance.
  EXPECT_NEAR(covered["coverage"].get<double>(), 2.0 / 3, 1e-12);
}

}  // namespace
}  // namespace pos::solar
