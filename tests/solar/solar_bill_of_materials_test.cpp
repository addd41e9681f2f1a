// The bill of materials of a designed system: its rows, their resolution to the catalogue with
// the protection boxes chosen by rating, the quote lines, purchase lines and summary, and the
// whole chain through the bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/design/bill_of_materials.hpp"
#include "solar/records/design_results.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::solar_json;

// Title and basis are derived from the id, so a test can tell from a row's text which line it came
// from. The unit is fixed to "m" even for fuses and connectors, and the row test expects it back
// unchanged.
BosLine bos(std::string id, ComponentKind kind, std::string requirement, std::uint64_t qty, BomNeeds needs = {}) {
  return {id, kind, "Title of " + id, std::move(requirement), std::move(needs), qty, "m", "basis of " + id};
}

BomBlock block(std::vector<BomPanel> panels, BomBlockInverter inverter, std::vector<BosLine> lines) {
  BomBlock b;
  b.panels = std::move(panels);
  b.inverter = std::move(inverter);
  b.bos = std::move(lines);
  return b;
}

// strings holds the number of panels in each string, so {10, 10, 9} is three strings with 29
// panels. The defaults make two calls with different strings the same panel in name, watts and
// material.
BomPanel panel(std::vector<std::uint64_t> strings, std::string name = "Mono 550", double wp = 550,
               std::optional<std::string> material = "mono-550") {
  return {std::move(name), wp, std::move(material), std::move(strings)};
}

// The suggested material stays "3p-lv-10" whatever the phase, so inverter("three") and
// inverter("single") differ in nothing but their phase.
BomBlockInverter inverter(std::string phase = "three", double kw = 10) { return {"Hybrid 10K", kw, phase, "3p-lv-10"}; }

// The lines of one block as the balance of system lists them: a combiner's members, the AC
// box's, and lines of their own.
std::vector<BosLine> block_lines() {
  // The "dc-" prefix alone does not put a line in the combiner: string-protection and dc-isolator
  // go in, while the two string cables stay rows of their own. ac-breaker and ac-spd make up the
  // AC box. The isolator and the breaker carry the needs that their boxes take over.
  return {
      bos("string-protection", ComponentKind::protection, "gPV fuse 15 A", 4),
      bos("dc-isolator", ComponentKind::protection, "DC isolator ≥ 509 V", 1,
          {{"strings", 2}, {"trackers", 2}, {"system_voc_v", 509}}),
      bos("dc-string-cable-pos", ComponentKind::cable, "4 mm² red", 60),
      bos("dc-string-cable-neg", ComponentKind::cable, "4 mm² black", 60),
      bos("ac-breaker", ComponentKind::protection, "MCB 4P 25 A", 1,
          {{"circuit", "AC"}, {"rating_a", 25}, {"poles", 4}, {"voltage_v", 400}}),
      bos("ac-spd", ComponentKind::protection, "SPD type 2", 1),
      bos("mc4-connectors", ComponentKind::cable, "MC4 pair", 4),
      bos("mounting-rail", ComponentKind::mounting, "Rail 4.2 m", 10),
  };
}

