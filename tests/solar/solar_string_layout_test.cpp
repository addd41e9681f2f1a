// String design on one inverter: the temperature-corrected window, the automatic layout and its
// refusals, the checks of a layout given tracker by tracker, and the figures and issues of both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solar/design/strings.hpp"

namespace pos::solar {
namespace {

// voc 49.5, vmp 41.5 with their coefficients; no currents, so nothing lowers the strings a tracker.
PanelSpec window_panel() {
  PanelSpec p;
  p.wp = 400;
  p.voc = 49.5;
  p.vmp = 41.5;
  // Coefficients are in percent per °C, counted from 25 °C. A Voc of -0.27 over the 7 degrees down
  // to 18 °C therefore adds 1.89 %.
  p.temp_coeff_voc = -0.27;
  p.temp_coeff_pmax = -0.34;
  p.temp_coeff_isc = 0.05;
  return p;
}

// Leaves the current limits per tracker unset, so layouts made with it carry a warning about them.
// The 8 kW rating equals 20 window panels of 400 W, a ratio of 1.00 that draws neither the
// clipping nor the oversized warning.
InverterSpec window_inverter(double max_dc_v, double mppt_v_min, std::uint64_t trackers, std::uint64_t per) {
  InverterSpec i;
  i.kw = 8;
  i.phase = "single";
  i.mppt_count = trackers;
  i.strings_per_mppt = per;
  i.max_dc_v = max_dc_v;
  i.mppt_v_min = mppt_v_min;
  return i;
}

// The built-in 550 W module and the 10 kW and 50 kW three-phase inverters.
PanelSpec mono_550() {
  PanelSpec p;
  p.wp = 550;
  p.voc = 49.9;
  p.vmp = 41.8;
  p.isc = 13.95;
  p.imp = 13.16;
  p.temp_coeff_voc = -0.27;
  p.temp_coeff_pmax = -0.35;
  p.temp_coeff_isc = 0.048;
  return p;
}

// The voltages come in the opposite order to window_inverter: here the MPPT minimum is first and
// the DC maximum second. All are plain doubles, so swapped arguments still compile.
InverterSpec three_phase(double kw, std::uint64_t trackers, double v_min, double max_dc_v, double isc, double idc,
                         double max_pv_w) {
  InverterSpec i;
  i.kw = kw;
  i.phase = "three";
  i.mppt_count = trackers;
  i.strings_per_mppt = 2;
  i.mppt_v_min = v_min;
  i.max_dc_v = max_dc_v;
  i.isc_per_mppt = isc;
  i.idc_per_mppt = idc;
  i.max_pv_w = max_pv_w;
  return i;
}

// Picks the messages of one level in the order they were raised, so a test can compare the errors
// of a layout without spelling out the warnings that come with them.
std::vector<std::string> layout_messages(const DesignResult& r, std::string_view level) {
  std::vector<std::string> out;
  for (const auto& i : r.issues)
    if (i.level == level) out.push_back(i.message);
  return out;
}

const SiteConditions kLayoutSite{};  // 18 °C coldest, 70 °C hottest cell

TEST(SolarStringDesign, TemperatureCorrectedWindow) {
  const auto p = window_panel();
  EXPECT_NEAR(cold_voc_per_panel(p, 18), 50.43555, 1e-9);
  // Vmp falls with the power coefficient less the current coefficient: -0.34 - 0.05 = -0.39 %/°C.
  // From 25 to 70 °C that is 17.55 %, and 41.5 × 0.8245 = 34.21675 V.
  EXPECT_NEAR(hot_vmp_per_panel(p, 70), 34.21675, 1e-9);
  const auto cap = tracker_capacity(p, window_inverter(600, 160, 2, 1), 18, 70);
  // The shortest string is 160 / 34.21675 = 4.7, rounded up to 5, and the longest 600 / 50.43555 =
  // 11.9, rounded down to 11. One string on each of two trackers makes 2 strings and 22 panels.
  EXPECT_EQ(cap, (TrackerCapacity{5, 11, 1, 2, 22}));

  // Without a usable Voc coefficient -0.35 %/°C serves both voltages.
  for (double coeff : {0.0, 0.1}) {
    auto q = p;
    // Zero and a positive value are both treated as unusable. The cold voltage is then 49.5 ×
    // 1.0245 = 50.71275 V.
    q.temp_coeff_voc = coeff;
    q.temp_coeff_pmax.reset();
    q.temp_coeff_isc.reset();
    EXPECT_NEAR(cold_voc_per_panel(q, 18), 49.5 * (1 + 7 * 0.0035), 1e-9);
    EXPECT_NEAR(hot_vmp_per_panel(q, 70), 41.5 * (1 - 45 * 0.39 / 100), 1e-9);
  }

  // Currents bring the strings a tracker down: the short circuit to 0, the operating current never below 1.
  auto hot = mono_550();
  // The inverter takes two strings per tracker, and its short-circuit limit would allow them: 39 /
  // 13.95 = 2.8. The operating limit does not, as 26 / 13.16 = 1.98 rounds down to 1.
  auto inv = three_phase(10, 2, 200, 800, 39, 26, 16000);
  EXPECT_EQ(tracker_capacity(hot, inv, 18, 70).strings_per_tracker, 1u);
  // 5 A is less than one string's 13.16 A, yet one string remains: too much operating current only
  // clips. A short-circuit limit below the panel's own 13.95 A, as set next, rules the panel out.
  inv.idc_per_mppt = 5;
  EXPECT_EQ(tracker_capacity(hot, inv, 18, 70).strings_per_tracker, 1u);
  inv.isc_per_mppt = 10;
  EXPECT_EQ(tracker_capacity(hot, inv, 18, 70).strings_per_tracker, 0u);
  inv = window_inverter(600, 160, 40, 30);  // clamped to 32 trackers of 16
  // 32 × 16 = 512 strings, and 512 × 11 = 5632 panels.
  EXPECT_EQ(tracker_capacity(window_panel(), inv, 18, 70), (TrackerCapacity{5, 11, 16, 512, 5632}));
  inv.max_dc_v = 0;
  inv.mppt_v_min = 0;
  // With both voltages at 0 there is nothing to divide by: the shortest string becomes 1, while a
  // longest of 0 stands for "not known" and brings the panel total to 0.
  EXPECT_EQ(tracker_capacity(window_panel(), inv, 18, 70), (TrackerCapacity{1, 0, 16, 512, 0}));
}

TEST(SolarStringDesign, ArrangeStrings) {
  struct Case {
    const char* what;
    InverterSpec inverter;
    std::uint64_t panels;
    std::vector<StringGroup> groups;  // empty: fails with `error`
    std::string error;
  };
  const auto two_by_one = window_inverter(600, 160, 2, 1);
  // 190 / 34.21675 = 5.6 goes up to 6, and 680 / 50.43555 = 13.5 goes down to 13.
  const auto two_by_two = window_inverter(680, 190, 2, 2);  // window 6 to 13
  auto no_trackers = two_by_one;
  no_trackers.mppt_count = 0;
  // The layout uses as few strings as it can, but equal strings come first. For 28 panels at 6 to
  // 13 a string, three strings would be enough, yet 28 does not divide by 3, so four strings of 7
  // win. If no equal split fits, the lengths differ by one, as 21 gives 11 and 10. In "no window"
  // the shortest string, 520 / 34.21675 = 15.2 and so 16, is longer than the 11 the cold voltage
  // allows.
  const std::vector<Case> cases = {
      {"equal", two_by_one, 20, {{1, 1, 10}, {2, 1, 10}}, ""},
      {"longer first", two_by_one, 21, {{1, 1, 11}, {2, 1, 10}}, ""},
      {"too many", two_by_one, 23, {}, "23 panels exceed this inverter: 2 trackers × 1 string of at most 11 panels holds 22."},
      {"too few", two_by_one, 4, {}, "4 panels cannot form a valid string here — a string needs 5–11 panels."},
      {"equal beats fewer", two_by_two, 28, {{1, 2, 7}, {2, 2, 7}}, ""},
      {"one string", two_by_two, 13, {{1, 1, 13}}, ""},
      {"none", two_by_one, 0, {}, "No panels to lay out."},
      {"no max dc", window_inverter(0, 160, 2, 1), 10, {},
       "The inverter has no maximum DC voltage set, so no string length can be checked. Add it to the inverter's specs."},
      {"no trackers", no_trackers, 10, {}, "The inverter has no tracker (MPPT) count set. Add it to the inverter's specs."},
      {"no window", window_inverter(600, 520, 2, 1), 10, {},
       "No workable string length: at 18 °C the ceiling is 11 panels, but 16 are needed to stay in the MPPT window at "
       "70 °C."},
      {"one tracker", window_inverter(600, 160, 1, 2), 30, {},
       "30 panels exceed this inverter: 1 tracker × 2 strings of at most 11 panels holds 22."},
  };
  for (const auto& c : cases) {
    const auto r = arrange_strings(window_panel(), c.inverter, c.panels, kLayoutSite);
    EXPECT_EQ(r.groups, c.groups) << c.what;
    EXPECT_EQ(r.panels_requested, c.panels) << c.what;
    if (c.groups.empty()) {
      EXPECT_FALSE(r.ok) << c.what;
      // A refusal is the only issue. These inverters have no current limits either, but that
      // warning is not added when there is no layout.
      ASSERT_EQ(r.issues.size(), 1u) << c.what;
      EXPECT_EQ(r.issues[0], (DesignIssue{"error", c.error})) << c.what;
      // The three counts are unsigned, so a sum of 0 checks in one line that each was left at 0.
      EXPECT_EQ(r.panels_used + r.panels_left_over + r.string_count, 0u) << c.what;
      EXPECT_EQ(r.voc_cold, 0) << c.what;
    } else {
      EXPECT_EQ(r.panels_used, c.panels) << c.what;
      EXPECT_EQ(r.panels_left_over, 0u) << c.what;
    }
  }

  auto big = mono_550();
  // One string already exceeds the 12.5 A limit, so no arrangement can help, and the message
  // speaks of the panel and not of the layout.
  big.isc = 14;
  const auto r = arrange_strings(big, three_phase(10, 2, 200, 800, 12.5, 26, 16000), 10, kLayoutSite);
  EXPECT_EQ(layout_messages(r, "error"), std::vector<std::string>{"This panel draws 14 A short-circuit, more than the tracker "
                                                           "accepts (12.5 A). It cannot be used with this inverter."});
}

TEST(SolarStringDesign, RealisticArrays) {
  const auto lv = arrange_strings(mono_550(), three_phase(10, 2, 200, 800, 39, 26, 16000), 20, kLayoutSite);
  EXPECT_TRUE(lv.ok);
  EXPECT_EQ(lv.issues, std::vector<DesignIssue>{});
  EXPECT_EQ(lv.groups, (std::vector<StringGroup>{{1, 1, 10}, {2, 1, 10}}));
  // At 34.31362 V hot and 50.84311 V cold per panel, 200 V needs 5.8 panels and 800 V allows 15.7,
  // hence 6 to 15.
  EXPECT_EQ(lv.series_min, 6u);
  EXPECT_EQ(lv.series_max, 15u);
  EXPECT_EQ(lv.string_count, 2u);
  EXPECT_EQ(lv.panels_per_string, 10u);
  EXPECT_NEAR(lv.voc_cold, 508.4311, 1e-9);
  EXPECT_NEAR(lv.vmp_hot, 343.1362, 1e-9);
  EXPECT_NEAR(lv.string_vmp, 418, 1e-9);
  EXPECT_NEAR(lv.isc_per_mppt, 13.95, 1e-12);
  // 20 × 550 W is 11000 W, which is 1.1 times the 10 kW rating.
  EXPECT_NEAR(lv.dc_watts, 11000, 1e-9);
  EXPECT_NEAR(lv.dc_ac_ratio, 1.1, 1e-12);

  // No equal split fits (five of 20 is over 19): six strings, the longer ones first.
  const auto hv = arrange_strings(mono_550(), three_phase(50, 4, 150, 1000, 55, 36, 80000), 100, kLayoutSite);
  EXPECT_TRUE(hv.ok) << (hv.issues.empty() ? "" : hv.issues[0].message);
  EXPECT_EQ(hv.series_min, 5u);
  EXPECT_EQ(hv.series_max, 19u);
  // With at most 19 in a string, 100 panels need six strings or more, and four trackers of two
  // take up to eight. Since 100 divides by none of 6, 7 and 8, the smallest number is used: 4 × 17
  // + 2 × 16 = 100. The fourth tracker stays empty.
  EXPECT_EQ(hv.groups, (std::vector<StringGroup>{{1, 2, 17}, {2, 2, 17}, {3, 2, 16}}));
  EXPECT_EQ(hv.panels_used, 100u);
  // With unequal strings each voltage is taken from the string nearest its limit: the longest when
  // cold, 17 × 50.84311 V, and the shortest when hot, 16 × 34.31362 V.
  EXPECT_NEAR(hv.voc_cold, 864.33287, 1e-5);
  EXPECT_NEAR(hv.vmp_hot, 549.01792, 1e-5);
  // Two strings share a tracker, and parallel currents add up: 2 × 13.95 A.
  EXPECT_NEAR(hv.isc_per_mppt, 27.9, 1e-12);
  EXPECT_NEAR(hv.dc_ac_ratio, 1.1, 1e-12);
}

TEST(SolarStringDesign, LimitsOfTheArray) {
  // Each case changes one thing of a sound array of 2 × 10 window panels and names the issue it adds.
  struct Case {
    const char* what;
    std::string level;
    std::string message;
    void (*change)(PanelSpec&, InverterSpec&);
  };
  // Ten panels in series reach 504 V when cold. That still fits under 520 V but is above 95 % of
  // it, 494 V, so it only warns. The array is 8000 W: 1.60 times 5 kW and 0.40 times 20 kW. A
  // rating of 0 must report a ratio of 0.00 and not divide by zero.
  const std::vector<Case> cases = {
      {"no voc coefficient", "warning",
       "The panel has no Voc temperature coefficient; -0.35 %/°C is assumed for the cold voltage.",
       [](PanelSpec& p, InverterSpec&) { p.temp_coeff_voc = 0; }},
      {"cold near the limit", "warning", "String voltage reaches 504 V when cold, within 5% of the 520 V limit.",
       [](PanelSpec&, InverterSpec& i) { i.max_dc_v = 520; }},
      {"input rating", "warning", "8.0 kWp exceeds the inverter's 7.5 kWp input rating.",
       [](PanelSpec&, InverterSpec& i) { i.max_pv_w = 7500; }},
      {"clipping", "warning", "Array is 1.60× the inverter's AC rating; output will clip at midday.",
       [](PanelSpec&, InverterSpec& i) { i.kw = 5; }},
      {"oversized", "warning", "Array is only 0.40× the inverter's AC rating — the inverter is oversized for it.",
       [](PanelSpec&, InverterSpec& i) { i.kw = 20; }},
      {"no kw", "warning", "Array is only 0.00× the inverter's AC rating — the inverter is oversized for it.",
       [](PanelSpec&, InverterSpec& i) { i.kw = 0; }},
      {"operating current", "warning", "MPPT 1: 13.2 A operating current is above the tracker's 12.5 A — it will clip.",
       [](PanelSpec& p, InverterSpec& i) {
         p.imp = 13.16;
         i.idc_per_mppt = 12.5;
       }},
  };
  PanelSpec base_panel = window_panel();
  // Both currents are set, as are the inverter's limits below; otherwise the missing-limit warning
  // would join every case.
  base_panel.isc = 10;
  base_panel.imp = 9;
  InverterSpec base_inverter = window_inverter(600, 160, 2, 1);
  base_inverter.isc_per_mppt = 20;
  base_inverter.idc_per_mppt = 15;
  const auto base = arrange_strings(base_panel, base_inverter, 20, kLayoutSite);
  // The base must be free of issues, or an issue found below could not be put down to the one
  // change made.
  ASSERT_EQ(base.issues, std::vector<DesignIssue>{});
  for (const auto& c : cases) {
    auto p = base_panel;
    auto i = base_inverter;
    c.change(p, i);
    const auto r = arrange_strings(p, i, 20, kLayoutSite);
    // The full list is compared, so a change that raised a second issue would fail too.
    EXPECT_EQ(r.issues, (std::vector<DesignIssue>{{c.level, c.message}})) << c.what;
    EXPECT_EQ(r.ok, c.level != "error") << c.what;
  }

  // Which current limits are missing is said once, in words that name them.
  const std::vector<std::pair<std::pair<double, double>, std::string>> limits = {
      {{0, 0}, "current limits"}, {{0, 15}, "short-circuit current limit"}, {{20, 0}, "operating current limit"}};
  for (const auto& [isc_idc, words] : limits) {
    auto i = base_inverter;
    // A limit of 0 means "not set". Read as a real limit of 0 A, it would refuse every panel.
    i.isc_per_mppt = isc_idc.first;
    i.idc_per_mppt = isc_idc.second;
    EXPECT_EQ(arrange_strings(base_panel, i, 20, kLayoutSite).issues,
              (std::vector<DesignIssue>{{"warning", "The inverter has no " + words +
                                                        " per tracker set, so the strings' current can't be checked "
                                                        "against it."}}));
  }
  auto over = base_inverter;
  over.max_dc_v = 500;
  // string_limits is called directly because the automatic layout would not get here: at 500 V it
  // stops at 9 panels a string (500 / 50.43555 = 9.9). A ready group of 10 does exceed the limit.
  EXPECT_EQ(layout_messages(string_limits({{1, 1, 10}}, 10, "x", base_panel, over, 5, 9, 18, 70), "error"),
            std::vector<std::string>{"String voltage reaches 504 V when cold, above the inverter's 500 V limit."});
}

TEST(SolarStringDesign, CheckLayout) {
  const auto panel = window_panel();
  const auto inverter = window_inverter(600, 160, 2, 1);
  const auto note = "The inverter has no current limits per tracker set, so the strings' current can't be checked "
                    "against it.";

  // Each entry is strings and panels per string, and its place in the list is the tracker number.
  // Entries past the inverter's two trackers are reported once and then left out: they form no
  // groups, and their lengths of 5 and 3 are not judged. Of the 25 panels 20 are thus placed, and
  // 5 are left over.
  auto r = check_string_layout(panel, inverter, 25, {{1, 10}, {1, 10}, {1, 5}, {2, 3}}, kLayoutSite, false);
  EXPECT_EQ(r.issues, (std::vector<DesignIssue>{
                          {"error", "This layout uses 4 trackers but the inverter has 2. Move those strings onto its "
                                    "trackers."},
                          {"warning", "5 panels left over — not laid out onto a tracker yet."},
                          {"warning", note}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.groups, (std::vector<StringGroup>{{1, 1, 10}, {2, 1, 10}}));

  // Empty entries keep their place: the string below is on tracker 2.
  r = check_string_layout(panel, inverter, 10, {{0, 10}, {1, 10}}, kLayoutSite, false);
  // The inverter still lacks current limits, so a warning is present; only errors clear ok.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.groups, (std::vector<StringGroup>{{2, 1, 10}}));

  r = check_string_layout(panel, inverter, 20, {{1, 11}, {1, 11}}, kLayoutSite, false);
  EXPECT_EQ(layout_messages(r, "error"), std::vector<std::string>{"This layout uses 22 panels but the project has 20. Shorten a "
                                                           "string, drop one, or raise the panel count."});
  // The counts are unsigned. With 22 used of 20 the remainder is held at 0, where a plain
  // subtraction would wrap to a huge number.
  EXPECT_EQ(r.panels_left_over, 0u);
  EXPECT_EQ(r.panels_used, 22u);

  // One string is too long and the other too short. The trackers are judged first, then the array
  // by its extremes: 12 × 50.43555 = 605 V cold and 4 × 34.21675 = 137 V hot.
  r = check_string_layout(panel, inverter, 20, {{1, 12}, {1, 4}}, kLayoutSite, false);
  EXPECT_EQ(layout_messages(r, "error"), (std::vector<std::string>{
                                      "MPPT 1: 12 panels in series is above the 11 allowed at 18 °C.",
                                      "MPPT 2: 4 panels in series is below the 5 needed to keep tracking at 70 °C.",
                                      "String voltage reaches 605 V when cold, above the inverter's 600 V limit.",
                                      "When hot the string falls to 137 V, below the 160 V MPPT minimum."}));

  // An entry with no strings or no panels counts as empty, so a list of such entries is answered
  // like an empty list. The result still carries the request and the allowed string length.
  for (const auto& empty : {std::vector<TrackerEntry>{}, std::vector<TrackerEntry>{{0, 5}, {3, 0}}}) {
    r = check_string_layout(panel, inverter, 10, empty, kLayoutSite, false);
    EXPECT_EQ(r.issues, (std::vector<DesignIssue>{{"error", "No strings yet — give at least one tracker some panels."}}));
    EXPECT_EQ(r.panels_requested, 10u);
    EXPECT_EQ(r.series_max, 11u);
  }

  // No maximum DC voltage: no series ceiling per tracker, one error for the missing limit.
  auto no_max = inverter;
  no_max.max_dc_v = 0;
  // 30 × 50.43555 V gives the 1513 V of the message.
  r = check_string_layout(panel, no_max, 30, {{1, 30}}, kLayoutSite, false);
  EXPECT_EQ(layout_messages(r, "error"), std::vector<std::string>{"The inverter has no maximum DC voltage set, so the 1513 V "
                                                           "cold string can't be checked. Add it to the inverter's "
                                                           "specs."});
}

TEST(SolarStringDesign, CheckLayoutByCurrentOrByStrings) {
  const auto panel = mono_550();
  auto inverter = three_phase(10, 2, 200, 800, 20, 15, 16000);
  inverter.strings_per_mppt = 1;
  // The last argument chooses the rule for parallel strings. With true their summed currents
  // decide: 2 × 13.95 = 27.9 A is above 20 A and an error, while the count of 2 on an input for 1
  // is only a warning.
  auto r = check_string_layout(panel, inverter, 20, {{2, 10}}, kLayoutSite, true);
  EXPECT_EQ(layout_messages(r, "error"), std::vector<std::string>{
                                      "MPPT 1: 27.9 A short-circuit is more than this tracker accepts (20 A)."});
  // The order is part of the check: the operating-current sentence comes once before the note on
  // combining and once after it.
  EXPECT_EQ(layout_messages(r, "warning"),
            (std::vector<std::string>{"MPPT 1: 26.3 A operating current is above the tracker's 15 A — it will clip.",
                                      "MPPT 1: 2 strings on an input that takes 1 — they have to be combined before it.",
                                      "MPPT 1: 26.3 A operating current is above the tracker's 15 A — it will clip."}));
  // With false the count decides and becomes the error, and the short-circuit sum raises none of
  // its own.
  r = check_string_layout(panel, inverter, 20, {{2, 10}}, kLayoutSite, false);
  EXPECT_EQ(layout_messages(r, "error"), std::vector<std::string>{"MPPT 1 has 2 strings; this inverter takes 1 per tracker."});

  // Without a limit the sum cannot be judged, so the error turns into a warning that still states
  // the current.
  inverter.isc_per_mppt = 0;
  r = check_string_layout(panel, inverter, 20, {{2, 10}}, kLayoutSite, true);
  EXPECT_EQ(layout_messages(r, "error"), std::vector<std::string>{});
  EXPECT_EQ(layout_messages(r, "warning")[0], "MPPT 1: the inverter has no short-circuit current limit per tracker set, so 2 "
                                       "paralleled strings (27.9 A) can't be checked.");
}

}  // namespace
}  // namespace pos::solar
