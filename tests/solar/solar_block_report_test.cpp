// The checks of one inverter of a drawn system: string references, string voltages against the
// inverter's limits, tracker currents, runs and mixes, the array's size, and the combiner boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/design/block_report.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::solar_json;

// Most expected figures below derive from this panel: ten in series give 495 V open-circuit and
// 410 V operating at 25 °C, and 4000 W.
constexpr const char* kBlockPanel = R"({"wp":400,"voc":49.5,"vmp":41,"isc":10,"imp":9.5,"temp_coeff_voc":-0.27,
                                   "temp_coeff_pmax":-0.35})";

// The inverter id matches the one inverter_with sets. The module label has a default, so strings
// count as the same module unless a test passes another label.
SystemString string_on(std::string id, std::uint64_t mppt, std::string wiring, std::uint64_t in_series,
                       std::uint64_t runs, const char* panel = kBlockPanel, std::string label = "Module A") {
  SystemString s;
  s.id = std::move(id);
  s.inverter_id = "inv-1";
  s.mppt = mppt;
  s.panel.label = std::move(label);
  s.panel.spec = solar_json(panel);
  s.wiring = std::move(wiring);
  s.panels_in_series = in_series;
  s.parallel_runs = runs;
  return s;
}

SystemInverter inverter_with(const std::string& spec) {
  SystemInverter i;
  i.id = "inv-1";
  i.label = "Inverter";
  i.spec = solar_json(spec);
  return i;
}

// Flattening each issue to one line lets a single comparison check level, wording and order
// together.
std::vector<std::string> block_messages(const std::vector<DesignIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.level + ": " + i.message);
  return out;
}

TEST(SolarBlockReport, StringReferences) {
  // Numbering starts again at 1 on each tracker. A series-parallel string takes one index per run,
  // so b with 2 runs is 1.2-1.3, while the parallel string c takes a single index for its 3 runs.
  // With 0 runs, e still takes one, which makes f 2.3.
  const auto refs = string_references({string_on("a", 1, "series", 10, 1), string_on("b", 1, "series-parallel", 8, 2),
                                       string_on("c", 1, "parallel", 1, 3), string_on("d", 2, "series", 10, 1),
                                       string_on("e", 2, "series-parallel", 8, 0), string_on("f", 2, "series", 9, 1)});
  EXPECT_EQ(refs, (std::map<std::string, std::string>{
                      {"a", "1.1"}, {"b", "1.2-1.3"}, {"c", "1.4"}, {"d", "2.1"}, {"e", "2.2"}, {"f", "2.3"}}));
  // A later string with the same id takes the entry; its index is still used up.
  EXPECT_EQ(string_references({string_on("a", 1, "series", 10, 1), string_on("a", 1, "series", 10, 1)}).at("a"), "1.2");
}