// Order and repeated ids are kept, so comparing the result checks the sequence of the rows as well
// as their presence.
std::vector<std::string> ids(const std::vector<BomRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// Gives the first row with the id, or null if there is none. The pointer leads into rows, which
// must therefore outlive it and stay unchanged while it is used.
const BomRow* row_of(const std::vector<BomRow>& rows, std::string_view id) {
  for (const auto& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

TEST(SolarBomRows, PanelsInvertersBatteryBoxesAndLines) {
  const auto rows = bom_rows_from_blocks(
      {block({panel({10, 10, 9}), panel({10})}, inverter(), block_lines()),
       block({panel({0}, "Spare"), panel({8}, "Bare", 0, std::nullopt)}, inverter(), block_lines())},
      BomBattery{"LFP 5.12", 5.12, 2, "lfp"});
  // Rows come in a fixed order: panels, inverters, battery, the two boxes, then the remaining
  // lines in the order of the block. Lines found in both blocks appear once.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"panel", "panel-3", "inverter", "battery", "dc-combiner",
                                                 "ac-protection", "dc-string-cable-pos", "dc-string-cable-neg",
                                                 "mc4-connectors", "mounting-rail"}));
  // One group of the same name, watts and material; the empty group takes "panel-2".
  const auto* p = row_of(rows, "panel");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->qty, 39u);
  // The strings of both matching panel entries are pooled and counted by length, shortest first:
  // 10, 10, 9 and 10 give one string of 9 and three of 10, together the 39 panels above.
  EXPECT_EQ(p->basis, "1 × 9 in series + 3 × 10 in series");
  EXPECT_EQ(p->spec, "Mono 550 · 550 W");
  EXPECT_EQ(p->suggested_material_id, "mono-550");
  EXPECT_EQ(row_of(rows, "panel-3")->spec, "Bare");  // no watts: the bare name
  EXPECT_EQ(*row_of(rows, "panel-3")->needs, (BomNeeds{{"wp", 0.0}}));
  // Two blocks of one inverter: one row of 2.
  const auto* inv = row_of(rows, "inverter");
  EXPECT_EQ(inv->qty, 2u);
  EXPECT_EQ(inv->spec, "Hybrid 10K · 10 kW (three)");
  EXPECT_EQ(inv->basis, "10 kW three phase inverter");
  EXPECT_EQ(row_of(rows, "battery")->basis, "2 × 5.12 kWh = 10.24 kWh");
  EXPECT_EQ(row_of(rows, "battery")->spec, "LFP 5.12 · 5.12 kWh");
  // The members of a box are its parts, in line order, never rows of their own; same id and
  // requirement add up over the blocks.
  const auto* dc = row_of(rows, "dc-combiner");
  ASSERT_TRUE(dc && dc->components);
  EXPECT_EQ(dc->components->size(), 2u);
  EXPECT_EQ(dc->components->front().id, "string-protection");
  // Each block brings 4 fuses, so the part holds 8. The item count in the basis below is the
  // number of different parts, 2, and not the sum of their quantities.
  EXPECT_EQ(dc->components->front().qty, 8u);
  EXPECT_EQ(dc->supersedes, "string-protection");
  // The figures come from the needs of the isolator. It occurs in both blocks, yet its 2 strings
  // and 2 trackers are not added up over them; quantities are.
  EXPECT_EQ(dc->spec, "2 in 2 out · ≥ 509 V DC, IP65");
  EXPECT_EQ(dc->basis, "Pre-wired DC Combiner Box (2 items)");
  EXPECT_EQ(dc->needs->at("system_voc_v"), 509);
  const auto* ac = row_of(rows, "ac-protection");
  // The AC box has no composed specification like the combiner's: the requirements of its parts
  // are joined with a semicolon, in line order.
  EXPECT_EQ(ac->spec, "MCB 4P 25 A; SPD type 2");
  EXPECT_EQ(ac->supersedes, "ac-breaker");
  EXPECT_EQ(ac->needs->at("rating_a"), 25);
  EXPECT_EQ(row_of(rows, "mc4-connectors")->qty, 8u);
  EXPECT_EQ(row_of(rows, "mc4-connectors")->unit, "m");
}

