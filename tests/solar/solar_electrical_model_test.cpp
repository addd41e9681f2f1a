// The drawn system of a single-inverter design: kept when stored, else derived from the plan's
// classes or complete model_catalogue datasheets and their string design.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/design/electrical_model.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::solar_json;

constexpr const char* kModelPanelSpec =
    R"({"wp":550,"voc":49.9,"vmp":41.8,"isc":13.95,"imp":13.16,"temp_coeff_voc":-0.27,"temp_coeff_pmax":-0.35,
        "temp_coeff_isc":0.048,"length_mm":2278,"width_mm":1134})";
constexpr const char* kModelInverterSpec =
    R"({"kw":10,"phase":"three","mppt_count":2,"strings_per_mppt":2,"mppt_v_min":200,"mppt_v_max":650,
        "max_dc_v":800,"isc_per_mppt":39,"idc_per_mppt":30,"ac_nominal_a":14.4,"ac_max_a":15.9,"max_pv_w":16000})";

// Builds the material through the real reader instead of filling the struct, so a fixture with a
// malformed field would meet the same rules as stored data. Without a model argument the key is
// absent from the JSON altogether.
SolarMaterial model_material(const std::string& id, const char* kind, const std::string& spec, const char* model = nullptr) {
  Json m = {{"id", id}, {"kind", kind}, {"name", id + " name"}, {"spec", solar_json(spec)}};
  if (model) m["model"] = model;
  return read_ok(read_solar_material(m), id);
}

// One complete panel and inverter, plus near copies that differ in one respect: a width left out,
// a width that is a word, a phase of blanks. The blank phase is made by replacing the seven
// characters of the quoted word "three", so that word must stay in kModelInverterSpec or the
// replace throws.
std::vector<SolarMaterial> model_catalogue() {
  return {model_material("pnl", "panel", kModelPanelSpec), model_material("inv", "inverter", kModelInverterSpec, "X10"),
          model_material("inv-plain", "inverter", kModelInverterSpec, ""),
          model_material("pnl-narrow", "panel",
                   R"({"wp":550,"voc":49.9,"vmp":41.8,"isc":13.95,"imp":13.16,"temp_coeff_voc":-0.27,"length_mm":2278})"),
          model_material("pnl-text", "panel",
                   R"({"wp":550,"voc":49.9,"vmp":41.8,"isc":13.95,"imp":13.16,"temp_coeff_voc":-0.27,"length_mm":2278,
                       "width_mm":"wide"})"),
          model_material("inv-blank", "inverter", std::string(kModelInverterSpec).replace(std::string(kModelInverterSpec).find("\"three\""), 7, "\"  \""))};
}

// Leaves the stored system, the plan and the layout unset, so electrical_model has to derive
// everything from the materials unless a test adds one of them.
ProjectDesign catalogue_design(const char* panel, const char* inverter, std::uint64_t count) {
  ProjectDesign d;
  d.panel_material_id = panel;
  d.inverter_material_id = inverter;
  d.panel_count = count;
  return d;
}

TEST(SolarElectricalModel, FromCatalogueMaterials) {
  const auto materials = model_catalogue();
  auto s = electrical_model(catalogue_design("pnl", "inv", 20), materials);
  ASSERT_EQ(s.inverters.size(), 1u);
  EXPECT_EQ(s.inverters[0].id, "inv-1");
  // The label is the model name, not the material's name "inv name".
  EXPECT_EQ(s.inverters[0].label, "X10");
  EXPECT_EQ(s.inverters[0].material_id, "inv");
  EXPECT_EQ(s.inverters[0].spec, solar_json(kModelInverterSpec));
  EXPECT_EQ(s.inverters[0].plan, std::nullopt);
  ASSERT_EQ(s.strings.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(s.strings[i].id, "str-" + std::to_string(i + 1));
    EXPECT_EQ(s.strings[i].inverter_id, "inv-1");
    EXPECT_EQ(s.strings[i].mppt, i + 1);
    EXPECT_EQ(s.strings[i].wiring, "series");
    EXPECT_EQ(s.strings[i].panels_in_series, 10u);
    EXPECT_EQ(s.strings[i].parallel_runs, 1u);
    EXPECT_EQ(s.strings[i].panel.label, "pnl name");
    EXPECT_EQ(s.strings[i].panel.material_id, "pnl");
  }
  EXPECT_TRUE(s.combiners.empty());

  // Same spec as "inv", but here the label falls back to the material's name.
  EXPECT_EQ(electrical_model(catalogue_design("pnl", "inv-plain", 20), materials).inverters[0].label, "inv-plain name");

  struct Case {
    const char* what;
    ProjectDesign design;
    std::size_t inverters;
    std::size_t strings;
  };
  auto no_inverter_id = catalogue_design("pnl", "inv", 20);
  no_inverter_id.inverter_material_id.reset();
  // Two outcomes are told apart. With a usable inverter but no usable panel or count, the inverter
  // is still drawn without strings; without a usable inverter nothing is drawn, since a string
  // names the inverter it belongs to. An id must also match the kind: "pnl" exists, but is no
  // inverter.
  const std::vector<Case> cases = {
      {"panel without width", catalogue_design("pnl-narrow", "inv", 20), 1, 0},
      {"width as a word", catalogue_design("pnl-text", "inv", 20), 1, 0},
      {"blank phase", catalogue_design("pnl", "inv-blank", 20), 0, 0},
      {"an inverter id naming a panel", catalogue_design("pnl", "pnl", 20), 0, 0},
      {"no inverter id", no_inverter_id, 0, 0},
      {"no panels", catalogue_design("pnl", "inv", 0), 1, 0},
  };
  for (const auto& c : cases) {
    s = electrical_model(c.design, materials);
    EXPECT_EQ(s.inverters.size(), c.inverters) << c.what;
    EXPECT_EQ(s.strings.size(), c.strings) << c.what;
  }
}

