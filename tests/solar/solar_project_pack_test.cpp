// The project pack request and what it carries: the inverter blocks of a system with their
// pictures and inverter facts, the panel's datasheet facts and the battery bank; each read from
// its JSON text, with the record it gives or its exact refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "solar/records/project_pack.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// A text and its refusal ("(read)" when it reads).
struct PackReadCase {
  std::string text;
  std::string refusal;
};

// One complete `bos` entry without its brackets, so that both the block test and the whole-request
// test can place it inside a list of their own.
constexpr const char* kPackBosLine =
    R"({"id": "dc-string-cable-pos", "kind": "cable", "title": "DC string cable", "requirement": "6 mm2",
        "needs": {"metres": 40}, "quantity": 40, "unit": "m", "basis": "Two runs"})";

// A yield result in its array form, sixteen values.
constexpr const char* kPackYield =
    "[9, 5.6, 2.55, true, 13000, 12000, 1000, 1444, 0.8, 2500, 30000, 300000, 3000000, "
    "[0.03, 0.02, 0.01, 0.01, 0.025, 0.01, 0.05], [], []]";

// The list mixes five ways to write a block: a filled object, an empty object, an empty array, an
// array read by position and an object with nulls. The refusals then cover the list, its blocks
// and the facts inside them.
TEST(ProjectBlockInputList, BlocksWithPicturesAndFacts) {
  // `notes` is no key of a block and is passed over without a refusal. The fault cases further
  // down concern known keys holding the wrong kind of value.
  const auto blocks = read_ok(read_project_block_input(solar_json(
      std::string(R"([{"label": "Inverter 1", "inverter": {"name": "SUN-10K", "kw": 10, "phase": "three"},
                       "design": {"ok": true, "stringCount": 2}, "notes": "skipped", "bos": [)") +
      kPackBosLine + R"(], "sldPng": "data:image/png;base64,iVBOR", "planPng": "", "inverterFacts": {}},
                     {}, [], ["Inverter 3"], {"sldPng": null, "inverterFacts": null}])")));
  // The indexes 0 to 4 below rely on this count, so a wrong one ends the test.
  ASSERT_EQ(blocks.size(), 5u);
  const ProjectBlockInput& first = blocks[0];
  EXPECT_EQ(first.label, "Inverter 1");
  EXPECT_EQ(first.inverter.name, "SUN-10K");
  EXPECT_EQ(first.inverter.kw, 10.0);
  EXPECT_TRUE(first.design.ok);
  EXPECT_EQ(first.design.string_count, 2u);
  ASSERT_EQ(first.bos.size(), 1u);
  EXPECT_EQ(first.bos[0].id, "dc-string-cable-pos");
  EXPECT_EQ(first.sld_png, "data:image/png;base64,iVBOR");  // kept as it came
  EXPECT_EQ(first.plan_png, "");                            // present, if empty
  // An empty object still gives facts, all at their defaults. Null in the last block gives none,
  // and so does leaving the key out.
  ASSERT_TRUE(first.inverter_facts);
  EXPECT_EQ(*first.inverter_facts, InverterFacts{});
  // {} and [] are every default; an array of one text is a label.
  EXPECT_EQ(blocks[1], ProjectBlockInput{});
  EXPECT_EQ(blocks[2], ProjectBlockInput{});
  // The design and inverter of a block are plain records that are always there, unlike the
  // pictures and facts, which can be absent.
  EXPECT_EQ(blocks[1].design, DesignResult{});
  EXPECT_EQ(blocks[3].label, "Inverter 3");
  // Each operand is true when its value is present, so one check demands that all three are
  // absent. An empty picture text would fail it.
  EXPECT_FALSE(blocks[3].sld_png || blocks[3].plan_png || blocks[3].inverter_facts);
  // Null for a picture or for the facts reads the same as leaving the key out, hence equality with
  // an untouched block.
  EXPECT_EQ(blocks[4], ProjectBlockInput{});
  EXPECT_TRUE(read_ok(read_project_block_input(solar_json("[]"))).empty());

  // The reader gives an optional, as null is a valid way to say there are no facts. Should it come
  // back empty here, value_or supplies blank facts and the name check fails without a bad
  // dereference.
  const InverterFacts facts = read_ok(read_inverter_facts(solar_json(
                                  R"({"name": "SUN-10K", "brand": "Deye", "kw": 10, "phase": "Three-phase",
                                      "maxPvW": 13000, "mpptCount": 2, "stringsPerMppt": 1, "mpptVMin": 150,
                                      "mpptVMax": 120.5, "maxDcV": null, "acMaxA": 16.7})")))
                                  .value_or(InverterFacts{});
  EXPECT_EQ(facts.name, "SUN-10K");
  EXPECT_EQ(facts.brand, "Deye");
  // `model` is not in the text, so it stays absent; it does not turn into an empty string.
  EXPECT_FALSE(facts.model);
  EXPECT_EQ(facts.phase, "Three-phase");
  EXPECT_EQ(facts.max_pv_w, 13000.0);
  EXPECT_EQ(facts.mppt_count, 2u);
  EXPECT_EQ(facts.strings_per_mppt, 1u);
  EXPECT_EQ(facts.mppt_v_min, 150.0);  // no range: a window upside down reads unchanged
  EXPECT_EQ(facts.mppt_v_max, 120.5);
  EXPECT_FALSE(facts.max_dc_v);
  EXPECT_EQ(facts.ac_max_a, 16.7);
  EXPECT_FALSE(read_ok(read_inverter_facts(solar_json("null"))));
  // By position the model is third, `kw` fourth and `mpptCount` seventh. The nulls hold the places
  // of optional members, so the later values keep their positions.
  const auto by_place =
      read_ok(read_inverter_facts(solar_json(R"(["X", null, "M", 5, "single", null, 3])"))).value_or(InverterFacts{});
  EXPECT_EQ(by_place.model, "M");
  EXPECT_EQ(by_place.kw, 5.0);
  EXPECT_EQ(by_place.mppt_count, 3u);

  // The texts must match exactly. A count must be written as an integer: 2.0 is an invalid type
  // although it is whole, and -1 is an invalid value. Null is refused for counts, names and nested
  // records, though the optional members take it. A block has seven places and the facts sixteen,
  // so lists of 8 and 17 are too long. The list starting with 0 fails on that first value, before
  // its length matters, and `kw` of 1e16 reads, leaving `phase` as the fault.
  const std::vector<PackReadCase> cases = {
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {R"("blocks")", "invalid type: string \"blocks\", expected a sequence"},
      {"[{}, null]", "invalid type: null, expected struct ProjectBlockInput"},
      {R"([{"label": null}])", "invalid type: null, expected a string"},
      {R"([{"label": 3}])", "invalid type: integer `3`, expected a string"},
      {R"([{"sldPng": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"design": null}])", "invalid type: null, expected struct DesignResult"},
      {R"([{"inverter": null}])", "invalid type: null, expected struct InverterSummaryInput"},
      {R"([{"bos": null}])", "invalid type: null, expected a sequence"},
      {R"([{"inverterFacts": "X"}])", "invalid type: string \"X\", expected struct InverterFacts"},
      {R"([["", {}, {}, [], null, null, null, 8]])", "invalid length 8, expected fewer elements in array"},
      {R"([{"inverterFacts": {"mpptCount": 2.0}}])", "invalid type: floating point `2.0`, expected usize"},
      {R"([{"inverterFacts": {"mpptCount": -1}}])", "invalid value: integer `-1`, expected usize"},
      {R"([{"inverterFacts": {"stringsPerMppt": null}}])", "invalid type: null, expected usize"},
      {R"([{"inverterFacts": {"kw": "5"}}])", "invalid type: string \"5\", expected f64"},
      {R"([{"inverterFacts": {"maxPvW": "13 kW"}}])", "invalid type: string \"13 kW\", expected f64"},
      {R"([{"inverterFacts": {"name": null}}])", "invalid type: null, expected a string"},
      {R"([{"inverterFacts": {"kw": 1e16, "phase": 3}}])", "invalid type: integer `3`, expected a string"},
      {R"([{"inverterFacts": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]}])",
       "invalid type: integer `0`, expected a string"},
      {R"([{"inverterFacts": ["", null, null, 0, "", null, 0, 0, 0, 0, null, null, null, null, null, null, 0]}])",
       "invalid length 17, expected fewer elements in array"},
  };
  // The nested faults are read through the block list, which shows that the innermost message
  // comes out unchanged, with no path or index added.
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_project_block_input(solar_json(c.text))), c.refusal) << c.text;
}

TEST(PanelFactsAndBattery, DefaultsAbsentValuesAndCounts) {
  // The result stays an optional, so that the checks below can tell facts at their defaults from
  // no facts.
  const auto panel = [](const char* text) { return read_ok(read_panel_facts(solar_json(text)), text); };
  const auto empty = panel("{}");
  ASSERT_TRUE(empty);  // {} is facts all the same: the pack then has a datasheet page
  EXPECT_EQ(*empty, PanelFacts{});
  // Null is the one text here that reads without fault and yields no facts, the opposite of the
  // empty object above.
  EXPECT_FALSE(panel("null"));
  // Keys match in camelCase alone. The two snake_case keys are unknown and skipped, so their
  // members stay absent, while `wp` is spelled alike in both styles and is read.
  const auto snake = panel(R"({"temp_coeff_voc": -0.29, "max_system_v": 1500, "efficiency": null, "wp": 550})");
  ASSERT_TRUE(snake);
  EXPECT_FALSE(snake->temp_coeff_voc || snake->max_system_v || snake->efficiency);
  EXPECT_EQ(snake->wp, 550.0);
  // Four values fill the first four places. The rest take their defaults, which for `vmp` is 0 and
  // for the temperature coefficient is absence, so a missing coefficient is not mistaken for a
  // real zero.
  const auto four = panel(R"(["JA 550", null, "JAM72S30", 450])");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->name, "JA 550");
  EXPECT_FALSE(four->brand);
  EXPECT_EQ(four->model, "JAM72S30");
  EXPECT_EQ(four->wp, 450.0);
  EXPECT_EQ(four->vmp, 0.0);
  EXPECT_FALSE(four->temp_coeff_voc);
  const auto full = panel(R"({"name": "P", "brand": "", "tempCoeffVoc": -0.29, "lengthMm": 2278, "efficiency": 21.3})");
  ASSERT_TRUE(full);
  // An empty brand is present and empty; it is not turned into an absent one.
  EXPECT_EQ(full->brand, "");
  EXPECT_EQ(full->temp_coeff_voc, -0.29);
  EXPECT_EQ(full->length_mm, 2278.0);
  EXPECT_EQ(full->efficiency, 21.3);

  const auto battery = [](const char* text) { return read_ok(read_battery_summary_input(solar_json(text)), text); };
  EXPECT_FALSE(battery("null"));
  // An optional compared with a record is unequal when it is empty, so this also proves that `{}`
  // gives a battery, with default values, where null gives none.
  EXPECT_EQ(battery("{}"), BatterySummaryInput{});
  // The places are name, kWh and count, in that order.
  EXPECT_EQ(battery(R"(["LFP 5.12", 5.12, 2])"), (BatterySummaryInput{"LFP 5.12", 5.12, 2}));

  // `wp` refuses null because it is a plain number, and text is never turned into a number here,
  // even when it looks like one. The long list holds values of a fitting kind in its places, so
  // its length of 18 is the fault: the facts have 17 places.
  const std::vector<PackReadCase> panel_cases = {
      {R"({"wp": null})", "invalid type: null, expected f64"},
      {R"({"tempCoeffVoc": "-0.29"})", "invalid type: string \"-0.29\", expected f64"},
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"model": 72})", "invalid type: integer `72`, expected a string"},
      {R"(["", null, null, 0, 0, 0, 0, 0, null, null, null, null, null, null, null, null, null, null])",
       "invalid length 18, expected fewer elements in array"},
      {"450", "invalid type: integer `450`, expected struct PanelFacts"},
  };
  for (const auto& c : panel_cases) EXPECT_EQ(refusal_of(read_panel_facts(solar_json(c.text))), c.refusal) << c.text;
  // What counts is how the number is written. 2e0 is a floating point value to the parser and is
  // refused with the same words as 2.0, shown in the same form. The list of four exceeds the three
  // places of a battery.
  const std::vector<PackReadCase> battery_cases = {
      {R"({"count": 2.0})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"count": 2e0})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"count": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"count": "2"})", "invalid type: string \"2\", expected usize"},
      {R"({"kwh": "5"})", "invalid type: string \"5\", expected f64"},
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"(["B", 5, 2, 1])", "invalid length 4, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct BatterySummaryInput"},
  };
  for (const auto& c : battery_cases)
    EXPECT_EQ(refusal_of(read_battery_summary_input(solar_json(c.text))), c.refusal) << c.text;
}