TEST(SolarBlockReport, StringVoltagesAgainstTheInverter) {
  struct Case {
    const char* inverter;
    std::vector<std::string> issues;
  };
  // The string reaches 504.36 V cold. Five percent under 520 V is 494 V, so it is warned about;
  // five percent under 600 V is 570 V, so it passes. A missing ceiling is an error rather than a
  // skipped check. The last inverter has its MPPT minimum above its maximum, so that one voltage
  // fails both checks and shows that they are independent.
  const std::vector<Case> cases = {
      {R"({"mppt_count":2,"max_dc_v":500})", {"error: Reaches 504 V when cold, above the inverter's 500 V ceiling."}},
      {R"({"mppt_count":2,"max_dc_v":520})", {"warning: Reaches 504 V when cold, within 5% of the 520 V ceiling."}},
      {R"({"mppt_count":2,"max_dc_v":600})", {}},
      {R"({"mppt_count":2})",
       {"error: Reaches 504 V when cold, but the inverter has no maximum DC voltage set to check it against. Add it to "
        "the inverter's specs."}},
      {R"({"mppt_count":2,"max_dc_v":600,"mppt_v_min":350,"mppt_v_max":330.5})",
       {"error: Drops to 338 V when hot, below the 350 V MPPT minimum.",
        "warning: Reaches 338 V when hot, above the 330.5 V MPPT ceiling."}},
  };
  for (const auto& c : cases) {
    // The last two arguments are the cold and the hot cell temperature in °C; they lie 7 below and
    // 45 above the 25 °C of the panel's ratings.
    const auto b = inverter_block_report(inverter_with(c.inverter), {string_on("a", 1, "series", 10, 1)}, {}, 18, 70);
    ASSERT_EQ(b.strings.size(), 1u);
    const auto& s = b.strings[0];
    // 495 V × (1 + 0.0027 × 7), with the panel's own Voc coefficient of -0.27 %/°C.
    EXPECT_NEAR(s.voc_cold, 504.3555, 1e-9);
    EXPECT_NEAR(s.vmp_hot, 338.045, 1e-9);  // 0.8245 × 410
    EXPECT_NEAR(s.voc_stc, 495, 1e-9);
    EXPECT_EQ(s.panels, 10u);
    EXPECT_EQ(s.dc_watts, 4000);
    EXPECT_EQ(block_messages(s.issues), c.issues) << c.inverter;
  }

  // Without a usable Voc coefficient -0.35 %/°C serves both voltages.
  for (const char* panel : {R"({"voc":49.5,"vmp":41,"temp_coeff_voc":0})", R"({"voc":49.5,"vmp":41,"temp_coeff_voc":0.1})"}) {
    const auto b = inverter_block_report(inverter_with(R"({"mppt_count":1,"max_dc_v":1000})"),
                                         {string_on("a", 1, "series", 10, 1, panel)}, {}, 18, 70);
    // A coefficient of zero or above is treated as missing. The fallback gives 1.0245 × 495, about
    // 507.13 V; trusting the given zero would leave 495 V and understate the cold voltage.
    EXPECT_NEAR(b.strings[0].voc_cold, (0.0035 * 7 + 1) * 495, 1e-9) << panel;
    EXPECT_NEAR(b.strings[0].vmp_hot, ((-0.35 - 0.04) / 100 * 45 + 1) * 410, 1e-9) << panel;
  }
}

TEST(SolarBlockReport, WiringAndStringsOutsideTheTrackers) {
  // Each string here is unusual in one way: a parallel string with a series count, one without
  // runs, and three on trackers the inverter does not have, the last of them with a label of its
  // own.
  const auto b = inverter_block_report(
      inverter_with(R"({"mppt_count":0,"max_dc_v":1000})"),
      {string_on("p", 1, "parallel", 5, 3), string_on("sp", 1, "series-parallel", 8, 0), string_on("two", 2, "series", 10, 1),
       string_on("zero", 0, "series", 10, 1), [] {
         auto s = string_on("named", 3, "series", 10, 1);
         s.label = "  Garage roof ";
         return s;
       }()},
      {}, 18, 70);
  const auto& p = b.strings[0];
  // Parallel wiring overrides the given 5 in series with 1, so 3 runs make 3 panels. Their
  // currents add to 30 A while the voltage stays that of one panel, 49.5 × 1.0189.
  EXPECT_EQ(p.string.panels_in_series, 1u);
  EXPECT_EQ(p.panels, 3u);
  EXPECT_NEAR(p.isc, 30, 1e-12);
  EXPECT_NEAR(p.voc_cold, 50.43555, 1e-9);
  const auto& sp = b.strings[1];
  // 8 in series times 0 runs is no panels. Such a string gets only the warning and zero voltages,
  // with no voltage check made.
  EXPECT_EQ(sp.panels, 0u);
  EXPECT_EQ(block_messages(sp.issues), std::vector<std::string>{"warning: No panels on this string yet."});
  EXPECT_EQ(sp.voc_cold, 0);
  EXPECT_EQ(sp.ref, "1.2");  // takes an index although it has no panels
  EXPECT_EQ(b.strings[2].string.parallel_runs, 1u);

  ASSERT_EQ(b.trackers.size(), 1u);  // no tracker count: one tracker
  EXPECT_EQ(b.trackers[0].strings.size(), 2u);
  // A string is named by its label, trimmed, when it has one and by its reference otherwise.
  // Tracker 0 is refused as well, since trackers count from 1.
  EXPECT_EQ(block_messages(b.issues),
            (std::vector<std::string>{"error: The inverter has no tracker (MPPT) count set. Add it to the inverter's specs.",
                                      "error: String 2.1 is on MPPT 2, and this inverter has 1.",
                                      "error: String 0.1 is on MPPT 0, and this inverter has 1.",
                                      "error: Garage roof is on MPPT 3, and this inverter has 1."}));
  // 3 + 0 + 10 + 10 + 10: only the first two strings sit on the single tracker.
  EXPECT_EQ(b.panels, 33u);  // strings off the trackers still count
  EXPECT_NEAR(b.dc_watts, 33 * 400, 1e-9);
}

