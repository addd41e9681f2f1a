// A drawn system inverter by inverter: located issues, orphan strings, totals, the string
// schedule, and the string summaries of the cable and panel layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/design/system_blocks.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::solar_json;

// Small solar systems are built in memory, with panel and inverter specs as JSON text, and three
// functions are checked on them. system_blocks groups strings under their inverters, adds up
// totals and lists issues in a fixed order. string_schedule_rows gives one row per string that has
// an inverter, while string_summaries splits series-parallel strings into a row per run and keeps
// strings whose inverter is missing. The tests vary ids, wiring and spec text to reach one rule at
// a time.
constexpr const char* kDrawnPanel = R"({"wp":500,"voc":49.5,"vmp":41,"isc":13,"imp":12,"temp_coeff_voc":-0.27,
                                   "temp_coeff_pmax":-0.35,"length_mm":1722,"width_mm":1134})";

// in_series and runs have the same type and sit side by side, so swapped arguments still compile
// and quietly change the case. The label stays unset, and messages then name the string by tracker
// and position, as in "String 2.1".
SystemString drawn_string(std::string id, std::string inverter, std::uint64_t mppt, std::string wiring,
                          std::uint64_t in_series, std::uint64_t runs, const char* panel = kDrawnPanel) {
  SystemString s;
  s.id = std::move(id);
  s.inverter_id = std::move(inverter);
  s.mppt = mppt;
  s.panel.label = "Module";
  s.panel.spec = solar_json(panel);
  s.wiring = std::move(wiring);
  s.panels_in_series = in_series;
  s.parallel_runs = runs;
  return s;
}

SystemInverter drawn_inverter(std::string id, std::string label, const char* spec) {
  SystemInverter i;
  i.id = std::move(id);
  i.label = std::move(label);
  i.spec = solar_json(spec);
  return i;
}

// Level and message are joined in list order, so a comparison pins the order of the issues as well
// as their wording.
std::vector<std::string> drawn_issue_texts(const std::vector<DesignIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.level + ": " + i.message);
  return out;
}

// The current limits leave room for two strings on one tracker: 2 × 12 = 24 A operating against
// 25, and 2 × 13 = 26 A short-circuit against 30. No current issue mixes into the expected lists.
constexpr const char* kDrawnInverter = R"({"kw":" 5 ","mppt_count":2,"strings_per_mppt":2,"max_dc_v":1000,
                                      "isc_per_mppt":30,"idc_per_mppt":25,"mppt_v_min":100})";

TEST(SolarSystemBlocks, LocatedIssuesOfOneInverter) {
  SolarSystem system;
  system.inverters = {drawn_inverter("a", "Inverter A", kDrawnInverter)};
  auto east = drawn_string("s1", "a", 1, "series", 10, 1);
  east.label = "  East roof ";
  auto blank = drawn_string("s2", "a", 1, "series", 11, 1);
  blank.label = "   ";
  system.strings = {east, blank, drawn_string("s3", "a", 2, "series", 0, 1)};
  const auto b = system_blocks(system, SiteConditions{});
  ASSERT_EQ(b.blocks.size(), 1u);
  // The ratio is (10 + 11) × 500 W = 10.5 kWp over 5 kW, or 2.10. The inverter-wide issue comes
  // first, then the tracker's, then the single string's.
  EXPECT_EQ(drawn_issue_texts(b.issues), (std::vector<std::string>{
                                 "warning: Array is 2.10× the inverter — it will clip the best hours of a clear day.",
                                 "warning: MPPT 1 — Strings of 10 and 11 panels share this tracker; unequal strings "
                                 "lose the difference.",
                                 "warning: String 2.1 — No panels on this string yet."}));
  EXPECT_EQ(b.errors, std::vector<DesignIssue>{});
  EXPECT_EQ(b.warnings, b.issues);
  EXPECT_EQ(b.panels, 21u);
  EXPECT_NEAR(b.kwp, 10.5, 1e-12);
  EXPECT_EQ(b.inverter_kw, 5);  // "kw" as text with blanks around it
  // The string without panels still counts here, though it adds nothing to the 21 panels.
  EXPECT_EQ(b.string_count, 3u);

  system.strings[0].panels_in_series = 25;  // too long: an error on a named string, after the tracker's warning
  const auto c = system_blocks(system, SiteConditions{});
  // 25 × 49.5 V = 1237.5 V, and the cold factor 1.0189 lifts it to 1260.9 V, shown as 1261. The
  // label appears without the blanks it was given.
  EXPECT_EQ(drawn_issue_texts(c.errors), std::vector<std::string>{
                                 "error: East roof — Reaches 1261 V when cold, above the inverter's 1000 V ceiling."});
  EXPECT_EQ(c.errors.size() + c.warnings.size(), c.issues.size());
}