TEST(SolarBomRows, EdgesOfTheRows) {
  EXPECT_TRUE(bom_rows_from_blocks({}, std::nullopt).empty());
  // An inverter that differs only in its phase is a second row; a battery of 0 is none; lines of
  // one id with another requirement stay apart.
  auto lines_a = std::vector<BosLine>{bos("mc4-connectors", ComponentKind::cable, "MC4 pair", 4)};
  auto lines_b = std::vector<BosLine>{bos("mc4-connectors", ComponentKind::cable, "MC4 T-branch", 2)};
  const auto rows = bom_rows_from_blocks(
      {block({panel({10})}, inverter("three"), lines_a), block({panel({10})}, inverter("single"), lines_b)},
      BomBattery{"LFP", 5, 0, std::nullopt});
  // A second inverter row gets a numbered id, but separate lines keep the id they came with. An id
  // is therefore not unique among rows, and a lookup by id finds the first of them.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"panel", "inverter", "inverter-2", "mc4-connectors", "mc4-connectors"}));

  struct BoxCase {
    std::string what;
    std::vector<BosLine> lines;
    std::string spec;
    bool needs;
  };
  // The needs of the combiner come from its isolator. In the first case the strings fall back to 1
  // and the missing system_voc_v to 1000 V. Without an isolator the row has no needs, and its
  // specification is the joined requirements of its parts.
  const std::vector<BoxCase> boxes = {
      // 4.0 written as a float is no count: the defaults stand.
      {"a float count",
       {bos("dc-isolator", ComponentKind::protection, "DC isolator", 1, {{"strings", 4.0}, {"trackers", 2}})},
       "1 in 2 out · ≥ 1000 V DC, IP65", true},
      {"no isolator",
       {bos("dc-trunking", ComponentKind::other, "Trunking", 1), bos("dc-glands", ComponentKind::other, "Glands", 4)},
       "Trunking; Glands", false},
  };
  for (const auto& c : boxes) {
    const auto got = bom_rows_from_blocks({block({}, inverter(), c.lines)}, std::nullopt);
    const auto* dc = row_of(got, "dc-combiner");
    ASSERT_TRUE(dc) << c.what;
    EXPECT_EQ(dc->spec, c.spec) << c.what;
    EXPECT_EQ(dc->needs.has_value(), c.needs) << c.what;
  }
  // Strings of length 0 are not counted; when none is left, a fixed text takes the place of the
  // sum.
  EXPECT_EQ(string_basis({0, 0}), "From system layout");
}

// The defaults give a product but no price, so a material resolves without a blocker unless the
// test says otherwise. The id is copied and not moved, because the name falls back to it at the
// end.
SolarMaterial material(std::string id, ComponentKind kind, Json spec = Json::object(),
                       std::optional<std::string> product = "prod", double price = 0, std::string name = "") {
  SolarMaterial m;
  m.id = id;
  m.kind = kind;
  m.spec = std::move(spec);
  m.product_id = std::move(product);
  m.unit_price = price;
  m.name = name.empty() ? id : name;
  return m;
}

// The row carries no suggested material, so with no assignments given, its needs alone decide
// which box is found.
BomRow box_row(std::string id, BomNeeds needs) {
  BomRow r;
  r.id = std::move(id);
  r.kind = ComponentKind::protection;
  r.needs = std::move(needs);
  r.qty = 1;
  return r;
}

// An unknown row id and a row without material both give an empty result, so an expected "no
// match" means something only when the id is really among the rows.
std::optional<std::string> chosen(const std::vector<ResolvedRow>& resolved, std::string_view id) {
  for (const auto& r : resolved)
    if (r.row.id == id) return r.material ? std::optional(r.material->id) : std::nullopt;
  return std::nullopt;
}