TEST(SolarBlockReport, TrackerChecks) {
  // Tracker 1 breaks each limit at once, while tracker 2 stays inside them (21 A short-circuit,
  // 19.5 A operating, 2 runs) and differs only in its modules.
  const auto b = inverter_block_report(
      inverter_with(R"({"mppt_count":2,"strings_per_mppt":2,"max_dc_v":1000,"isc_per_mppt":25,"idc_per_mppt":20})"),
      {string_on("a", 1, "series", 10, 1), string_on("b", 1, "series", 10, 1), string_on("c", 1, "series", 12, 1),
       string_on("d", 1, "series", 0, 1), string_on("e", 2, "series", 10, 1),
       string_on("f", 2, "series", 10, 1, R"({"wp":450,"voc":40,"vmp":35,"isc":11,"imp":10})", "Module B")},
      {}, 18, 70);
  ASSERT_EQ(b.trackers.size(), 2u);
  const auto& one = b.trackers[0];
  // The string without panels still counts as a run, but adds no current: the 30 A come from the
  // other three.
  EXPECT_EQ(one.runs, 4u);
  EXPECT_NEAR(one.isc, 30, 1e-12);
  // The lowest hot voltage comes from the ten-panel strings. The empty string must be left out, or
  // the minimum would fall to 0.
  EXPECT_NEAR(one.vmp_hot_min, 338.045, 1e-9);
  EXPECT_NEAR(one.voc_cold_max, 50.43555 * 12, 1e-9);
  EXPECT_EQ(block_messages(one.issues),
            (std::vector<std::string>{
                "error: 30.0 A short-circuit is more than this tracker accepts (25 A).",
                "warning: 28.5 A operating current is above the tracker's 20 A — it will clip.",
                "warning: 4 runs on an input that takes 2 — they have to be combined before it.",
                "warning: Strings of 10 and 12 panels share this tracker; unequal strings lose the difference."}));
  EXPECT_EQ(block_messages(b.trackers[1].issues),
            (std::vector<std::string>{"warning: Module A and Module B share this tracker; different modules track as the "
                                      "weaker of the two. Put them on separate inputs."}));
  // Tracker 1 has more runs than inputs and no drawn box covers it.
  ASSERT_EQ(b.combiners.size(), 1u);
  EXPECT_EQ(b.combiners[0].id, "comb-auto");
  EXPECT_EQ(b.combiners[0].mppts, std::vector<std::uint64_t>{1});

  // All trackers are reported even without strings. The ratio is 0, yet no "rarely reach
  // nameplate" warning appears: an inverter with nothing drawn on it is not an undersized array.
  const auto empty = inverter_block_report(inverter_with(R"({"mppt_count":3,"kw":5})"), {}, {}, 18, 70);
  EXPECT_EQ(empty.trackers.size(), 3u);
  EXPECT_EQ(empty.panels, 0u);
  EXPECT_EQ(empty.dc_ac_ratio, 0);
  EXPECT_TRUE(empty.issues.empty());
  EXPECT_TRUE(empty.combiners.empty());
}