TEST(SolarSystemBlocks, TwoInvertersAndOrphans) {
  SolarSystem system;
  system.inverters = {drawn_inverter("a", "Inverter A", R"({"kw":5,"mppt_count":2,"max_dc_v":1000})"),
                      drawn_inverter("b", "Inverter B", R"({"kw":"x","mppt_count":2,"max_dc_v":1000,
                                                            "idc_per_mppt":12.5,"strings_per_mppt":2})")};
  // Inverter "c" is not in the system, so the third string is the orphan. Its 3 runs of 8 panels
  // make it visible which totals include it.
  system.strings = {drawn_string("a1", "a", 1, "series", 10, 1), drawn_string("b1", "b", 2, "parallel", 1, 2),
                    drawn_string("gone", "c", 1, "series-parallel", 8, 3)};
  SystemCombiner box;
  box.id = "cb";
  box.inverter_id = "b";
  box.label = "Box B";
  box.mppts = {2};
  // One way against the two parallel runs of b1 on tracker 2 sets off the combiner error.
  box.ways = 1;
  system.combiners = {box};
  const auto b = system_blocks(system, SiteConditions{});
  ASSERT_EQ(b.blocks.size(), 2u);
  EXPECT_EQ(b.blocks[1].strings.size(), 1u);
  // With more than one inverter each located message starts with the inverter's label, unlike the
  // single-inverter case above. Tracker 2 carries 2 × 12 = 24 A against 12.5 A. The orphan message
  // comes last and counts strings, not runs: 1, not 3.
  EXPECT_EQ(drawn_issue_texts(b.issues),
            (std::vector<std::string>{
                "warning: Inverter B: MPPT 2 — 24.0 A operating current is above the tracker's 12.5 A — it will clip.",
                "error: Inverter B: Box B — 1 ways cannot carry 2 incoming runs.",
                "error: 1 string points at an inverter that is no longer in the system."}));
  // Runs are counted, not string entries, and the orphan's three are included.
  EXPECT_EQ(b.string_count, 1u + 2u + 3u);
  // Only strings with an inverter add panels: 10 from a1 and 1 × 2 from b1. The orphan's 24 are
  // left out.
  EXPECT_EQ(b.panels, 12u);
  // A "kw" that is not a number, such as "x", adds nothing to the sum.
  EXPECT_EQ(b.inverter_kw, 5);

  const auto rows = string_schedule_rows(system, SiteConditions{});
  ASSERT_EQ(rows.size(), 2u);  // the orphan has no row
  EXPECT_EQ(rows[0].ref, "1.1");
  EXPECT_EQ(rows[0].inverter, "Inverter A");
  EXPECT_NEAR(rows[0].kwp, 5, 1e-12);
  EXPECT_NEAR(rows[0].vmp_stc, 410, 1e-12);
  // 10 × 49.5 V × 1.0189, the same cold factor that gives 1261 V for 25 panels.
  EXPECT_NEAR(rows[0].voc_cold, 504.3555, 1e-9);
  EXPECT_EQ(rows[1].ref, "2.1");
  EXPECT_EQ(rows[1].mppt, 2u);
  EXPECT_EQ(rows[1].panels, 2u);
  // Parallel runs add current, not voltage, so two panels side by side stay at one panel's 41 V.
  EXPECT_NEAR(rows[1].vmp_stc, 41, 1e-12);

  SolarSystem headless;
  // The same strings without any inverter: all become orphans, no block is built, and panels and
  // power stay at zero.
  headless.strings = {system.strings[0], system.strings[1], system.strings[2]};
  const auto h = system_blocks(headless, SiteConditions{});
  EXPECT_TRUE(h.blocks.empty());
  EXPECT_EQ(drawn_issue_texts(h.issues),
            std::vector<std::string>{"error: 3 strings point at an inverter that is no longer in the system."});
  EXPECT_EQ(h.panels, 0u);
  EXPECT_EQ(h.kwp, 0);
}

TEST(SolarSystemBlocks, ScheduleVoltageAtTestConditions) {
  SolarSystem system;
  system.inverters = {drawn_inverter("a", "A", R"({"kw":5,"mppt_count":2,"max_dc_v":1000})")};
  // Parallel wiring ignores the 3 in series: the row below has 4 panels, one per run, at a single
  // panel's voltage. A number given as text is read too.
  system.strings = {drawn_string("p", "a", 1, "parallel", 3, 4, R"({"vmp":"41.2","wp":400})"),
                    drawn_string("bad", "a", 1, "series", 10, 1, R"({"vmp":"41,2","wp":400})"),
                    drawn_string("none", "a", 2, "series", 0, 1, R"({"vmp":40})")};
  const auto rows = string_schedule_rows(system, SiteConditions{});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(rows[0].vmp_stc, 41.2, 1e-12);
  EXPECT_EQ(rows[0].panels, 4u);
  // "41,2" with a comma is not read as 41 or 412; the voltage falls to 0.
  EXPECT_EQ(rows[1].vmp_stc, 0);
  EXPECT_NEAR(rows[1].kwp, 4, 1e-12);  // the other figures still come from the panel
  EXPECT_EQ(rows[2].vmp_stc, 40);      // 0 in series counts as 1
}