TEST(SolarBomResolution, ProtectionBoxesChosenByNeeds) {
  const Json box_type = {{"circuit", "ac"}, {"device_type", "Distribution box"}, {"poles", 2}, {"voltage_v", 230}};
  // extra is merged last and can therefore replace members of the basic box, as the cases with 4
  // poles and with another device type do.
  auto ac = [&](std::string id, double rating, Json extra = Json::object()) {
    Json spec = box_type;
    spec["rating_a"] = rating;
    spec.update(extra);
    return material(id, ComponentKind::protection, spec);
  };
  const BomNeeds ac_needs{{"circuit", "AC"}, {"rating_a", 32}, {"poles", 2}, {"voltage_v", 230}};
  auto dc = [](std::string id, int in, int out) {
    return material(id, ComponentKind::protection, {{"strings_in", in}, {"outputs", out}, {"voltage_v", 1000}});
  };
  const BomNeeds dc_needs{{"strings", 6}, {"trackers", 2}, {"system_voc_v", 813}};
  struct Case {
    std::string what;
    BomNeeds needs;
    std::vector<SolarMaterial> catalogue;
    std::optional<std::string> chosen;
  };
  auto inactive = ac("off-40", 40);
  inactive.is_active = false;
  // For 32 A the 25 A box is too small, and of 40 and 63 the smaller is taken; a rating of exactly
  // 32 fits as well. For 6 strings at 813 V, 4/2 has too few inputs, while 8/2 and 6/4 both fit at
  // 1000 V: 6 inputs beat 8 before the outputs are compared. The circuit of a catalogue box may be
  // in either case, but the row has to say "AC".
  const std::vector<Case> cases = {
      {"the smallest rating that fits", ac_needs, {ac("ac-63", 63), ac("ac-25", 25), ac("ac-40", 40)}, "ac-40"},
      {"a bare breaker is never a box", ac_needs,
       {ac("mcb-32", 32, {{"device_type", "MCB"}}), ac("named", 50, {{"device_type", "MCB"}})}, std::nullopt},
      {"a name that says protection box will do", ac_needs,
       {material("pb", ComponentKind::protection, {{"circuit", "AC"}, {"poles", 2}, {"rating_a", 32}, {"voltage_v", 400}},
                 "prod", 0, "AC Protection Box 32A")},
       "pb"},
      {"other poles do not fit", ac_needs, {ac("ac-40-4p", 40, {{"poles", 4}})}, std::nullopt},
      {"inactive boxes are not offered", ac_needs, {inactive, ac("ac-63", 63)}, "ac-63"},
      {"a lower-case circuit on the row starts no choice",
       {{"circuit", "ac"}, {"rating_a", 32}, {"poles", 2}, {"voltage_v", 230}}, {ac("ac-40", 40)}, std::nullopt},
      {"fewest inputs, then outputs", dc_needs, {dc("4/2", 4, 2), dc("8/2", 8, 2), dc("6/4", 6, 4)}, "6/4"},
      {"no voltage passes any voltage", dc_needs,
       {material("novolt", ComponentKind::protection, {{"strings_in", 6}, {"outputs", 2}})}, "novolt"},
      {"no box fits", dc_needs, {dc("4/2", 4, 2)}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_bom_rows({box_row("box", c.needs)}, {}, c.catalogue);
    EXPECT_EQ(chosen(resolved, "box"), c.chosen) << c.what;
    // A box that is found leaves no blocker although its price is 0: a missing price does not
    // block a row at this stage.
    EXPECT_EQ(resolved.front().blocker, c.chosen ? std::nullopt : std::optional<std::string>("unmatched")) << c.what;
  }
}

TEST(SolarBomResolution, AssignmentsKeysAndBlockers) {
  // The panel suggests "gone", and the catalogue below lacks the inverter's suggested id too, so
  // both rows stay open and show what an assignment does by itself.
  const auto rows = bom_rows_from_blocks(
      {block({panel({10}, "Mono 550", 550, "gone")}, inverter(), block_lines())}, BomBattery{"LFP", 5, 1, std::nullopt});
  const std::vector<SolarMaterial> catalogue = {
      material("m-panel", ComponentKind::panel, {}, ""),  // an empty product id is a product id
      material("m-inverter", ComponentKind::inverter, {}, std::nullopt),
      material("m-board", ComponentKind::other), material("m-box", ComponentKind::other),
      material("m-cable", ComponentKind::cable), material("m-neg", ComponentKind::cable),
      material("m-fuse", ComponentKind::protection)};
  struct Case {
    std::string what;
    std::map<std::string, std::string> assignments;
    std::string row;
    std::optional<std::string> material;
  };
  // Assignment keys have several forms: the id of a row, a "major:" key with a kind and a
  // suggested id, class or name, and the shared keys ac-board and dc-string-cable, which stand for
  // the AC box and for both cable ends. The kind of the material is not compared with that of the
  // row: m-board is of kind other and still lands on a protection row.
  const std::vector<Case> cases = {
      {"the suggestion is not in the catalogue", {}, "panel", std::nullopt},
      {"major by the suggested id", {{"major:panel:gone", "m-panel"}}, "panel", "m-panel"},
      {"major by class with one row", {{"major:panel:class:mono", "m-panel"}}, "panel", "m-panel"},
      {"major by name before the bar", {{"major:inverter:Hybrid 10K|10", "m-inverter"}}, "inverter", "m-inverter"},
      {"major of another kind word", {{"major:cable:x", "m-panel"}}, "panel", std::nullopt},
      {"major without its second colon", {{"major:panel", "m-panel"}}, "panel", std::nullopt},
      {"the board key", {{"ac-board", "m-board"}}, "ac-protection", "m-board"},
      // The direct key replaces the expanded one whatever their order.
      {"a direct key beats the board key", {{"ac-board", "m-board"}, {"ac-protection", "m-box"}}, "ac-protection", "m-box"},
      {"the cable key, both ends", {{"dc-string-cable", "m-cable"}}, "dc-string-cable-neg", "m-cable"},
      {"the cable key and one end of its own",
       {{"dc-string-cable", "m-cable"}, {"dc-string-cable-neg", "m-neg"}}, "dc-string-cable-neg", "m-neg"},
      {"the cable key and one end of its own, the other end", {{"dc-string-cable", "m-cable"}, {"dc-string-cable-neg", "m-neg"}},
       "dc-string-cable-pos", "m-cable"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(resolve_bom_rows(rows, c.assignments, catalogue), c.row), c.material) << c.what;

  const auto resolved = resolve_bom_rows(rows, {{"major:panel:gone", "m-panel"}, {"inverter", "m-inverter"},
                                                {"string-protection", "m-fuse"}},
                                         catalogue);
  // The result is dereferenced without a check, so the id must exist in resolved. The explicit
  // return type avoids a copy of the row.
  const auto at = [&](std::string_view id) -> const ResolvedRow& {
    return *std::ranges::find_if(resolved, [&](const ResolvedRow& r) { return r.row.id == id; });
  };
  EXPECT_EQ(at("panel").product_id, "");
  EXPECT_FALSE(at("panel").blocker);
  // The two blockers differ in what is lacking: "no-product" has a material without a product id,
  // "unmatched" has no material at all.
  EXPECT_EQ(at("inverter").blocker, "no-product");
  EXPECT_FALSE(at("inverter").product_id);
  EXPECT_EQ(at("battery").blocker, "unmatched");
  // Parts take only their own assignment.
  const auto& parts = *at("dc-combiner").components;
  EXPECT_EQ(parts[0].material->id, "m-fuse");
  EXPECT_EQ(parts[1].blocker, "unmatched");
}

QuotePlanLine plan_line(std::string id, ComponentKind kind, std::uint64_t qty, double price) {
  QuotePlanLine l;
  l.id = std::move(id);
  l.kind = kind;
  l.qty = qty;
  l.price = price;
  return l;
}

// The same resolved rows go through pricing, the list of missing rows, the user's quantities and
// the summary. Lines and missing rows can overlap: mounting-rail has no material and is listed as
// missing, yet it keeps a line whose quantity is read further down.
TEST(SolarBomQuote, PricesOverridesAndQuantities) {
  // One priced row, one with a material at no price, one without material, a box whose parts are
  // partly in the catalogue.
  const auto rows = bom_rows_from_blocks({block({panel({10})}, inverter(), block_lines())}, std::nullopt);
  const std::vector<SolarMaterial> catalogue = {material("mono-550", ComponentKind::panel, {}, "p1", 100),
                                                material("3p-lv-10", ComponentKind::inverter, {}, std::nullopt, -5),
                                                material("m-fuse", ComponentKind::protection, {}, "p2", 12)};
  const auto resolved = resolve_bom_rows(rows, {{"string-protection", "m-fuse"}}, catalogue);
  struct Case {
    std::string what;
    std::map<std::string, double> custom;
    std::string line;
    double price;
    bool custom_flag;
  };
  // A custom price counts from 0 upwards; below that the catalogue price stands, and a negative
  // catalogue price becomes 0. The combiner's row is dc-combiner, but its price is set under
  // dc-combiner-box.
  const std::vector<Case> cases = {
      {"the catalogue price", {}, "panel", 100, false},
      {"a custom price of 0 counts", {{"panel", 0}}, "panel", 0, true},
      {"a custom price of -5 does not", {{"panel", -5}}, "panel", 100, false},
      {"no catalogue price below 0", {}, "inverter", 0, false},
      {"a custom price on a row without material", {{"mc4-connectors", 7}}, "mc4-connectors", 7, true},
      // The DC box has no material, so it is quoted as its parts; priced itself, as one line.
      {"a part at its catalogue price", {}, "string-protection", 12, false},
      {"the box key prices the box row", {{"dc-combiner-box", 50}}, "dc-combiner", 50, true},
      {"a part's own custom price, not marked", {{"string-protection", 9}}, "string-protection", 9, false},
  };
  for (const auto& c : cases) {
    // The plan is built anew for each case because custom prices also decide which lines exist:
    // the combiner is one line when it is priced itself, and otherwise the lines of its parts.
    const auto plan = quote_plan_lines(resolved, c.custom);
    const auto it = std::ranges::find_if(plan.lines, [&](const QuotePlanLine& l) { return l.id == c.line; });
    ASSERT_NE(it, plan.lines.end()) << c.what;
    EXPECT_DOUBLE_EQ(it->price, c.price) << c.what;
    EXPECT_EQ(it->custom, c.custom_flag) << c.what;
  }
  const auto plan = quote_plan_lines(resolved, {{"mc4-connectors", 7}});
  std::vector<std::string> missing;
  for (const auto& r : plan.missing) missing.push_back(r.row.id);
  // The unpriced inverter without product, the box with a part lacking, the AC box (no part in
  // the catalogue: no lines), the lines without material; not the custom-priced one.
  EXPECT_EQ(missing, (std::vector<std::string>{"inverter", "dc-combiner", "ac-protection", "dc-string-cable-pos",
                                               "dc-string-cable-neg", "mounting-rail"}));
  // The name of a line without material is the title of its row with the requirement in brackets,
  // and the description is the basis.
  const auto custom_line = std::ranges::find_if(plan.lines, [](const QuotePlanLine& l) { return l.id == "mc4-connectors"; });
  EXPECT_EQ(custom_line->name, "Title of mc4-connectors (MC4 pair)");
  EXPECT_EQ(custom_line->description, "basis of mc4-connectors");
  EXPECT_FALSE(std::ranges::any_of(plan.lines, [](const QuotePlanLine& l) { return l.id == "ac-protection"; }));

  // Quantities the user set: rounded half away, negative ignored, 0 kept.
  auto q = plan;
  auto purchases = purchase_lines(resolved);
  // Both lists are changed in place by the same quantities, so quote and purchase agree: panel
  // becomes 3 in each. A key that matches no line, such as "nothing", has no effect.
  apply_quantities(q, purchases, {{"panel", 2.5}, {"inverter", 2.4}, {"mounting-rail", -1}, {"mc4-connectors", 0},
                                  {"nothing", 4}});
  const auto qty = [&](std::string_view id) {
    return std::ranges::find_if(q.lines, [&](const QuotePlanLine& l) { return l.id == id; })->qty;
  };
  EXPECT_EQ(qty("panel"), 3u);
  EXPECT_EQ(qty("inverter"), 2u);
  EXPECT_EQ(qty("mounting-rail"), 10u);
  EXPECT_EQ(qty("mc4-connectors"), 0u);
  EXPECT_EQ(purchases.front().qty, 3u);

  // Overrides: 120 replaces 100; 0 and negatives keep it; groups follow the table.
  const auto summary = bom_summary({plan_line("c", ComponentKind::cable, 2, 100), plan_line("p", ComponentKind::panel, 3, 100),
                                    plan_line("z", ComponentKind::cable, 1, 0), plan_line("n", ComponentKind::cable, 1, 100)},
                                   {{"p", 120}, {"c", 0}, {"n", -3}});
  EXPECT_DOUBLE_EQ(summary.rows[1].price, 120);
  EXPECT_DOUBLE_EQ(summary.rows[1].line_total, 360);
  EXPECT_DOUBLE_EQ(summary.rows[0].price, 100);
  EXPECT_DOUBLE_EQ(summary.rows[3].price, 100);
  EXPECT_DOUBLE_EQ(summary.total, 660);
  ASSERT_EQ(summary.groups.size(), 2u);
  EXPECT_EQ(summary.groups[0].title, "Solar panels");
  EXPECT_EQ(summary.groups[1].title, "Cabling and earthing");
  EXPECT_DOUBLE_EQ(summary.groups[1].total, 300);
  // A line at price 0 is reported as unpriced but still belongs to its group, where it adds
  // nothing to the 300.
  ASSERT_EQ(summary.unpriced.size(), 1u);
  EXPECT_EQ(summary.unpriced[0].id, "z");
}

TEST(SolarBomQuote, ThroughTheBridge) {
  // A default result is written out and parsed again, so the block gets a design in the form the
  // writer produces, without spelling its members here.
  const Json design = solar_json(write_design_result_text(DesignResult{}));
  const Json line = {{"id", "mc4-connectors"}, {"kind", "cable"},   {"title", "MC4"}, {"requirement", "pair"},
                     {"needs", Json::object()}, {"quantity", 4},     {"unit", "pair"}, {"basis", "2 per string"}};
  // In these initialiser lists, a list made up of pairs that start with a text becomes an object
  // and others become arrays, hence the extra braces around the single block, panel and material.
  // The unknown member foo must not cause a refusal.
  const Json request = {
      {"blocks",
       {{{"panels", {{{"name", "Mono 550"}, {"wp", 550}, {"materialId", "mono-550"}, {"strings", {10, 10}}}}},
         {"inverter", {{"name", "Hybrid"}, {"kw", 10}, {"phase", "three"}, {"materialId", nullptr}}},
         {"design", design},
         {"bos", {line}}}}},
      {"materials", {{{"id", "mono-550"}, {"kind", "panel"}, {"name", "Mono 550 W"}, {"unit_price", 1500}, {"product_id", "p1"}}}},
      {"quantities", {{"panel", 21}}},
      {"foo", 1}};
  // Failing here ends the test and prints the text, which holds the refusal; the checks below need
  // a parsed answer.
  const auto out = solar_suite_call("solar_bom_quote", request);
  ASSERT_EQ(out.kind, SolarOutcomeKind::answer) << out.text;
  const Json got = solar_json(out.text);
  std::vector<std::string> members;
  for (const auto& [k, v] : got.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"purchaseLines", "quotePlan", "resolved", "rows", "summary"}));
  // This looks at the raw text, so it also pins the first member as written, with no space around
  // it.
  EXPECT_TRUE(out.text.starts_with("{\"purchaseLines\":"));
  EXPECT_EQ(got["rows"].size(), 3u);
  // The strings give 2 × 10 = 20 panels; the requested 21 replaces that in the quote, the purchase
  // lines and the total alike.
  EXPECT_EQ(got["quotePlan"]["lines"][0]["qty"], 21);
  EXPECT_EQ(got["purchaseLines"][0]["qty"], 21);
  EXPECT_EQ(got["summary"]["total"], 21 * 1500);
  // The inverter, with a null material id, and the connectors have no material, so both stay
  // unpriced; the panel has its price of 1500.
  EXPECT_EQ(got["summary"]["unpriced"].size(), 2u);
  EXPECT_EQ(got["resolved"][1]["blocker"], "unmatched");

  // A refusal puts the name of the called function before the reader's own message.
  EXPECT_EQ(solar_suite_call("solar_bom_quote", Json{{"materials", Json::array()}}).text,
            "Invalid solar_bom_quote request: missing field `blocks`");
}

}  // namespace
}  // namespace pos::solar
