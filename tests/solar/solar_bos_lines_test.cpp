// Balance-of-system lines of one inverter block: cable sizing by drop and derated ampacity, the
// string fuse choice, and every line of the block from the string cables to the earth electrode,
// worked by hand for the built-in 550 W panel on the 10 kW three-phase inverter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/design/bos_lines.hpp"
#include "solar/design/cable_sizing.hpp"
#include "tests/solar/solar_bos_fixture.hpp"

namespace pos::solar {
namespace {

using test::mono_550_panel;
using test::three_phase_10_inverter;
using test::twenty_panel_design;

// The needs as compact text: integers print bare, other numbers keep their ".0".
std::string needs_text(const BosLine& line) { return dump_json(Json(line.needs)); }

// Returns a pointer into the caller's vector, to the first line with that id, or null when the id
// is absent. The pointer lasts no longer than the vector's contents: a test that reassigns its
// lines must look the id up again. Passing a temporary from block_bos_lines works as long as the
// result is used within the same full expression.
const BosLine* line_of(const std::vector<BosLine>& lines, std::string_view id) {
  for (const auto& l : lines)
    if (l.id == id) return &l;
  return nullptr;
}

// Keeps the order of the lines, so comparing the result checks both which lines exist and their
// sequence.
std::vector<std::string> ids_of(const std::vector<BosLine>& lines) {
  std::vector<std::string> ids;
  for (const auto& l : lines) ids.push_back(l.id);
  return ids;
}

// The common starting point: each test takes its own copy and changes the fields it is about. The
// design is computed here from the unchanged panel and inverter, so a later edit to in.panel or
// in.inverter does not rearrange the strings; in.design keeps the figures of the 550 W panel.
BosInput worked_block() {
  BosInput in;
  in.string_protection = "fuse";
  in.panel = mono_550_panel();
  in.inverter = three_phase_10_inverter();
  in.design = twenty_panel_design();
  in.dc_run_m = 20;
  in.ac_run_m = 10;
  in.y_connectors = false;
  in.first_block = true;
  in.system_type = SystemType::net_metering;
  return in;
}

// A design with exactly these groups (tracker, strings, panels per string), figures as given.
DesignResult hand_design(std::vector<StringGroup> groups, double voc_cold, double isc_per_mppt) {
  // Counts follow from the groups, while the electrical figures do not: isc_per_mppt is taken as
  // passed, so the caller must match it to the busiest tracker. Groups {1, 3, 10}, {2, 2, 10}, {3,
  // 1, 10} give 6 strings, 60 panels and 10 panels per string, and go with 3 × 13.95 A.
  DesignResult d;
  d.ok = true;
  for (const auto& g : groups) {
    d.string_count += g.strings;
    d.panels_used += g.strings * g.panels_per_string;
    d.panels_per_string = std::max(d.panels_per_string, g.panels_per_string);
  }
  // The move comes after the loop because the loop still reads groups.
  d.groups = std::move(groups);
  d.voc_cold = voc_cold;
  // Fixed for every hand-made design. It stands close to the worked block's 343.1 V, so percentage
  // drops are of the same order in both.
  d.vmp_hot = 340;
  d.isc_per_mppt = isc_per_mppt;
  return d;
}

// Each expected figure is the table ampacity at 30 °C times an ambient factor times a grouping
// factor, written out as that product so a failure shows which factor moved.
TEST(SolarCableSizing, DeratedAmpacityFactors) {
  struct Case {
    const char* what;
    double size;
    bool xlpe;
    std::uint64_t loaded;
    double ambient;
    std::uint64_t grouped;
    double amps;
  };
  // Ambient rows are upper bounds: 40 °C still reads 0.87, 40.1 °C already reads 0.79. Past the
  // last row or the last grouping column the lookup holds the final factor instead of failing, so
  // 4 mm² in eight circuits at 60 °C gives 42 × 0.71 × 0.72 = 21.5 A.
  const Case cases[] = {
      {"a cool roof is never better than 30 °C", 4, false, 2, 25, 1, 36},
      {"on a bound takes that row", 6, false, 3, 40, 1, 41 * 0.87},
      {"just above a bound takes the next", 6, false, 3, 40.1, 1, 41 * 0.79},
      {"hotter than the PVC table takes its last row", 4, false, 2, 62, 1, 36 * 0.50},
      {"hotter than the 90 °C table takes its last row", 4, true, 2, 95, 1, 42 * 0.41},
      {"eight circuits group as six", 4, true, 2, 60, 8, 42 * 0.71 * 0.72},
      {"two circuits", 10, true, 3, 30, 2, 66 * 0.85},
      {"one circuit takes no grouping factor", 240, true, 3, 30, 1, 450},
      {"four loaded conductors read the two-loaded column", 6, false, 4, 30, 1, 46},
      {"the largest 90 °C size", 240, true, 2, 30, 1, 546},
      {"the smallest PVC size", 1.5, false, 3, 30, 1, 17.5},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(derated_ampacity(c.size, c.xlpe, c.loaded, c.ambient, c.grouped), c.amps, 1e-9) << c.what;
}

// The chosen size is the smallest one that meets three demands at once: the drop limit, the
// derated ampacity and the minimum size. The steps below relax one demand at a time on the same
// input, so each result depends on the edits made before it.
TEST(SolarCableSizing, SizeByDropAmpacityAndMinimum) {
  // The worked DC home run: the drop alone needs 2.10 mm², 4 mm² carries only 22.37 A of the 25.
  CableSizingInput dc;
  dc.drop_current_a = 13.16;
  dc.design_current_a = 25;
  dc.voltage_v = 343.1362;
  // Mean length of the two poles. The positive runs 20 m and the negative 20 m plus the 11.52 m of
  // a ten-panel string, and (20 + 31.52) / 2 = 25.76. The drop formula doubles the length, so the
  // mean gives the full loop.
  dc.length_m = 25.76;
  dc.max_drop_percent = 2;
  dc.min_size_mm2 = 4;
  dc.ambient_c = 60;
  // Four conductors, from two strings with two poles each, give a grouping factor of 0.75. With
  // 0.71 for 60 °C, 6 mm² carries 54 × 0.71 × 0.75 = 28.755 A and 4 mm² carries 42 × 0.71 × 0.75 =
  // 22.365 A.
  dc.grouped_circuits = 4;
  dc.insulation_90c = true;
  auto c = size_cable(dc);
  EXPECT_EQ(c.size_mm2, 6);
  EXPECT_NEAR(c.ampacity_a, 28.755, 1e-9);
  // The drop is computed with the operating current of 13.16 A, not the 25 A the cable must carry,
  // and over the chosen 6 mm², not the 2.10 mm² the limit asked for. That is why it lands at 0.70
  // %, well under the 2 % allowed.
  EXPECT_NEAR(c.drop_percent, 2 * 25.76 * 13.16 * 0.021282625 / 6 / 343.1362 * 100, 1e-9);
  EXPECT_NEAR(c.drop_percent, 0.70, 0.005);
  dc.design_current_a = 20;  // now 4 mm² carries it, and the drop's 2.5 is below the minimum
  EXPECT_EQ(size_cable(dc).size_mm2, 4);
  dc.design_current_a = 15;  // 2.5 mm² carries 16.5 A
  EXPECT_EQ(size_cable(dc).size_mm2, 4);
  // Removing the minimum exposes the other two demands: the drop needs 2.10 mm², which rounds up
  // to 2.5, and 2.5 mm² carries 16.5 A against the 15 A wanted.
  dc.min_size_mm2 = 0;
  EXPECT_EQ(size_cable(dc).size_mm2, 2.5);
  // The required area grows with length: 2 × 60 × 13.16 × 0.021282625 / (343.1362 × 0.02) = 4.9
  // mm². Ampacity alone would still accept 2.5 mm² here.
  dc.length_m = 60;  // the drop decides: 4.9 mm² needed
  EXPECT_EQ(size_cable(dc).size_mm2, 6);

  // The worked AC run: three-phase on √3, PVC at 40 °C, the minimum of 6 mm² decides.
  CableSizingInput ac;
  ac.drop_current_a = 14.4;
  ac.design_current_a = 16;
  ac.voltage_v = 400;
  ac.length_m = 10;
  ac.max_drop_percent = 1.5;
  ac.min_size_mm2 = 6;
  ac.ambient_c = 40;
  // The flag changes two things: the drop uses √3 in place of 2, and the ampacity comes from the
  // column for three loaded conductors, 41 A for 6 mm², which at 40 °C becomes 41 × 0.87 = 35.67
  // A.
  ac.three_phase = true;
  c = size_cable(ac);
  EXPECT_EQ(c.size_mm2, 6);
  EXPECT_NEAR(c.ampacity_a, 35.67, 1e-9);
  EXPECT_NEAR(c.drop_percent, 1.7320508075688772 * 10 * 14.4 * 0.019907125 / 6 / 400 * 100, 1e-9);
  EXPECT_NEAR(c.drop_percent, 0.21, 0.005);
  ac.min_size_mm2 = 0;  // 1.5 mm² carries 15.2 A of the 16, 2.5 mm² 20.9 A
  EXPECT_EQ(size_cable(ac).size_mm2, 2.5);

  struct Case {
    const char* what;
    double length;
    double drop_current;
    double design_current;
    double min_size;
    double size;
  };
  // These run on 230 V with a 1.5 % limit, PVC at 30 °C and one circuit, so no derating applies.
  // When a demand lies beyond 240 mm² the result is still 240, without an error; a caller must
  // compare the returned ampacity with its own current to notice.
  const Case cases[] = {
      {"no length: ampacity decides", 0, 10, 30, 0, 4},
      {"no drop current: the minimum decides", 50, 0, 5, 10, 10},
      {"nothing at all: the smallest size", 0, 0, 0, 0, 1.5},
      {"more than 240 mm² can carry", 1, 1, 2000, 0, 240},
      {"a drop beyond 240 mm²", 100000, 100, 1, 0, 240},
      {"a minimum between sizes rounds up", 1, 1, 1, 5, 6},
      {"a minimum beyond the table", 1, 1, 1, 300, 240},
  };
  for (const auto& k : cases) {
    CableSizingInput in;
    in.drop_current_a = k.drop_current;
    in.design_current_a = k.design_current;
    in.voltage_v = 230;
    in.length_m = k.length;
    in.max_drop_percent = 1.5;
    in.min_size_mm2 = k.min_size;
    in.ambient_c = 30;
    const auto sized = size_cable(in);
    EXPECT_EQ(sized.size_mm2, k.size) << k.what;
    // Exact equality holds because the reported ampacity must be that of the chosen size under the
    // same conditions, even where it falls short of the design current, as in the 2000 A case.
    EXPECT_EQ(sized.ampacity_a, derated_ampacity(k.size, false, 2, 30, 1)) << k.what;
  }
  ac.voltage_v = 0;  // no voltage: no drop figure, never a division by zero
  EXPECT_EQ(size_cable(ac).drop_percent, 0);
  // With no voltage the allowed drop is zero volts, which no cross-section meets, so sizing ends
  // at the top of the table. A drop of 0 % beside 240 mm² therefore means the drop could not be
  // worked out.
  EXPECT_EQ(size_cable(ac).size_mm2, 240);
}

TEST(SolarBosLines, SharedRatingsAndFormat) {
  // Rounds up to the next rating and leaves an exact rating alone. The result stays between 6 and
  // 400 A whatever goes in, so 1e6 gives 400 and the caller has to compare the load with the
  // answer. 17.44 and 21.762 are the worked block's 13.95 A times 1.25 and times 1.56.
  const std::pair<double, double> ratings[] = {{0, 6},       {6, 6},     {6.01, 10}, {17.44, 20}, {21.762, 25},
                                               {25, 25},     {63.5, 80}, {315.5, 400}, {400, 400}, {1e6, 400}};
  for (auto [amps, rating] : ratings) EXPECT_EQ(next_standard_rating(amps), rating) << amps;
  // Same pattern for enclosures, with 4 ways as the smallest box and 72 as the largest: 13 ways
  // take an 18-way box, and 73 ways still return 72.
  const std::pair<std::uint64_t, std::uint64_t> ways[] = {{0, 4}, {4, 4}, {5, 6}, {10, 12}, {13, 18},
                                                          {18, 18}, {33, 36}, {49, 54}, {72, 72}, {73, 72}};
  for (auto [needed, size] : ways) EXPECT_EQ(standard_enclosure_ways(needed), size) << needed;
  // Rounding comes before trimming, so 0.04 becomes 0.0 and prints as "0".
  const std::pair<double, const char*> texts[] = {{4.0, "4"}, {2.5, "2.5"}, {10.0, "10"}, {13.2, "13.2"},
                                                  {1.5, "1.5"}, {240, "240"}, {0.04, "0"}, {35.67, "35.7"}};
  for (auto [value, text] : texts) EXPECT_EQ(format_one_decimal_trimmed(value), text) << value;
}

// The first choice is the next rating above 1.56 × Isc. If the module's maximum series fuse is
// lower, a smaller rating is accepted as long as it still reaches 1.5 × Isc.
TEST(SolarBosLines, StringFuseRating) {
  struct Case {
    double isc;
    std::optional<double> max_series_fuse;
    double rating;
    const char* message;  // null for none
  };
  // With 13 A, 1.56 × 13 = 20.28 asks for a 25 A fuse. A 20 A limit brings it down to 20, which
  // still covers 19.5 A; a 15 A limit leaves no rating between 19.5 and 15, so 25 is kept and a
  // message is returned with it. An Isc of zero or below gives 16 A and a message, whether or not
  // a limit is set.
  const Case cases[] = {
      {13.85, std::nullopt, 25, nullptr},
      {13.95, std::nullopt, 25, nullptr},
      {13, 20, 20, nullptr},  // 25 is too large; 19.5 ≤ 20 ≤ 20
      {13.85, 25, 25, nullptr},
      {10, 16, 16, nullptr},  // the first choice is 16: nothing to bring down
      {13, 15, 25,
       "No string fuse fits this panel: it needs at least 19.5 A (1.5 × 13.00 A Isc) but its maximum series fuse is 15 "
       "A. Check the datasheet."},
      {0, std::nullopt, 16,
       "The panel has no short-circuit current (Isc) set, so its string fuse is a guess. Add Isc to the panel's specs."},
      {-2, 20, 16,
       "The panel has no short-circuit current (Isc) set, so its string fuse is a guess. Add Isc to the panel's specs."},
  };
  for (const auto& c : cases) {
    PanelSpec p;
    p.isc = c.isc;
    p.max_series_fuse = c.max_series_fuse;
    const auto f = string_fuse_rating(p);
    EXPECT_EQ(f.rating_a, c.rating) << c.isc;
    // A null message must match an absent optional, so an empty string would fail here.
    EXPECT_EQ(f.message, c.message ? std::optional<std::string>(c.message) : std::nullopt) << c.isc;
  }
}

TEST(SolarBosLines, WorkedBlockInOrder) {
  const auto in = worked_block();
  // Stops the test at once, since a failed arrangement would make every figure below fail without
  // saying why.
  ASSERT_TRUE(in.design.ok);
  // Ten panels give 499 V, and 508.4311 is 499 × 1.0189, which is 7 K at 0.27 % per K. The hot
  // figure is 418 V × 0.8209, which is 45 K at 0.398 % per K. Each tracker holds one string, so
  // its current is a single Isc.
  EXPECT_NEAR(in.design.voc_cold, 508.4311, 1e-9);
  EXPECT_NEAR(in.design.vmp_hot, 343.1362, 1e-9);
  EXPECT_NEAR(in.design.isc_per_mppt, 13.95, 1e-12);
  const auto lines = block_bos_lines(in);
  // The sequence is part of what is tested. No y-connectors or dc-busbar-comb line appears,
  // because the flag is off and neither tracker carries more than one string.
  EXPECT_EQ(ids_of(lines),
            (std::vector<std::string>{"dc-string-cable-pos", "dc-string-cable-neg", "string-protection",
                                      "mc4-connectors", "dc-isolator", "dc-spd", "dc-enclosure", "dc-earth-bar",
                                      "dc-glands", "dc-trunking", "ac-cable", "ac-breaker", "ac-spd", "ac-enclosure",
                                      "ac-glands", "mounting-rail", "mounting-end-clamp", "mounting-mid-clamp",
                                      "earthing", "earth-electrode"}));

  // The needs are compared as text, so number types count as well as values: 1000.0 and 450 in the
  // table are a floating and an integer value, and changing one to the other breaks the test.
  struct Want {
    const char* id;
    ComponentKind kind;
    const char* title;
    const char* requirement;
    const char* needs;
    std::uint64_t quantity;
    const char* unit;
    const char* basis;
  };
  // Quantities round up: the negative cable is 40 + 2 × 11.52 = 63.04, so 64 m. Each rail row
  // takes 2 × 10 + 2 = 22 pieces of 300 mm, giving 44 pieces and 13.2 m. The cable needs hold
  // whole amps, 28.755 as 29.0, while the basis texts keep one decimal. The isolator text shows
  // 13.9 A for 13.95 A because the stored double lies just below 13.95; its rating is 13.95 × 1.25
  // = 17.44, so 20 A.
  const Want want[] = {
      {"dc-string-cable-pos", ComponentKind::cable, "DC PV string cable, red",
       "Positive (+), 6 mm² PV cable, ≥ 1000 V DC",
       R"({"circuit":"DC","colour":"red","cores":1,"cross_section_mm2":6.0,"current_rating_a":29.0,"voltage_rating_v":1000.0})",
       40, "m",
       "2 strings × 20 m, one conductor per run (0.7% drop at 13.2 A, 60 °C roof, 4 conductors, 4 mm² min)"},
      {"dc-string-cable-neg", ComponentKind::cable, "DC PV string cable, black",
       "Negative (−), 6 mm² PV cable, ≥ 1000 V DC",
       R"({"circuit":"DC","colour":"black","cores":1,"cross_section_mm2":6.0,"current_rating_a":29.0,"voltage_rating_v":1000.0})",
       64, "m",
       "2 strings × 20 m, one conductor per run (0.7% drop at 13.2 A, 60 °C roof, 4 conductors, 4 mm² min), plus 23.0 m "
       "back along the 2 strings from their far ends"},
      {"string-protection", ComponentKind::protection, "DC string fuses & holders",
       "25 A gPV fuse in holder, ≥ 1000 V DC, one in each leg (+ and −)",
       R"({"circuit":"DC","device_type":"gPV fuse","rating_a":25.0,"voltage_v":1000.0})", 4, "pcs",
       "One per string (2 strings), both poles protected — 13.95 A Isc × 1.56 = 21.8 A → 25 A"},
      {"mc4-connectors", ComponentKind::other, "MC4 PV connectors (pair)", "MC4 IP67 pair, ≥ 1000 V DC, 20 A",
       R"({"connector_type":"MC4","current_rating_a":20.0,"voltage_rating_v":1000.0})", 4, "pair",
       "2 home runs × 2 (array tail & combiner/inverter entry)"},
      {"dc-isolator", ComponentKind::protection, "DC combiner / isolator", "20 A, ≥ 1000 V DC, 2-pole",
       R"({"circuit":"DC","device_type":"isolator","max_strings_per_tracker":1,"poles":2,"rating_a":20.0,"strings":2,"system_voc_v":509,"trackers":2,"voltage_v":1000.0})",
       2, "pcs", "One per tracker input (2 trackers), sized for 13.9 A × 1.25"},
      {"dc-spd", ComponentKind::protection, "DC surge protection (Type II)", "Type II DC SPD, ≥ 1000 V DC, Imax 60 kA",
       R"({"circuit":"DC","device_type":"SPD","imax_ka":60.0,"in_ka":30.0,"poles":2,"voltage_v":1000.0})", 2, "pcs",
       "One per tracker (2 trackers) — Imax 60 kA / In 30 kA for roof surge protection"},
      {"dc-enclosure", ComponentKind::other, "DC combiner enclosure (IP65)", "18-way IP65 polycarbonate enclosure",
       R"({"circuit":"DC","ip":"IP65","ways":18})", 1, "pcs",
       "14 modular ways used + 25% spare → 18 ways → 18-way IP65 box"},
      {"dc-earth-bar", ComponentKind::other, "DC earth terminal bar", "Brass DIN earth bar", R"({"ways":6})", 1, "pcs",
       "Collects DC SPD earth reference and combiner rail bonds"},
      {"dc-glands", ComponentKind::other, "PG cable glands (IP68)", "PG13.5 / PG16 waterproof cable gland",
       R"({"ip":"IP68"})", 9, "pcs", "Pairs for incoming string runs, outgoing tracker feeds, and earth bond"},
      {"dc-trunking", ComponentKind::other, "Slotted PVC wiring duct", "40×40 mm slotted panel trunking (2 m)",
       R"({"material":"PVC"})", 1, "pcs", "Internal DC combiner box dressing"},
      {"ac-cable", ComponentKind::cable, "AC 5-core cable", "5-core 6 mm² copper cable",
       R"({"circuit":"AC","cores":5,"cross_section_mm2":6.0,"current_rating_a":36.0,"voltage_rating_v":450})", 11, "m",
       "10 m + 10% slack (0.2% drop at 14.4 A, 40 °C, 6 mm² min)"},
      {"ac-breaker", ComponentKind::protection, "AC output breaker", "16 A, 4-pole AC MCB/RCBO",
       R"({"circuit":"AC","device_type":"MCB","poles":4,"rating_a":16.0,"voltage_v":400})", 1, "pcs",
       "15.9 A max AC output → next rating 16 A; the 6 mm² cable carries 35.7 A"},
      {"ac-spd", ComponentKind::protection, "AC surge protection (Type II)", "Type II AC SPD, 4-pole, Imax 40 kA",
       R"({"circuit":"AC","device_type":"SPD","imax_ka":40,"poles":4,"voltage_v":400})", 1, "pcs",
       "Protects inverter AC port and main distribution board against switching & grid surges"},
      {"ac-enclosure", ComponentKind::other, "AC protection enclosure", "18-way IP65 distribution enclosure",
       R"({"circuit":"AC","ip":"IP65","ways":18})", 1, "pcs", "Houses AC breaker and 4-pole AC SPD + neutral/earth bars"},
      {"ac-glands", ComponentKind::other, "AC cable glands", "M25 / M32 IP68 cable gland", R"({"ip":"IP68"})", 3, "pcs",
       "Incomer, outgoing, and earth gland entries at AC enclosure"},
      {"mounting-rail", ComponentKind::mounting, "Mounting rail (300 mm)", "300 mm roof rail to suit the roof sheet",
       R"({"length_mm":300.0})", 44, "pcs", "2 rows at 2 × panels + 2 each — 13.2 m of rail in total"},
      {"mounting-end-clamp", ComponentKind::mounting, "End clamps", "Side clamp to suit the module frame",
       R"({"clamp_type":"end"})", 8, "pcs", "4 per row × 2 rows"},
      {"mounting-mid-clamp", ComponentKind::mounting, "Mid clamps", "Mid clamp to suit the module frame",
       R"({"clamp_type":"mid"})", 40, "pcs", "2 per panel × 20 panels"},
      {"earthing", ComponentKind::cable, "Earth conductor (green/yellow)", "6 mm² green/yellow PVC earth cable",
       R"({"circuit":"earth","cores":1,"cross_section_mm2":6.0})", 30, "m",
       "Bonds module frames, mounting rails, DC & AC SPDs, and inverter body to earth rod"},
      {"earth-electrode", ComponentKind::protection, "Copper earth electrode & clamp",
       "Copper-bonded earth rod + clamp + inspection pit", R"({"device_type":"earth electrode"})", 1, "pcs",
       "Site earth electrode (< 10 Ω earth loop impedance)"},
  };
  // Must be an assertion, as the loop indexes want by the position in lines.
  ASSERT_EQ(lines.size(), std::size(want));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    const auto& w = want[i];
    EXPECT_EQ(l.id, w.id);
    EXPECT_EQ(l.kind, w.kind) << w.id;
    EXPECT_EQ(l.title, w.title) << w.id;
    EXPECT_EQ(l.requirement, w.requirement) << w.id;
    EXPECT_EQ(needs_text(l), w.needs) << w.id;
    EXPECT_EQ(l.quantity, w.quantity) << w.id;
    EXPECT_EQ(l.unit, w.unit) << w.id;
    EXPECT_EQ(l.basis, w.basis) << w.id;
  }
}

TEST(SolarBosLines, RatingsAndCablesAtTheTopOfTheirSeries) {
  // The worked block with a larger AC output: its figures stay, the lines past the series ask for
  // a check in place of a part that does not exist.
  auto in = worked_block();
  // The 500 A load passes the last rating, so the breaker stops at 400 A, and that capped rating
  // becomes the current the cable must carry. At 40 °C the 240 mm² cable carries 350.6 A, so both
  // lines turn into checks for different reasons.
  in.inverter.ac_max_a = 500;
  auto lines = block_bos_lines(in);
  const std::string ac_cable_check =
      "Check: no standard cable carries 400.0 A; 240 mm² carries 350.6 A here. Run cables in parallel.";
  EXPECT_EQ(line_of(lines, "ac-breaker")->requirement,
            "Check: 500.0 A is above the largest standard rating, 400 A. Choose this device from its datasheet.");
  EXPECT_EQ(line_of(lines, "ac-breaker")->basis,
            "500.0 A max AC output → next rating 400 A; the 240 mm² cable carries 350.6 A");
  // The needs still name the largest real part, so only the requirement text tells that the load
  // is not covered. Code that reads the needs alone would not see it.
  EXPECT_EQ(line_of(lines, "ac-breaker")->needs.at("rating_a"), 400.0);
  EXPECT_EQ(line_of(lines, "ac-cable")->requirement, ac_cable_check);
  EXPECT_EQ(line_of(lines, "ac-cable")->needs.at("cross_section_mm2"), 240.0);

  // 360 A takes the 400 A breaker, which the 240 mm² cable does not carry.
  in.inverter.ac_max_a = 360;
  lines = block_bos_lines(in);
  EXPECT_EQ(line_of(lines, "ac-breaker")->requirement, "400 A, 4-pole AC MCB/RCBO");
  EXPECT_EQ(line_of(lines, "ac-cable")->requirement, ac_cable_check);

  // A DC home run past 240 mm²: a 315 A fuse on two home runs grouped on a hot roof.
  in = worked_block();
  // 1.56 × 200 = 312 A takes the 315 A fuse, a normal rating, so the fuse line stays plain while
  // the cable fails: 546 × 0.71 × 0.75 = 290.7 A. The design still holds the 13.95 A figures,
  // because only the panel was edited.
  in.panel.isc = 200;
  lines = block_bos_lines(in);
  for (const char* id : {"dc-string-cable-pos", "dc-string-cable-neg"}) {
    EXPECT_EQ(line_of(lines, id)->requirement,
              "Check: no standard cable carries 315.0 A; 240 mm² carries 290.7 A here. Run cables in parallel.")
        << id;
    EXPECT_EQ(line_of(lines, id)->needs.at("cross_section_mm2"), 240.0) << id;
  }
  EXPECT_EQ(line_of(lines, "string-protection")->requirement,
            "315 A gPV fuse in holder, ≥ 1000 V DC, one in each leg (+ and −)");
  // A string fuse above the series: 1.56 × 300 A.
  in.panel.isc = 300;
  lines = block_bos_lines(in);
  EXPECT_EQ(line_of(lines, "string-protection")->requirement,
            "Check: 468.0 A is above the largest standard rating, 400 A. Choose this device from its datasheet.");
  EXPECT_EQ(line_of(lines, "string-protection")->needs.at("rating_a"), 400.0);
  // The cable is held to the larger of the fuse rating and 1.25 × Isc. Here that is the capped 400
  // A fuse against 375 A, not the 468 A the fuse ought to cover.
  EXPECT_EQ(line_of(lines, "dc-string-cable-pos")->requirement,
            "Check: no standard cable carries 400.0 A; 240 mm² carries 290.7 A here. Run cables in parallel.");
  EXPECT_EQ(line_of(lines, "mc4-connectors")->requirement, "MC4 IP67 pair, ≥ 1000 V DC, 400 A");
}

TEST(SolarBosLines, EmptyAndPartialDesigns) {
  auto in = worked_block();
  // With no strings there is nothing to buy for, so even the site-wide earthing lines are left
  // out.
  in.design = DesignResult{};  // failed, nothing laid out
  EXPECT_TRUE(block_bos_lines(in).empty());

  // A failed design that still has strings gets its lines.
  in.design = twenty_panel_design();
  // The presence of strings decides whether lines are made, not the ok flag. A caller that wants
  // nothing from a failed design has to test ok itself.
  in.design.ok = false;
  EXPECT_EQ(block_bos_lines(in).size(), 20u);

  // Strings without groups: one tracker counted in the sums, no rails, the negative as long as
  // the positive and without its tail.
  in.design = hand_design({}, 400, 13.95);
  // Set by hand because empty groups sum to zero strings, which would give no lines at all.
  in.design.string_count = 2;
  const auto lines = block_bos_lines(in);
  ASSERT_NE(line_of(lines, "dc-isolator"), nullptr);
  EXPECT_EQ(line_of(lines, "dc-isolator")->title, "DC isolator");
  EXPECT_EQ(line_of(lines, "dc-isolator")->quantity, 1u);
  // Quantities and texts count at least one tracker, while the needs report the real number of
  // groups, here 0. The two can differ only in this degenerate case.
  EXPECT_EQ(line_of(lines, "dc-isolator")->needs.at("trackers"), 0u);
  EXPECT_EQ(line_of(lines, "dc-isolator")->needs.at("max_strings_per_tracker"), 1u);
  EXPECT_EQ(line_of(lines, "dc-spd")->basis,
            "One per tracker (1 trackers) — Imax 60 kA / In 30 kA for roof surge protection");
  EXPECT_EQ(line_of(lines, "dc-string-cable-neg")->quantity, line_of(lines, "dc-string-cable-pos")->quantity);
  EXPECT_EQ(line_of(lines, "dc-string-cable-neg")->basis, line_of(lines, "dc-string-cable-pos")->basis);
  EXPECT_EQ(line_of(lines, "mounting-rail"), nullptr);
  EXPECT_EQ(line_of(lines, "mounting-mid-clamp"), nullptr);
  EXPECT_NE(line_of(lines, "earthing"), nullptr);

  // Later blocks leave the site's earth electrode to the first.
  in = worked_block();
  // The electrode is shared by the whole site, so a caller that builds several blocks must set
  // first_block on exactly one of them to list it once.
  in.first_block = false;
  EXPECT_EQ(line_of(block_bos_lines(in), "earth-electrode"), nullptr);
}

TEST(SolarBosLines, YConnectorsPairStrings) {
  auto in = worked_block();
  in.y_connectors = true;
  // Pairing happens within a tracker, never across two: 3 strings make one pair and one single, 2
  // make one pair, 1 stays single. That is 2 pairs and 2 singles, so 4 home runs and 8 conductors
  // on the roof.
  in.design = hand_design({{1, 3, 10}, {2, 2, 10}, {3, 1, 10}}, 508.4, 3 * 13.95);
  const auto lines = block_bos_lines(in);
  const auto* pos = line_of(lines, "dc-string-cable-pos");
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->basis,
            "4 home runs (2 × 2-string Y-combined + 2 single) × 20 m, 14 A/string (0.8% drop, 60 °C roof, 8 "
            "conductors, 4 mm² min)");
  EXPECT_EQ(pos->quantity, 80u);  // four home runs of 20 m
  const auto* y = line_of(lines, "y-connectors");
  ASSERT_NE(y, nullptr);
  // Comparing addresses works because line_of returns a pointer to the element itself, so this
  // pins the position of the line as well as its presence.
  EXPECT_EQ(y, &lines[2]);  // right after the two string cables
  EXPECT_EQ(y->quantity, 2u);
  EXPECT_EQ(y->unit, "pair");
  EXPECT_EQ(y->requirement, "MC4 2-to-1 branch pair, ≥ 1000 V DC");
  EXPECT_EQ(needs_text(*y), R"({"connector_type":"MC4-Y","current_rating_a":40.0,"voltage_rating_v":1000.0})");
  EXPECT_EQ(y->basis, "Parallels 2 pairs of strings on multi-string trackers before the roof run");
  const auto* mc4 = line_of(lines, "mc4-connectors");
  // Two strings in one connector carry 2 × 13.95 × 1.25 = 34.9 A, which rounds up to 40 A. Four
  // home runs with a pair at each end give the 8 pairs.
  EXPECT_EQ(mc4->requirement, "MC4 IP67 pair, ≥ 1000 V DC, 40 A");  // a home run carries two strings
  EXPECT_EQ(mc4->quantity, 8u);
  // Two trackers carry more than one string: a comb for each pole of each.
  const auto* comb = line_of(lines, "dc-busbar-comb");
  ASSERT_NE(comb, nullptr);
  // The comb follows the busiest tracker: 3 × 13.95 × 1.25 = 52.3 A, so a 63 A comb. The
  // requirement names the standard rating and the needs keep the calculated current.
  EXPECT_EQ(comb->quantity, 4u);
  EXPECT_EQ(comb->requirement, "63 A DC busbar comb, ≥ 1000 V DC");
  EXPECT_EQ(needs_text(*comb), R"({"current_rating_a":52.3,"voltage_v":1000.0})");
  EXPECT_EQ(comb->basis, "Positive and negative on each of 2 trackers carrying more than one string");
  EXPECT_EQ(line_of(lines, "dc-isolator")->needs.at("max_strings_per_tracker"), 3u);
  // The cable carries the larger of two strings' 1.25 × Isc (34.9 A) and the 25 A fuse.
  EXPECT_EQ(pos->needs.at("cross_section_mm2"), 10.0);