TEST(SolarBlockReport, HugeCountsSaturateInsteadOfWrapping) {
  // 2^32 in series by 2^32 runs, and two strings of 2^63 runs, wrap an unsigned 64-bit count to 0.
  constexpr std::uint64_t k32 = 4294967296u;
  // Two of these add up to 2^64, one more than the type holds, so the sum on tracker 2 overflows
  // although each string fits.
  constexpr std::uint64_t k63 = 9223372036854775808u;
  constexpr std::uint64_t most = UINT64_MAX;
  const auto b = inverter_block_report(
      inverter_with(R"({"mppt_count":2,"strings_per_mppt":2,"max_dc_v":1000})"),
      {string_on("sp", 1, "series-parallel", k32, k32), string_on("p1", 2, "parallel", 1, k63),
       string_on("p2", 2, "parallel", 1, k63)},
      {}, 18, 70);
  const auto& sp = b.strings[0];
  // A count wrapped to 0 would read as a string without panels and replace the voltage error with
  // a mild warning. At the maximum the string is still checked and fails.
  EXPECT_EQ(sp.panels, most);
  ASSERT_FALSE(sp.issues.empty());
  EXPECT_EQ(sp.issues[0].level, "error");
  // Only the ends of the message are compared, because the voltage between them is a huge
  // floating-point figure.
  EXPECT_TRUE(sp.issues[0].message.starts_with("Reaches ")) << sp.issues[0].message;
  EXPECT_TRUE(sp.issues[0].message.ends_with(" V when cold, above the inverter's 1000 V ceiling."))
      << sp.issues[0].message;

  ASSERT_EQ(b.trackers.size(), 2u);
  // 2^32 runs fit the type, so the number is kept exactly; saturation applies only to what
  // overflows.
  EXPECT_EQ(b.trackers[0].runs, k32);
  EXPECT_EQ(b.trackers[1].runs, most);
  EXPECT_EQ(block_messages(b.trackers[1].issues),
            std::vector<std::string>{"warning: 18446744073709551615 runs on an input that takes 2 — they have to be "
                                     "combined before it."});
  // The array's total adds strings that are already at the maximum, so this sum must saturate too.
  EXPECT_EQ(b.panels, most);
  ASSERT_EQ(b.combiners.size(), 1u);
  // One automatic box serves both trackers, and its runs and ways are a further sum that could
  // wrap.
  EXPECT_EQ(b.combiners[0].runs, most);
  EXPECT_EQ(b.combiners[0].ways, most);
}

TEST(SolarBlockReport, ArraySizeAgainstTheInverter) {
  struct Case {
    std::uint64_t panels;  // of 250 W
    const char* inverter;
    std::vector<std::string> issues;
  };
  // Array watts are divided by the inverter's: 28 × 250 / 5000 is 1.40 and 16 × 250 / 5000 is
  // 0.80. Ratios of exactly 1.35 and 0.85 pass, so both comparisons must be strict. An inverter of
  // 0 kW gets no ratio check. With 6 kW the ratio is about 1.17, inside the band, which leaves
  // just the PV input limit to report.
  const std::vector<Case> cases = {
      {28, R"({"mppt_count":4,"kw":5})",
       {"warning: Array is 1.40× the inverter — it will clip the best hours of a clear day."}},
      {16, R"({"mppt_count":4,"kw":5})", {"warning: Array is 0.80× the inverter — it will rarely reach nameplate."}},
      {27, R"({"mppt_count":4,"kw":5})", {}},  // 6750 W: exactly 1.35
      {17, R"({"mppt_count":4,"kw":5})", {}},  // 4250 W: exactly 0.85
      {28, R"({"mppt_count":4,"kw":0})", {}},
      {28, R"({"mppt_count":4,"kw":6,"max_pv_w":6500})", {"warning: 7.0 kWp exceeds the inverter's 6.5 kWp PV input limit."}},
  };
  for (const auto& c : cases) {
    const auto b = inverter_block_report(inverter_with(c.inverter),
                                         {string_on("a", 1, "series", c.panels, 1, R"({"wp":250})")}, {}, 18, 70);
    // Only the block's own issues are compared; those of its strings are kept with each string and
    // are not looked at here.
    EXPECT_EQ(block_messages(b.issues), c.issues) << c.panels << " " << c.inverter;
    EXPECT_NEAR(b.kwp, c.panels * 0.25, 1e-12);
  }
}