// The name passed here goes into the refusal: a fault in the request reads "Invalid
// solar_project_pdf request: " and then the reader's own message.
std::expected<ProjectPdfRequest, JsonError> read_pack_text(const std::string& text) {
  return read_project_pdf_request(solar_json(text), "solar_project_pdf");
}

TEST(ProjectPackRequest, DefaultsNullsAndWholeRequest) {
  // The empty object and the empty array must give the same record, as no member of the request is
  // required.
  for (const char* text : {"{}", "[]"}) {
    const ProjectPdfRequest r = read_ok(read_pack_text(text), text);
    EXPECT_EQ(r, ProjectPdfRequest{}) << text;
    EXPECT_EQ(r.kwp, 0.0);
    EXPECT_EQ(r.panel_count, 0u);
    EXPECT_TRUE(r.blocks.empty() && r.bos.empty() && r.site_drawings.empty() && r.datasheet_pdfs.empty());
    EXPECT_EQ(r.currency, "");
    EXPECT_FALSE(r.zero_export);
    // These four are optional, and one failing operand is enough to break the check. The lists and
    // plain records above are there in any case, merely empty.
    EXPECT_FALSE(r.battery || r.panel_facts || r.resolved || r.min_ambient_c) << text;
    EXPECT_EQ(r.meta, ProjectSheetMeta{});
    EXPECT_EQ(r.design, DesignResult{});
    // The yield report of a request without figures still carries the usual loss fractions.
    EXPECT_EQ(r.yield_result.annual_kwh, 0.0);
    // The last fraction is shading, 0 unless the request gives one; kPackYield sets it to 0.05,
    // which the whole request below reads back.
    EXPECT_EQ(r.yield_result.losses, (LossBreakdown{0.03, 0.02, 0.01, 0.01, 0.025, 0.01, 0}));
  }
  // Null equals absence for these four members. Other members refuse it, as the cases at the end
  // of this test show.
  const ProjectPdfRequest nulls =
      read_ok(read_pack_text(R"({"battery": null, "panelFacts": null, "resolved": null, "minAmbientC": null})"));
  EXPECT_EQ(nulls, ProjectPdfRequest{});
  const ProjectPdfRequest no_rows = read_ok(read_pack_text(R"({"resolved": []})"));
  ASSERT_TRUE(no_rows.resolved);  // an empty list, which is not none
  EXPECT_TRUE(no_rows.resolved->empty());

  // The first two places are meta and kwp. The array stops there, and the places that follow keep
  // their defaults.
  const ProjectPdfRequest pair = read_ok(read_pack_text(R"([{"projectName": "Villa"}, 6.5])"));
  EXPECT_EQ(pair.meta.project_name, "Villa");
  EXPECT_EQ(pair.kwp, 6.5);
  EXPECT_EQ(pair.panel_count, 0u);

  // Forms may be mixed in one request: the outer record is an object, while its yield result is
  // given in array form. The text is glued from pieces so that the shared `bos` line and yield
  // values are used as they stand.
  const ProjectPdfRequest whole = read_ok(read_pack_text(
      std::string(R"({"meta": {"businessName": "Sun Co", "verificationCode": "12345-67890"}, "kwp": 9, "panelCount": 24,
          "panel": {"name": "JA 550", "wp": 550}, "battery": {"name": "LFP", "kwh": 5.12, "count": 2},
          "inverter": {"name": "SUN-10K", "kw": 10}, "design": {"ok": true, "panelsUsed": 24}, "bos": [)") +
      kPackBosLine + R"(], "blocks": [{"label": "Inverter 1", "planPng": "AAAA"}],
          "yieldResult": )" + kPackYield + R"(,
          "siteDrawings": [{"title": "Roof", "full": true}], "panelFacts": {"name": "JA 550", "wp": 550},
          "resolved": [{"row": {"id": "r", "kind": "panel", "item": "Solar panel", "spec": "550 W", "qty": 24,
                                "unit": "pcs", "basis": "b"}, "blocker": "unmatched"}],
          "currency": "USD", "zeroExport": true, "minAmbientC": 18, "datasheetPdfs": ["JVBERi0x", "data:application/pdf;base64,JVBE"],
          "datasheetUrls": ["https://example.invalid/ds.pdf"], "unknown": {"x": 1}})"));
  EXPECT_EQ(whole.meta.business_name, "Sun Co");
  EXPECT_EQ(whole.kwp, 9.0);
  EXPECT_EQ(whole.panel_count, 24u);
  EXPECT_EQ(whole.panel.wp, 550.0);
  // Checked before the arrow below, as reading through an empty optional is undefined.
  ASSERT_TRUE(whole.battery);
  EXPECT_EQ(whole.battery->count, 2u);
  EXPECT_EQ(whole.inverter.kw, 10.0);
  EXPECT_EQ(whole.design.panels_used, 24u);
  ASSERT_EQ(whole.bos.size(), 1u);
  ASSERT_EQ(whole.blocks.size(), 1u);
  EXPECT_EQ(whole.blocks[0].plan_png, "AAAA");
  // The yield values go by position: the fourth is `true` and the fifth is 13000, while the
  // shading of 0.05 closes the inner list of seven losses.
  EXPECT_TRUE(whole.yield_result.on_site_only);
  EXPECT_EQ(whole.yield_result.annual_kwh, 13000.0);
  EXPECT_EQ(whole.yield_result.losses.shading, 0.05);
  ASSERT_EQ(whole.site_drawings.size(), 1u);
  EXPECT_TRUE(whole.site_drawings[0].full);
  ASSERT_TRUE(whole.panel_facts);
  EXPECT_EQ(whole.panel_facts->name, "JA 550");
  ASSERT_TRUE(whole.resolved);
  ASSERT_EQ(whole.resolved->size(), 1u);
  EXPECT_EQ((*whole.resolved)[0].blocker, "unmatched");
  EXPECT_EQ(whole.currency, "USD");
  EXPECT_TRUE(whole.zero_export);
  EXPECT_EQ(whole.min_ambient_c, 18.0);
  // Reading does not decode: both texts are held as given, one of them with its data: prefix.
  EXPECT_EQ(whole.datasheet_pdfs, (std::vector<std::string>{"JVBERi0x", "data:application/pdf;base64,JVBE"}));
  // `datasheetUrls` and other unknown keys change nothing.
  auto without_extras = solar_json(R"({"datasheetUrls": ["a.pdf"], "sheets": 1})");
  EXPECT_EQ(read_ok(read_project_pdf_request(without_extras, "solar_project_pdf")), ProjectPdfRequest{});

  // The same words open every refusal of the request itself, so the cases add just the part that
  // differs.
  const std::string w = "Invalid solar_project_pdf request: ";
  // Null is refused for members that have a default but are not optional, such as `kwp`,
  // `currency` and the lists. A fault deep inside, such as a block's count of -1, is reported
  // without saying where it lies. With 1e16 in two places, `kwp` accepts it and `currency` refuses
  // it, showing the number written out in full. The request has 17 places, and the last case puts
  // an extra 1 after them.
  const std::vector<PackReadCase> cases = {
      {"null", w + "invalid type: null, expected struct ProjectPdfRequest"},
      {R"("pack")", w + "invalid type: string \"pack\", expected struct ProjectPdfRequest"},
      {"7", w + "invalid type: integer `7`, expected struct ProjectPdfRequest"},
      {R"({"zeroExport": null})", w + "invalid type: null, expected a boolean"},
      {R"({"currency": null})", w + "invalid type: null, expected a string"},
      {R"({"bos": null})", w + "invalid type: null, expected a sequence"},
      {R"({"blocks": null})", w + "invalid type: null, expected a sequence"},
      {R"({"siteDrawings": null})", w + "invalid type: null, expected a sequence"},
      {R"({"datasheetPdfs": null})", w + "invalid type: null, expected a sequence"},
      {R"({"meta": null})", w + "invalid type: null, expected struct ProjectSheetMeta"},
      {R"({"panel": null})", w + "invalid type: null, expected struct PanelSummaryInput"},
      {R"({"design": null})", w + "invalid type: null, expected struct DesignResult"},
      {R"({"yieldResult": null})", w + "invalid type: null, expected struct YieldResult"},
      {R"({"kwp": null})", w + "invalid type: null, expected f64"},
      {R"({"kwp": "9"})", w + "invalid type: string \"9\", expected f64"},
      {R"({"panelCount": 24.0})", w + "invalid type: floating point `24.0`, expected usize"},
      {R"({"panelCount": 2.4e1})", w + "invalid type: floating point `24.0`, expected usize"},
      {R"({"panelCount": "24"})", w + "invalid type: string \"24\", expected usize"},
      {R"({"panelCount": -1})", w + "invalid value: integer `-1`, expected usize"},
      {R"({"datasheetPdfs": ["JVBE", 5]})", w + "invalid type: integer `5`, expected a string"},
      {R"({"datasheetPdfs": "JVBE"})", w + "invalid type: string \"JVBE\", expected a sequence"},
      {R"({"battery": {"count": 2.0}})", w + "invalid type: floating point `2.0`, expected usize"},
      {R"({"panelFacts": {"wp": null}})", w + "invalid type: null, expected f64"},
      {R"({"blocks": [{"inverterFacts": {"mpptCount": -1}}]})", w + "invalid value: integer `-1`, expected usize"},
      {R"({"resolved": [{}]})", w + "missing field `row`"},
      {R"({"minAmbientC": "18"})", w + "invalid type: string \"18\", expected f64"},
      {R"({"kwp": 1e16, "currency": 1e16})", w + "invalid type: floating point `10000000000000000.0`, expected a string"},
      {std::string("[{}, 0, 0, {}, null, {}, {}, [], [], ") + kPackYield + R"(, [], null, null, "", false, null, [], 1])",
       w + "invalid length 18, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_pack_text(c.text)), c.refusal) << c.text;
}

}  // namespace
}  // namespace pos::solar

namespace pos::solar {
namespace {

// The payload given up has its large texts moved into the record: the record must be the one the
// copying read gives, each text back at its own block and place.
TEST(ProjectPackRequest, GivenUpPayloadReadsAsTheCopiedOne) {
  // The first text mixes blocks as objects and as arrays, where `sldPng` is the fifth place and
  // `planPng` the sixth. The second is an array from the top down, which puts the blocks at the
  // ninth place and the datasheets at the last. The third has nothing to move.
  const std::vector<std::string> texts = {
      R"({"blocks": [{"label": "A", "sldPng": "SLD-A", "planPng": "PLAN-A"}, {"planPng": ""},
                     ["C", {}, {}, [], null, "PLAN-C"], ["D", {}, {}, [], "SLD-D"]],
          "datasheetPdfs": ["PDF-1", "", "data:application/pdf;base64,PDF-3"]})",
      R"([{}, 1, 2, {}, null, {}, {}, [], [{"sldPng": "S1"}, {"sldPng": null, "planPng": "P2"}], )" +
          std::string(kPackYield) + R"(, [], null, null, "", false, null, ["D1", "D2"]])",
      R"({"blocks": [], "datasheetPdfs": []})",
  };
  for (const auto& text : texts) {
    // Being const, the payload can only be copied from, so this first read gives the yardstick and
    // leaves the payload whole for the second.
    const Json payload = solar_json(text);
    const ProjectPdfRequest copied = read_ok(read_project_pdf_request(payload, "solar_project_pdf"), text);
    // The second read gets a copy of its own to empty. It is not looked at after std::move, since
    // its texts may be gone.
    Json given_up = payload;
    const ProjectPdfRequest moved = read_ok(read_project_pdf_request(std::move(given_up), "solar_project_pdf"), text);
    EXPECT_EQ(moved, copied) << text;
  }
  // Here a temporary is given up. The values are spelled out because two reads that put a text in
  // the same wrong place would still agree with each other.
  const ProjectPdfRequest first = read_ok(read_project_pdf_request(solar_json(texts[0]), "solar_project_pdf"));
  ASSERT_EQ(first.blocks.size(), 4u);
  EXPECT_EQ(first.blocks[0].sld_png, "SLD-A");
  EXPECT_EQ(first.blocks[0].plan_png, "PLAN-A");
  // This block names a plan alone. A text moved to the wrong neighbour, or an absent picture
  // turned into an empty one, would show here.
  EXPECT_FALSE(first.blocks[1].sld_png);
  EXPECT_EQ(first.blocks[1].plan_png, "");
  EXPECT_FALSE(first.blocks[2].sld_png);
  EXPECT_EQ(first.blocks[2].plan_png, "PLAN-C");
  // The fourth block's array ends at its fifth place, so it has a single-line picture and no plan.
  EXPECT_EQ(first.blocks[3].sld_png, "SLD-D");
  EXPECT_EQ(first.datasheet_pdfs, (std::vector<std::string>{"PDF-1", "", "data:application/pdf;base64,PDF-3"}));

  // A key the text repeats keeps its last value, the moved texts included.
  auto doc = parse_json_doc(R"({"currency": "USD", "blocks": [{"sldPng": "OLD"}], "currency": "MVR",
                                "blocks": [{"sldPng": "NEW", "sldPng": "NEWER"}]})");
  ASSERT_TRUE(doc);
  // The context points into `doc`, which must outlive the read. Moving out `doc->value` on the
  // next line leaves the record of repeated keys in place.
  const ReadContext repeats{&doc->repeated};
  const ProjectPdfRequest last = read_ok(read_project_pdf_request(std::move(doc->value), "solar_project_pdf", repeats));
  EXPECT_EQ(last.currency, "MVR");
  ASSERT_EQ(last.blocks.size(), 1u);
  // Three texts compete: the first `blocks` list with OLD loses as a whole, and within the second
  // list NEWER comes after NEW.
  EXPECT_EQ(last.blocks[0].sld_png, "NEWER");

  // Failures read the same whichever way the payload comes.
  for (const char* bad : {R"({"blocks": [{"sldPng": "S"}, null]})", R"({"datasheetPdfs": ["PDF", 5]})",
                          R"({"blocks": [{"sldPng": "S", "label": null}]})"}) {
    const Json payload = solar_json(bad);
    // Json(payload) makes a temporary copy to give up, so the payload is still intact for the
    // copying read beside it. In these texts a valid picture or datasheet comes along with the bad
    // value.
    EXPECT_EQ(refusal_of(read_project_pdf_request(Json(payload), "solar_project_pdf")),
              refusal_of(read_project_pdf_request(payload, "solar_project_pdf")))
        << bad;
    // Two reads that both succeed would also compare equal, so the refusal itself is demanded
    // separately.
    EXPECT_NE(refusal_of(read_project_pdf_request(payload, "solar_project_pdf")), "(read)") << bad;
  }
}

}  // namespace
}  // namespace pos::solar