  // Without the flag the same strings run home one by one.
  in.y_connectors = false;
  // Kept in a second vector so that pos, y, mc4 and comb still point into an unchanged lines. Six
  // separate home runs now need 12 connector pairs and 6 × 20 m of positive cable.
  const auto plain = block_bos_lines(in);
  EXPECT_EQ(line_of(plain, "y-connectors"), nullptr);
  EXPECT_EQ(line_of(plain, "mc4-connectors")->quantity, 12u);
  EXPECT_EQ(line_of(plain, "dc-string-cable-pos")->quantity, 120u);
}

TEST(SolarBosLines, RatingsFollowTheDesign) {
  struct Case {
    double voc_cold;
    const char* requirement;
    std::uint64_t system_voc;
  };
  // The DC voltage rating starts at 1000 V and then rises in steps of 100 V, with an exact
  // multiple kept: 1100 V stays at 1100, 1100.5 V needs 1200. The isolator's system voltage is the
  // cold voltage rounded up to a whole volt.
  const Case cases[] = {{812.4, "Positive (+), 6 mm² PV cable, ≥ 1000 V DC", 813},
                        {1000, "Positive (+), 6 mm² PV cable, ≥ 1000 V DC", 1000},
                        {1000.1, "Positive (+), 6 mm² PV cable, ≥ 1100 V DC", 1001},
                        {1100, "Positive (+), 6 mm² PV cable, ≥ 1100 V DC", 1100},
                        {1100.5, "Positive (+), 6 mm² PV cable, ≥ 1200 V DC", 1101}};
  for (const auto& c : cases) {
    auto in = worked_block();
    in.design.voc_cold = c.voc_cold;
    const auto lines = block_bos_lines(in);
    EXPECT_EQ(line_of(lines, "dc-string-cable-pos")->requirement, c.requirement) << c.voc_cold;
    EXPECT_EQ(line_of(lines, "dc-isolator")->needs.at("system_voc_v"), c.system_voc) << c.voc_cold;
  }

  // One string on one tracker: singular texts, 8 ways used, 10 with spare, a 12-way box.
  auto in = worked_block();
  in.design = hand_design({{1, 1, 10}}, 508.4, 12.5);
  auto lines = block_bos_lines(in);
  EXPECT_TRUE(line_of(lines, "dc-string-cable-pos")->basis.starts_with("1 string × 20 m, one conductor per run ("));
  // If the text lost its ", plus" part, find would return npos and substr would throw, which also
  // fails the test. The 11.5 m is ten panels of 1.134 m with 18 mm added to each.
  EXPECT_EQ(line_of(lines, "dc-string-cable-neg")->basis.substr(line_of(lines, "dc-string-cable-neg")->basis.find(", plus")),
            ", plus 11.5 m back along the string from its far end");
  EXPECT_EQ(line_of(lines, "dc-isolator")->title, "DC isolator");
  EXPECT_EQ(line_of(lines, "dc-isolator")->basis, "Sized for 12.5 A × 1.25");
  EXPECT_EQ(line_of(lines, "dc-enclosure")->basis, "8 modular ways used + 25% spare → 10 ways → 12-way IP65 box");
  EXPECT_EQ(line_of(lines, "mounting-rail")->basis, "1 row at 2 × panels + 2 each — 6.6 m of rail in total");
  EXPECT_EQ(line_of(lines, "mounting-end-clamp")->basis, "4 per row × 1 row");

  // Six strings on three trackers: 26 ways, 33 with spare, a 36-way box.
  in.design = hand_design({{1, 2, 10}, {2, 2, 10}, {3, 2, 10}}, 508.4, 27.9);
  lines = block_bos_lines(in);
  EXPECT_EQ(line_of(lines, "dc-enclosure")->basis, "26 modular ways used + 25% spare → 33 ways → 36-way IP65 box");
  EXPECT_EQ(line_of(lines, "dc-enclosure")->requirement, "36-way IP65 polycarbonate enclosure");
  EXPECT_EQ(line_of(lines, "dc-busbar-comb")->requirement, "40 A DC busbar comb, ≥ 1000 V DC");  // 34.9 A

  // A panel without a width stands 1134 mm wide; one with 1000 mm makes a 10.18 m string.
  in = worked_block();
  in.panel.width_mm.reset();
  EXPECT_EQ(line_of(block_bos_lines(in), "dc-string-cable-neg")->quantity, 64u);
  in.panel.width_mm = 1000;
  // Ten panels at 1.018 m make 10.18 m per string, so the total is 60.36 m and rounds up to 61.
  EXPECT_EQ(line_of(block_bos_lines(in), "dc-string-cable-neg")->quantity, 61u);  // 40 + 20.36
}

TEST(SolarBosLines, StringProtectionChoices) {
  auto in = worked_block();
  in.string_protection = "breaker";
  auto lines = block_bos_lines(in);
  const auto* p = line_of(lines, "string-protection");
  EXPECT_EQ(p->title, "DC string MCBs");
  EXPECT_EQ(p->requirement, "25 A DC MCB, ≥ 1000 V DC, one in each leg (+ and −)");
  EXPECT_EQ(p->needs.at("device_type"), "DC MCB");
  in.string_protection = "Breaker";  // only the exact word means breakers
  EXPECT_EQ(line_of(block_bos_lines(in), "string-protection")->title, "DC string fuses & holders");

  // A module limit that no rating meets: the requirement asks for a check; the limit is named.
  in = worked_block();
  in.panel.isc = 13;
  in.panel.max_series_fuse = 15;
  lines = block_bos_lines(in);
  // The assignment to lines above replaced the elements p pointed to, so p has to be looked up
  // again before it is read.
  p = line_of(lines, "string-protection");
  EXPECT_EQ(p->requirement,
            "Check: No string fuse fits this panel: it needs at least 19.5 A (1.5 × 13.00 A Isc) but its maximum series "
            "fuse is 15 A. Check the datasheet.");
  EXPECT_EQ(p->basis,
            "One per string (2 strings), both poles protected — 13.00 A Isc × 1.56 = 20.3 A → 25 A, within the "
            "module's 15 A maximum series fuse");
  // The Isc is still 13 A, so this limit admits the 20 A fuse: 20 lies between 19.5 A and the
  // module's maximum.
  in.panel.max_series_fuse = 20;
  EXPECT_EQ(line_of(block_bos_lines(in), "string-protection")->needs.at("rating_a"), 20.0);

  // No Isc: the 16 A guess, and the cable still sized to carry it.
  in = worked_block();
  in.panel.isc = 0;
  lines = block_bos_lines(in);
  EXPECT_EQ(line_of(lines, "string-protection")->needs.at("rating_a"), 16.0);
  EXPECT_EQ(line_of(lines, "string-protection")->requirement.substr(0, 7), "Check: ");
  // 4 mm² carries 22.4 A here, enough for the 16 A guess, and the drop needs no more than 2.10
  // mm², so the 4 mm² minimum decides.
  EXPECT_EQ(line_of(lines, "dc-string-cable-pos")->needs.at("cross_section_mm2"), 4.0);
}

TEST(SolarBosLines, AcOutputByInverter) {
  // A single-phase 5 kW inverter without its maximum AC current: 5000 × 1.1 / 230 = 23.91 A.
  auto in = worked_block();
  // Starting from an empty spec drops the current ratings of the three-phase inverter. Otherwise
  // its 15.9 A would be used and the fallback from kW and phase would not run.
  in.inverter = InverterSpec{};
  in.inverter.kw = 5;
  in.inverter.phase = "single";
  auto lines = block_bos_lines(in);
  const auto* cable = line_of(lines, "ac-cable");
  EXPECT_EQ(cable->title, "AC 3-core cable");
  EXPECT_EQ(cable->requirement, "3-core 6 mm² copper cable");
  EXPECT_EQ(needs_text(*cable),
            R"({"circuit":"AC","cores":3,"cross_section_mm2":6.0,"current_rating_a":40.0,"voltage_rating_v":300})");
  // With no nominal current either, the drop uses the same 23.9 A as the breaker.
  EXPECT_EQ(cable->basis, "10 m + 10% slack (0.7% drop at 23.9 A, 40 °C, 6 mm² min)");
  const auto* breaker = line_of(lines, "ac-breaker");
  EXPECT_EQ(breaker->requirement, "25 A, 2-pole AC MCB/RCBO");
  EXPECT_EQ(breaker->basis, "23.9 A max AC output → next rating 25 A; the 6 mm² cable carries 40.0 A");
  EXPECT_EQ(needs_text(*line_of(lines, "ac-spd")),
            R"({"circuit":"AC","device_type":"SPD","imax_ka":40,"poles":2,"voltage_v":275})");
  EXPECT_EQ(line_of(lines, "ac-enclosure")->requirement, "8-way IP65 distribution enclosure");
  EXPECT_EQ(line_of(lines, "ac-enclosure")->basis, "Houses AC breaker and 2-pole AC SPD + neutral/earth bars");

  // A three-phase inverter without ac_max_a: 10 kW × 1.1 / (√3 × 400) = 15.88 A.
  in.inverter.kw = 10;
  // The phase matches on a leading "three" in any letter case, and everything else counts as
  // single-phase. A badly written phase therefore yields a 3-core cable, not an error.
  in.inverter.phase = " Three-phase";  // not trimmed: a leading space is not "three"
  EXPECT_EQ(line_of(block_bos_lines(in), "ac-cable")->title, "AC 3-core cable");
  in.inverter.phase = "Three-phase";
  lines = block_bos_lines(in);
  EXPECT_EQ(line_of(lines, "ac-cable")->title, "AC 5-core cable");
  EXPECT_TRUE(line_of(lines, "ac-breaker")->basis.starts_with("15.9 A max AC output → next rating 16 A;"));

  // 63.5 A gives an 80 A breaker, and the cable must carry 80 A at 40 °C: 16 mm² carries 66.1 A,
  // 25 mm² 83.5 A.
  in = worked_block();
  in.inverter.ac_max_a = 63.5;
  // Two currents play separate roles: the nominal 57.7 A sets the voltage drop, while the maximum
  // 63.5 A sets the breaker and, through its 80 A rating, the ampacity the cable needs.
  in.inverter.ac_nominal_a = 57.7;
  lines = block_bos_lines(in);
  EXPECT_EQ(line_of(lines, "ac-breaker")->needs.at("rating_a"), 80.0);
  EXPECT_EQ(line_of(lines, "ac-cable")->needs.at("cross_section_mm2"), 25.0);
  EXPECT_EQ(line_of(lines, "ac-cable")->basis.find("at 57.7 A") != std::string::npos, true);  // the nominal current

  // A grid-backup system runs two cables: 22 m and five glands; a zero run still buys 1 m.
  in = worked_block();
  // The second run doubles the cable length before the slack is added, 2 × 10 × 1.1 = 22 m, and
  // adds two glands to the usual three. An off-grid system goes back to one run.
  in.system_type = SystemType::grid_backup;
  lines = block_bos_lines(in);
  EXPECT_EQ(line_of(lines, "ac-cable")->quantity, 22u);
  EXPECT_EQ(line_of(lines, "ac-cable")->basis, "GRID + LOAD runs: 2 × 10 m + 10% slack (0.2% drop at 14.4 A, 40 °C)");
  EXPECT_EQ(line_of(lines, "ac-glands")->quantity, 5u);
  in.system_type = SystemType::off_grid;
  EXPECT_EQ(line_of(block_bos_lines(in), "ac-cable")->quantity, 11u);
  in.ac_run_m = 0;
  lines = block_bos_lines(in);
  EXPECT_EQ(line_of(lines, "ac-cable")->quantity, 1u);
  // The earth conductor covers the DC run plus the AC run, so the zero AC run leaves 20 + 0 m,
  // while the worked block has 20 + 10 = 30 m.
  EXPECT_EQ(line_of(lines, "earthing")->quantity, 20u);
  in.ac_run_m = 7.5;
  in.dc_run_m = 12.2;
  EXPECT_EQ(line_of(block_bos_lines(in), "earthing")->quantity, 20u);  // 19.7 m up to 20
}

}  // namespace
}  // namespace pos::solar