TEST(SolarBlockReport, CombinerBoxes) {
  // Only the tracker's number, runs and current are filled in, as the boxes are arranged from
  // these.
  const auto tracker = [](std::uint64_t mppt, std::uint64_t runs, double isc) {
    TrackerReport t;
    t.mppt = mppt;
    t.runs = runs;
    t.isc = isc;
    return t;
  };
  // Protection, surge device and IP rating all differ from those of an automatic box, so a value
  // taken from the wrong side shows up.
  const auto drawn = [](std::vector<std::uint64_t> mppts, std::uint64_t ways) {
    SystemCombiner c;
    c.id = "cb-1";
    c.inverter_id = "inv-1";
    c.label = "Roof box";
    c.mppts = std::move(mppts);
    c.ways = ways;
    c.protection = "breaker";
    c.spd = false;
    c.ip = "IP66";
    return c;
  };
  const std::vector<TrackerReport> trackers = {tracker(1, 3, 30), tracker(2, 1, 10)};

  // The second argument is how many runs a tracker's terminals take. Tracker 1 has 3 and gets a
  // box with as many ways; tracker 2 has 1 and needs none.
  auto boxes = arrange_combiners(trackers, 2, {});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (CombinerBox{"comb-auto", "DC combiner box", {1}, "fuse", "IP65",
                                   "More runs than the inverter's tracker terminals take", {}, 3, 3, 30, true, true}));

  boxes = arrange_combiners(trackers, 2, {drawn({1}, 2)});
  ASSERT_EQ(boxes.size(), 1u);  // a covered tracker gets no automatic box, even with too few ways
  // The box stays as drawn and carries an error; its ways are not raised to fit.
  EXPECT_EQ(boxes[0].issues, (std::vector<DesignIssue>{{"error", "2 ways cannot carry 3 incoming runs."}}));
  EXPECT_EQ(boxes[0].note, "More runs than the inverter's tracker terminals take");
  EXPECT_TRUE(boxes[0].overloaded);
  EXPECT_EQ(boxes[0].label, "Roof box");
  EXPECT_FALSE(boxes[0].spd);

  // An empty tracker list stands for all of them and 0 ways for as many as needed: 3 + 1 runs, 30
  // + 10 A.
  boxes = arrange_combiners(trackers, 2, {drawn({}, 0)});  // all trackers; ways from the runs
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].mppts, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(boxes[0].ways, 4u);
  EXPECT_EQ(boxes[0].runs, 4u);
  EXPECT_NEAR(boxes[0].isc, 40, 1e-12);
  EXPECT_TRUE(boxes[0].issues.empty());

  // Trackers that do not exist are dropped; a tracker listed twice counts once.
  auto odd = drawn({2, 7, 2}, 0);
  odd.label = "   ";
  odd.protection.clear();
  odd.ip.clear();
  boxes = arrange_combiners(trackers, 2, {odd});
  ASSERT_EQ(boxes.size(), 2u);
  // Tracker 7 is gone but the repeated 2 stays in the list, so its length is not the number of
  // trackers covered. The single run shows that the sum skips the repeat.
  EXPECT_EQ(boxes[0].mppts, (std::vector<std::uint64_t>{2, 2}));
  EXPECT_EQ(boxes[0].runs, 1u);
  // A label of spaces counts as blank, so it gets the same default as the empty protection and
  // rating.
  EXPECT_EQ(boxes[0].label, "DC combiner box");
  EXPECT_EQ(boxes[0].protection, "fuse");
  EXPECT_EQ(boxes[0].ip, "IP65");
  EXPECT_EQ(boxes[0].note, "Added for protection and isolation");
  EXPECT_FALSE(boxes[0].overloaded);
  // The drawn box covers tracker 2 only, which leaves tracker 1 with 3 runs on 2 terminals and so
  // with an automatic box.
  EXPECT_EQ(boxes[1].id, "comb-auto");
  EXPECT_EQ(boxes[1].mppts, std::vector<std::uint64_t>{1});

  // The drawn box names only a tracker that does not exist. It is kept with nothing on it: a list
  // that becomes empty this way must not turn into "all trackers".
  boxes = arrange_combiners({tracker(1, 1, 10), tracker(2, 3, 30), tracker(3, 4, 41)}, 2, {drawn({9}, 2)});
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0].mppts.empty());
  EXPECT_EQ(boxes[0].runs, 0u);
  // Uncovered trackers with too many runs share one automatic box: 3 + 4 runs and 30 + 41 A.
  // Tracker 1 fits its terminals and stays out.
  EXPECT_EQ(boxes[1].mppts, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(boxes[1].runs, 7u);
  EXPECT_EQ(boxes[1].ways, 7u);
  EXPECT_NEAR(boxes[1].isc, 71, 1e-12);
}

}  // namespace
}  // namespace pos::solar
