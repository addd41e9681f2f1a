// The quick figures of a design (panels, kWp and whether it is estimated, inverter kW) and their
// display labels, from catalogue ids, a plan or a drawn system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solar/design/design_figures.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::solar_json;

ProjectDesign figures_design(std::string_view text) { return read_ok(read_project_design(solar_json(text)), text); }

std::vector<SolarMaterial> figures_catalogue(std::string_view text) { return read_ok(read_solar_materials(solar_json(text))); }

std::vector<std::pair<std::string, std::string>> label_pairs(const std::vector<DesignFigure>& labels) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : labels) out.emplace_back(l.value, l.label);
  return out;
}

using Labels = std::vector<std::pair<std::string, std::string>>;

TEST(SolarDesignFigures, FromIdsAndPlans) {
  const auto catalogue = figures_catalogue(R"([
      {"id":"p550","kind":"panel","name":"550","spec":{"wp":550}},
      {"id":"p-bare","kind":"panel","name":"no wattage","spec":{"voc":49}},
      {"id":"p590","kind":"panel","name":"590","spec":{"wp":"590"}},
      {"id":"p450","kind":"panel","name":"450","spec":{"wp":450}},
      {"id":"p-zero","kind":"panel","name":"zero","spec":{"wp":0}},
      {"id":"not-a-panel","kind":"battery","name":"b","spec":{"wp":100}},
      {"id":"inv","kind":"inverter","name":"i","spec":{"kw":"5.5"}}])");
  struct Case {
    const char* design;
    std::uint64_t panels;
    std::optional<double> kwp;
    bool estimated;
    std::optional<double> inverter_kw;
    Labels labels;
  };
  const Case cases[] = {
      {R"({"panelCount":12,"panelMaterialId":"p550"})", 12, 6.6, false, std::nullopt,
       {{"6.60", "kWp"}, {"12", "panels"}}},
      // No wattage of its own: the smallest catalogue panel's (not the battery's).
      {R"({"panelCount":12,"panelMaterialId":"p-bare"})", 12, 5.4, true, std::nullopt,
       {{"~5.40", "kWp"}, {"12", "panels"}}},
      {R"({"panelCount":12,"panelMaterialId":"p-zero","plan":{"panel":{"key":"k","label":"l","spec":{"wp":600}},
          "inverter":{"key":"k","label":"l"},"panelCount":3}})",
       12, 5.4, true, std::nullopt, {{"~5.40", "kWp"}, {"12", "panels"}}},
      {R"({"panelCount":1,"panelMaterialId":"p550","inverterMaterialId":"inv"})", 1, 0.55, false, 5.5,
       {{"0.55", "kWp"}, {"1", "panel"}, {"5.5", "kW inverter"}}},
      // The plan fills what the ids do not give.
      {R"({"panelMaterialId":"gone","plan":{"panel":{"key":"k","label":"l","spec":{"wp":600}},
          "inverter":{"key":"k","label":"l","spec":{"kw":10}},"panelCount":3}})",
       3, 1.8, false, 10, {{"1.80", "kWp"}, {"3", "panels"}, {"10", "kW inverter"}}},
      {R"({"panelCount":5,"plan":{"panel":{"key":"k","label":"l","spec":{"wp":600}},
          "inverter":{"key":"k","label":"l"},"panelCount":3}})",
       5, 3, false, std::nullopt, {{"3.00", "kWp"}, {"5", "panels"}}},
      {R"({"inverterMaterialId":"inv"})", 0, std::nullopt, false, 5.5, {{"5.5", "kW inverter"}}},
      // A drawn system without strings is not a drawn array.
      {R"({"panelCount":2,"panelMaterialId":"p450","system":{"inverters":[{"id":"i","label":"i","spec":{"kw":8}}]}})", 2,
       0.9, false, std::nullopt, {{"0.90", "kWp"}, {"2", "panels"}}},
  };
  for (const auto& c : cases) {
    const auto d = figures_design(c.design);
    const auto f = design_figures(d, catalogue);
    EXPECT_EQ(f.panel_count, c.panels) << c.design;
    ASSERT_EQ(f.kwp.has_value(), c.kwp.has_value()) << c.design;
    if (c.kwp) {
      EXPECT_NEAR(*f.kwp, *c.kwp, 1e-12) << c.design;
    }
    EXPECT_EQ(f.estimated, c.estimated) << c.design;
    EXPECT_EQ(f.inverter_kw, c.inverter_kw) << c.design;
    EXPECT_EQ(label_pairs(figure_labels(d, catalogue)), c.labels) << c.design;
  }

  // Without a single catalogue panel there is nothing to assume: no kWp, not estimated.
  const auto f = design_figures(figures_design(R"({"panelCount":12,"panelMaterialId":"p-bare"})"),
                                figures_catalogue(R"([{"id":"p-bare","kind":"panel","name":"x","spec":{}}])"));
  EXPECT_EQ(f.kwp, std::nullopt);
  EXPECT_FALSE(f.estimated);
  EXPECT_EQ(f.panel_count, 12u);

  EXPECT_EQ(design_figures(std::nullopt, catalogue), ArrayEstimate{});
  EXPECT_TRUE(figure_labels(std::nullopt, catalogue).empty());
  EXPECT_TRUE(figure_labels(figures_design("{}"), catalogue).empty());
}

