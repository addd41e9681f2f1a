// Typed datasheets made from the free spec objects of catalogue materials: the lenient number
// lookup and the inverter's and panel's readers with their defaults and fallbacks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/design/material_specs.hpp"
#include "tests/solar/solar_json.hpp"
#include "tests/support/decimal_comma_locale.hpp"

namespace pos::solar {
namespace {

using test::solar_json;

// Runs small JSON texts through json_get, read_inverter_spec and read_panel_spec and compares the
// typed results with fixed expectations. One table of number spellings serves two tests, the
// second of them under a decimal-comma locale, so a row added to it is checked in both. The
// remaining tests cover rounded and bounded counts, figures found by key, fallback keys, and specs
// that are no JSON object. The table loops stream the spec text into the failure message, which
// tells the failing row from its neighbours.
struct SpecNumberCase {
  const char* spec;
  std::optional<double> got;
};

const std::vector<SpecNumberCase>& spec_number_cases() {
  // A text counts only when all of it, less the whitespace around it, is a finite number: " 49.5 "
  // gives 49.5, while "12 V" and "1e" give nothing rather than 12 and 1.
  static const std::vector<SpecNumberCase> cases = {
      {R"({"v":41.5})", 41.5},
      {R"({"v":5})", 5.0},
      {R"({"v":-3})", -3.0},
      {R"({"v":" 49.5 "})", 49.5},
      {R"({"v":"\t-0.27\n"})", -0.27},
      {R"({"v":"1e3"})", 1000.0},
      {R"({"v":".5"})", 0.5},
      {R"({"v":"49,5"})", std::nullopt},  // a decimal comma is no number
      {R"({"v":"12 V"})", std::nullopt},
      {R"({"v":"0x10"})", std::nullopt},
      {R"({"v":"inf"})", std::nullopt},  // read, then dropped as not finite
      {R"({"v":"NaN"})", std::nullopt},
      {R"({"v":"1e999"})", std::nullopt},
      {R"({"v":"   "})", std::nullopt},
      {R"({"v":"-"})", std::nullopt},
      {R"({"v":"1e"})", std::nullopt},
      {R"({"v":true})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"v":[1]})", std::nullopt},
      {R"({"V":1})", std::nullopt},  // keys are exact
      {R"([1])", std::nullopt},
      {R"("v")", std::nullopt},
  };
  return cases;
}

TEST(SolarMaterialSpecs, NumberLookup) {
  // Whole optionals are compared, so a row expecting nothing fails on any number, even 0, and the
  // values must be equal exactly.
  for (const auto& c : spec_number_cases()) EXPECT_EQ(json_get(solar_json(c.spec), "v"), c.got) << c.spec;
}

// The desktop's toolkit sets the process's locale from the environment: a panel's texts read the
// same in a language that writes decimals with a comma (where the C library's reader stopped at
// the point and " 49.5 " was 49).
TEST(SolarMaterialSpecs, NumbersReadTheSameInADecimalCommaLocale) {
  pos::test::DecimalCommaLocale comma;
  // Without the comma locale in force the readings below would prove nothing, so the test ends
  // here with the failure text.
  ASSERT_EQ(comma.failure(), "");
  for (const auto& c : spec_number_cases()) EXPECT_EQ(json_get(solar_json(c.spec), "v"), c.got) << c.spec;
  // The figures are quoted so that each has to pass through the reading of number texts, where a
  // locale could matter.
  const auto p = read_panel_spec(solar_json(R"({"wp":"550","voc":" 49.5 ","vmp":"41.8","isc":"13.95",
      "temp_coeff_voc":"-0.27","efficiency":"21.3","weight_kg":"27.5"})"));
  EXPECT_EQ(p.wp, 550);
  EXPECT_EQ(p.voc, 49.5);
  EXPECT_EQ(p.vmp, 41.8);
  EXPECT_EQ(p.isc, 13.95);
  EXPECT_EQ(p.temp_coeff_voc, -0.27);
  EXPECT_EQ(p.efficiency, 21.3);
  EXPECT_EQ(p.weight_kg, 27.5);
}

TEST(SolarMaterialSpecs, InverterCountsAndPhase) {
  struct Case {
    const char* spec;
    std::uint64_t mppt_count;
    std::uint64_t strings_per_mppt;
    const char* phase;
  };
  // Counts are rounded, then held to a range: 2.5 gives 3, 40 comes down to 32, 17 strings to 16,
  // and -1 up to 0. The 1 for strings_per_mppt is a default for an absent key, not a lower bound.
  // A phase that is blank or no text becomes "single".
  const std::vector<Case> cases = {
      {R"({})", 0, 1, "single"},
      {R"({"mppt_count":2.5,"strings_per_mppt":0})", 3, 0, "single"},  // a given 0 stays 0
      {R"({"mppt_count":40,"strings_per_mppt":17})", 32, 16, "single"},
      {R"({"mppt_count":-1,"strings_per_mppt":"2"})", 0, 2, "single"},
      {R"({"mppt_count":"2.4","strings_per_mppt":1.5,"phase":"   "})", 2, 2, "single"},
      {R"({"phase":3})", 0, 1, "single"},
      {R"({"phase":" three "})", 0, 1, "three"},
      {R"({"phase":"Three"})", 0, 1, "Three"},  // case as written
  };
  for (const auto& c : cases) {
    const auto s = read_inverter_spec(solar_json(c.spec));
    EXPECT_EQ(s.mppt_count, c.mppt_count) << c.spec;
    EXPECT_EQ(s.strings_per_mppt, c.strings_per_mppt) << c.spec;
    EXPECT_EQ(s.phase, c.phase) << c.spec;
  }
}

TEST(SolarMaterialSpecs, InverterFiguresByTheirKeys) {
  const auto s = read_inverter_spec(solar_json(R"({"kw":"10","kva":11,"mppt_v_min":200,"mppt_v_max":"850",
      "max_dc_v":800,"isc_per_mppt":39,"idc_per_mppt":26,"max_pv_w":16000,"ac_max_a":16.1,"startup_v":"180"})"));
  EXPECT_EQ(s.kw, 10);
  EXPECT_EQ(s.kva, 11.0);
  EXPECT_EQ(s.mppt_v_min, 200);
  EXPECT_EQ(s.mppt_v_max, 850);
  EXPECT_EQ(s.max_dc_v, 800);
  EXPECT_EQ(s.isc_per_mppt, 39);
  EXPECT_EQ(s.idc_per_mppt, 26);
  EXPECT_EQ(s.max_pv_w, 16000);
  EXPECT_EQ(s.ac_max_a, 16.1);
  // The spec has no ac_nominal_a; ac_max_a must not stand in for it.
  EXPECT_EQ(s.ac_nominal_a, std::nullopt);
  EXPECT_EQ(s.startup_v, 180.0);
}

TEST(SolarMaterialSpecs, PanelFallbacks) {
  struct Case {
    const char* spec;
    std::optional<double> thickness;
    std::optional<double> fuse;
  };
  // Whether a key holds a number picks the key, and only then is the value judged. "x" passes the
  // search on to max_series_fuse_a and gives 20, but 0 ends it, and as a fuse of 0 or less is
  // dropped, the 15 behind it is never used.
  const std::vector<Case> cases = {
      {R"({"height_mm":30})", 30.0, std::nullopt},
      {R"({"height_mm":30,"thickness_mm":35})", 35.0, std::nullopt},
      {R"({"height_mm":30,"thickness_mm":"n/a"})", 30.0, std::nullopt},  // no number: the other key
      {R"({"max_series_fuse":0,"max_fuse_a":15})", std::nullopt, std::nullopt},  // the first number decides
      {R"({"max_fuse_a":"15"})", std::nullopt, 15.0},
      {R"({"max_series_fuse":"x","max_series_fuse_a":20,"max_fuse_a":15})", std::nullopt, 20.0},
      {R"({"max_series_fuse":-5})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = read_panel_spec(solar_json(c.spec));
    EXPECT_EQ(s.thickness_mm, c.thickness) << c.spec;
    EXPECT_EQ(s.max_series_fuse, c.fuse) << c.spec;
  }

  const auto p = read_panel_spec(solar_json(R"({"wp":550,"voc":" 49.9 ","vmp":41.8,"isc":"13.95","imp":13.16,
      "temp_coeff_voc":-0.27,"temp_coeff_pmax":-0.35,"temp_coeff_isc":0.048,"efficiency":21.3,"length_mm":2278,
      "width_mm":1134,"weight_kg":27.5,"max_system_v":1500,"bifacial_factor":0.7})"));
  EXPECT_EQ(p.wp, 550);
  EXPECT_EQ(p.voc, 49.9);
  EXPECT_EQ(p.vmp, 41.8);
  EXPECT_EQ(p.isc, 13.95);
  EXPECT_EQ(p.imp, 13.16);
  EXPECT_EQ(p.temp_coeff_voc, -0.27);
  EXPECT_EQ(p.temp_coeff_pmax, -0.35);
  EXPECT_EQ(p.temp_coeff_isc, 0.048);
  EXPECT_EQ(p.efficiency, 21.3);
  EXPECT_EQ(p.length_mm, 2278.0);
  EXPECT_EQ(p.width_mm, 1134.0);
  EXPECT_EQ(p.weight_kg, 27.5);
  EXPECT_EQ(p.max_system_v, 1500.0);
  EXPECT_EQ(p.bifacial_factor, 0.7);
  // An unreadable voc becomes 0, not an empty optional as an unreadable thickness does.
  EXPECT_EQ(read_panel_spec(solar_json(R"({"voc":"49,5"})")).voc, 0);
}

TEST(SolarMaterialSpecs, SpecThatIsNoObjectGivesDefaults) {
  // What the inverter reader gives for a spec without keys: an InverterSpec with these two
  // defaults set.
  InverterSpec inverter;
  inverter.phase = "single";
  inverter.strings_per_mppt = 1;
  for (const char* spec : {"[1,2]", R"("kw 5")", "null", "7"}) {
    EXPECT_EQ(read_panel_spec(solar_json(spec)), PanelSpec{}) << spec;
    EXPECT_EQ(read_inverter_spec(solar_json(spec)), inverter) << spec;
  }
}

}  // namespace
}  // namespace pos::solar