TEST(SolarSystemBlocks, StringSummaries) {
  SolarSystem system;
  system.inverters = {drawn_inverter("a", "Inverter A", "{}"), drawn_inverter("b", "Inverter B", "{}")};
  // Trackers are chosen so that numbering crosses inverters: s7 takes 2.1 to 2.3, which pushes the
  // last string, on no known inverter, to 2.4.
  system.strings = {drawn_string("s7", "a", 2, "series-parallel", 9, 3),
                    drawn_string("one", "a", 1, "series-parallel", 9, 0),
                    drawn_string("par", "b", 1, "parallel", 1, 4),
                    drawn_string("zero", "b", 3, "series", 0, 1),
                    drawn_string("lost", "gone", 2, "series", 10, 1, R"({"vmp":40,"length_mm":1722,"height_mm":30})")};
  const auto rows = string_summaries(system);
  // 3 rows for s7 and one for each other string. The assertion stops the test before the fixed
  // indexes below could run past the end.
  ASSERT_EQ(rows.size(), 7u);
  for (std::uint64_t run = 1; run <= 3; ++run) {
    const auto& r = rows[run - 1];
    // The run suffix keeps ids distinct where one string gives several rows; string_id still leads
    // back to the drawn string.
    EXPECT_EQ(r.id, "s7#" + std::to_string(run));
    EXPECT_EQ(r.ref, "2." + std::to_string(run));
    EXPECT_EQ(r.run, run);
    EXPECT_EQ(r.string_id, "s7");
    EXPECT_EQ(r.inverter, "Inverter A");
    EXPECT_EQ(r.panels, 9u);
    EXPECT_NEAR(r.volts, 9 * 41, 1e-12);
    EXPECT_NEAR(r.voc, 9 * 49.5, 1e-12);
    EXPECT_EQ(r.amps, 12);
    EXPECT_EQ(r.panel.length_mm, 1722);
    EXPECT_FALSE(r.assumed_size);
    EXPECT_EQ(r.panel.thickness_mm, 35);
  }
  // Zero runs count as one, and a single run gets no "#1" suffix.
  EXPECT_EQ(rows[3].id, "one");
  EXPECT_EQ(rows[3].ref, "1.1");
  EXPECT_EQ(rows[3].run, 1u);
  EXPECT_EQ(rows[4].ref, "1.2");  // the count runs over the whole system, across inverters
  // A parallel string stays one row: 4 panels at 41 V, with currents added to 4 × 12 = 48 A and 4
  // × 13 = 52 A.
  EXPECT_EQ(rows[4].panels, 4u);
  EXPECT_EQ(rows[4].volts, 41);
  EXPECT_EQ(rows[4].amps, 48);
  EXPECT_EQ(rows[4].isc, 52);
  // Zero panels in series count as one here, so the row still has a voltage.
  EXPECT_EQ(rows[5].panels, 1u);
  EXPECT_EQ(rows[5].volts, 41);
  EXPECT_EQ(rows[6].inverter, "");
  EXPECT_EQ(rows[6].ref, "2.4");
  // The given length of 1722 is dropped as well, so a real side is never paired with an assumed
  // one. Thickness is settled separately and keeps its 30.
  EXPECT_TRUE(rows[6].assumed_size);  // no width: both sides replaced
  EXPECT_EQ(rows[6].panel.length_mm, 2278);
  EXPECT_EQ(rows[6].panel.width_mm, 1134);
  EXPECT_EQ(rows[6].panel.thickness_mm, 30);

  struct Thickness {
    const char* spec;
    double mm;
  };
  // A numeric height_mm decides alone: 3 is turned down and gives the default 35, even with a
  // thickness_mm of 40 beside it. Only a height that is missing or not a number lets thickness_mm
  // count. A spec that is not an object also gives 35.
  for (const auto& t : std::vector<Thickness>{{R"({"height_mm":30})", 30},
                                              {R"({"height_mm":3,"thickness_mm":40})", 35},
                                              {R"({"height_mm":"thin","thickness_mm":40})", 40},
                                              {R"({"thickness_mm":" 12 "})", 12},
                                              {R"({})", 35},
                                              {R"([30])", 35}}) {
    // The system has no inverter, yet the string still gets a row, so index 0 exists.
    SolarSystem one;
    one.strings = {drawn_string("x", "a", 1, "series", 1, 1, t.spec)};
    EXPECT_EQ(string_summaries(one)[0].panel.thickness_mm, t.mm) << t.spec;
  }
}

}  // namespace
}  // namespace pos::solar