TEST(SolarDesignFigures, DrawnSystem) {
  const auto catalogue = figures_catalogue(R"([{"id":"p590","kind":"panel","name":"590","spec":{"wp":590}},
      {"id":"p450","kind":"panel","name":"450","spec":{"wp":450}}])");
  // Strings of 10 × 2 runs at 550 W and 5 without a wattage (450 assumed); inverters of 5 and 3 kW.
  const auto drawn = figures_design(R"({"panelCount":99,"panelMaterialId":"p590","system":{
      "inverters":[{"id":"a","label":"a","spec":{"kw":5}},{"id":"b","label":"b","spec":{"kw":"3"}},{"id":"c","label":"c"}],
      "strings":[{"id":"s1","mppt":1,"panel":{"label":"x","spec":{"wp":550}},"panelsInSeries":10,"parallelRuns":2},
                 {"id":"s2","mppt":2,"panel":{"label":"y","spec":{"wp":0}},"panelsInSeries":5}]}})");
  auto f = design_figures(drawn, catalogue);
  EXPECT_EQ(f.panel_count, 25u);
  ASSERT_TRUE(f.kwp.has_value());
  EXPECT_NEAR(*f.kwp, (20 * 550 + 5 * 450) / 1000.0, 1e-12);
  EXPECT_TRUE(f.estimated);
  EXPECT_EQ(f.inverter_kw, 8);
  EXPECT_EQ(label_pairs(figure_labels(drawn, catalogue)),
            (Labels{{"~13.25", "kWp"}, {"25", "panels"}, {"8", "kW inverter"}}));

  // Nothing to assume for the unrated string: the rated ones alone make the kWp, still estimated.
  f = design_figures(drawn, {});
  EXPECT_EQ(f.panel_count, 25u);
  EXPECT_EQ(f.kwp, 11);
  EXPECT_TRUE(f.estimated);
  // No wattage anywhere: the panel count alone.
  const auto unrated = figures_design(R"({"system":{"inverters":[],"strings":[
      {"id":"s","mppt":1,"panel":{"label":"x"},"panelsInSeries":6}]}})");
  f = design_figures(unrated, {});
  EXPECT_EQ(f.panel_count, 6u);
  EXPECT_EQ(f.kwp, std::nullopt);
  EXPECT_FALSE(f.estimated);
  EXPECT_EQ(f.inverter_kw, std::nullopt);
  EXPECT_EQ(label_pairs(figure_labels(unrated, {})), (Labels{{"6", "panels"}}));
}

}  // namespace
}  // namespace pos::solar