TEST(SolarElectricalModel, LayoutsAndFailedDesigns) {
  const auto materials = model_catalogue();
  // More panels than the inverter takes: still one string of all of them on tracker 1.
  auto s = electrical_model(catalogue_design("pnl", "inv", 70), materials);
  // Two trackers of two strings of 15 hold at most 60 modules below 800 V, so 70 cannot be laid
  // out. The model still shows the full count rather than dropping panels.
  ASSERT_EQ(s.strings.size(), 1u);
  EXPECT_EQ(s.strings[0].mppt, 1u);
  EXPECT_EQ(s.strings[0].panels_in_series, 70u);
  EXPECT_EQ(s.strings[0].parallel_runs, 1u);
  EXPECT_EQ(s.strings[0].wiring, "series");

  auto d = catalogue_design("pnl", "inv", 18);
  // Entries are strings and panels per string, by tracker. Tracker 1 has none and tracker 2 has
  // two strings of 9, which covers the 18 panels. The model returns them as one entry with two
  // parallel runs, not as two strings.
  d.layout = LayoutOverride{{{0, 0}, {2, 9}}};
  s = electrical_model(d, materials);
  ASSERT_EQ(s.strings.size(), 1u);
  EXPECT_EQ(s.strings[0].mppt, 2u);
  EXPECT_EQ(s.strings[0].wiring, "series-parallel");
  EXPECT_EQ(s.strings[0].panels_in_series, 9u);
  EXPECT_EQ(s.strings[0].parallel_runs, 2u);

  // A layout with no strings makes a design without groups: the panels are shown as one string.
  d.layout = LayoutOverride{};
  s = electrical_model(d, materials);
  ASSERT_EQ(s.strings.size(), 1u);
  EXPECT_EQ(s.strings[0].panels_in_series, 18u);
}

TEST(SolarElectricalModel, StoredSystemAndPlan) {
  ProjectDesign d = catalogue_design("pnl", "inv", 20);
  SolarSystem stored;
  // The stored system disagrees with the design on purpose: its inverter's material is not in the
  // catalogue and its string is not what 20 panels would give. Getting it back unchanged, even
  // with an empty catalogue, shows that nothing is looked up or recomputed.
  stored.inverters.push_back(SystemInverter{"a", "Old one", "gone", Json::object(), std::nullopt});
  stored.strings.push_back(SystemString{"s1", "a", 3, SystemPanelRef{}, "parallel", 4, 2, "roof"});
  d.system = stored;
  EXPECT_EQ(electrical_model(d, model_catalogue()), stored);
  EXPECT_EQ(electrical_model(d, {}), stored);

  // The stored system must go first, because it would be returned before the plan is considered.
  // The unknown panel id and the count of 3 then make sure that a result of 20 panels can only
  // come from the plan.
  d.system.reset();
  d.panel_material_id = "nothing";
  d.panel_count = 3;
  DesignPlan plan;
  plan.panel = PlanSnap{"mono-550", "550 W module", solar_json(R"({"wp":550,"voc":49.9,"vmp":41.8,"isc":13.95,
      "imp":13.16,"temp_coeff_voc":-0.27})")};  // a class needs no complete datasheet
  plan.inverter = PlanSnap{"3p-lv-10", "10 kW inverter", solar_json(kModelInverterSpec)};
  plan.panel_count = 20;
  d.plan = plan;
  const auto s = electrical_model(d, model_catalogue());
  ASSERT_EQ(s.inverters.size(), 1u);
  // Plan equipment has no catalogue material, so its id is composed from "class:", the kind and
  // the plan's key.
  EXPECT_EQ(s.inverters[0].material_id, "class:inverter:3p-lv-10");
  EXPECT_EQ(s.inverters[0].label, "10 kW inverter");
  ASSERT_EQ(s.strings.size(), 2u);
  EXPECT_EQ(s.strings[0].panel.material_id, "class:panel:mono-550");
  EXPECT_EQ(s.strings[0].panels_in_series + s.strings[1].panels_in_series, 20u);

  // Calls the builder directly with no design result. Five panels must still yield a string, as it
  // is indexed at once, and an inverter must come back even when there is no panel choice.
  EXPECT_EQ(system_from_design(EquipmentChoice{"", "p", Json()}, EquipmentChoice{"", "i", Json()}, std::nullopt, 5)
                .strings[0]
                .panel.material_id,
            std::nullopt);
  EXPECT_EQ(system_from_design(std::nullopt, EquipmentChoice{"", "i", Json()}, std::nullopt, 5).inverters[0].material_id,
            std::nullopt);
}

}  // namespace
}  // namespace pos::solar
