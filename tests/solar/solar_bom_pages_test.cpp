// The bill of materials: the table's lines built from the request, then laid out on framed
// sheets that continue as the table grows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "solar/pdf/bom_pages.hpp"
#include "solar/pdf/sheet_frame.hpp"
#include "tests/solar/solar_sheet_canvas.hpp"

namespace pos::solar {
namespace {

using test::SheetBox;
using test::SolarSheetTest;

// The number of groups is what the inverter's row shows as trackers in use, so empty groups are
// enough here.
ProjectBlockInput bom_block(std::uint64_t panels, std::uint64_t strings, std::size_t trackers, std::string label = "") {
  ProjectBlockInput block;
  block.label = std::move(label);
  block.inverter = {.name = "Sungrow 5kW", .model = std::nullopt, .kw = 5, .phase = "single"};
  block.design.panels_used = panels;
  block.design.string_count = strings;
  block.design.groups.resize(trackers);
  return block;
}

BosLine bom_line(std::string id, std::string requirement, std::uint64_t quantity, std::string title = "Cable") {
  BosLine line;
  line.id = std::move(id);
  line.title = std::move(title);
  line.requirement = std::move(requirement);
  line.quantity = quantity;
  line.unit = "m";
  line.basis = "run";
  return line;
}

// With a material the row gets a product id as well; without one both stay unset, which is how a
// row without a chosen product looks.
ResolvedRow bom_resolved(std::string id, ComponentKind kind, std::string item, std::optional<std::string> material,
                         std::uint64_t qty = 1) {
  ResolvedRow row;
  row.row.id = std::move(id);
  row.row.kind = kind;
  row.row.item = std::move(item);
  row.row.qty = qty;
  row.row.unit = "pcs";
  if (material) {
    row.product_id = "product-" + *material;
    row.material = SolarMaterial{};
    row.material->name = *material;
  }
  return row;
}

// Only the panel is set. Blocks, battery and resolved list start empty, so a table built from this
// alone has one row, and each test adds just what it checks.
BomPdfRequest bom_request() {
  BomPdfRequest request;
  request.panel = {.name = "Jinko 450", .wp = 450};
  return request;
}

TEST(SolarBomRows, PanelRowCountsTheBlocksElseTheRequest) {
  struct Case {
    const char* what;
    std::vector<ProjectBlockInput> blocks;
    const char* qty;
    // Blocks decide both columns when there are any: 10 + 12 panels in 1 + 2 strings give 22 and
    // "3 strings across 2 inverters". If the blocks use no panels the quantity falls back to the
    // request's 24, while the basis still comes from the blocks.
    const char* basis;
  } const cases[] = {
      {"no blocks", {}, "24", "2 strings of 12"},
      {"one block", {bom_block(20, 2, 2)}, "20", "2 strings of 12"},
      {"two blocks", {bom_block(10, 1, 1), bom_block(12, 2, 2)}, "22", "3 strings across 2 inverters"},
      {"blocks using no panels", {bom_block(0, 1, 1), bom_block(0, 1, 1)}, "24", "2 strings across 2 inverters"},
  };
  for (const auto& c : cases) {
    auto request = bom_request();
    request.panel_count = 24;
    request.design.string_count = 2;
    request.design.panels_per_string = 12;
    request.blocks = c.blocks;
    const auto rows = bom_table_rows(request);
    // One row for the panels and one for the inverter of each block.
    ASSERT_EQ(rows.size(), 1 + c.blocks.size()) << c.what;
    EXPECT_EQ(rows[0], (BomTableRow{"Jinko 450", "450 W", c.qty, "pcs", c.basis, std::nullopt})) << c.what;
  }
  // A panel count is never grouped; a resolved row's is.
  auto request = bom_request();
  request.panel.wp = 1500;
  request.panel_count = 1500;
  request.resolved = {bom_resolved("dc-cable", ComponentKind::cable, "PV cable", std::nullopt, 1500)};
  const auto rows = bom_table_rows(request);
  EXPECT_EQ(rows[0].spec, "1,500 W");
  EXPECT_EQ(rows[0].qty, "1500");
  EXPECT_EQ(rows[1].qty, "1,500");
}

TEST(SolarBomRows, InverterRowsShowModelPhaseAndTrackers) {
  struct Case {
    std::string phase;
    std::optional<std::string> model;
    std::string label;
    // The word "three" in any letter case makes an inverter 3-phase; a digit 3 does not, and
    // neither does an empty phase. The model, when given, replaces the name as the item, and a
    // block's label is added to the basis after a dash.
    BomTableRow row;
  } const cases[] = {
      {"Three-Phase", std::nullopt, "Roof A", {"Sungrow 5kW", "5 kW 3-phase", "1", "pcs", "3 trackers in use - Roof A", {}}},
      {"THREE", "SG5.0RT", "", {"SG5.0RT", "5 kW 3-phase", "1", "pcs", "3 trackers in use", {}}},
      {"3-phase", std::nullopt, "", {"Sungrow 5kW", "5 kW 1-phase", "1", "pcs", "3 trackers in use", {}}},
      {"3", std::nullopt, "", {"Sungrow 5kW", "5 kW 1-phase", "1", "pcs", "3 trackers in use", {}}},
      {"", std::nullopt, "", {"Sungrow 5kW", "5 kW 1-phase", "1", "pcs", "3 trackers in use", {}}},
  };
  for (const auto& c : cases) {
    auto request = bom_request();
    auto block = bom_block(12, 2, 3, c.label);
    block.inverter.phase = c.phase;
    block.inverter.model = c.model;
    request.blocks = {block};
    EXPECT_EQ(bom_table_rows(request).at(1), c.row) << c.phase;
  }
  auto request = bom_request();
  auto block = bom_block(12, 2, 1);
  // Decimals show only where there are some: 5.12 here, a bare 5 in the cases above.
  block.inverter.kw = 5.12;
  request.blocks = {block};
  EXPECT_EQ(bom_table_rows(request).at(1).spec, "5.12 kW 1-phase");
}

TEST(SolarBomRows, BatteryRowOnlyForABank) {
  auto request = bom_request();
  request.battery = BatterySummaryInput{.name = "Pylontech US5000", .kwh = 5.12, .count = 2};
  auto rows = bom_table_rows(request);
  ASSERT_EQ(rows.size(), 2u);
  // The bank is 2 × 5.12 = 10.24 kWh, shown with one decimal, while the capacity of a single
  // battery keeps both of its own.
  EXPECT_EQ(rows[1], (BomTableRow{"Pylontech US5000", "5.12 kWh usable", "2", "pcs", "10.2 kWh bank", std::nullopt}));
  request.battery->count = 0;
  EXPECT_EQ(bom_table_rows(request).size(), 1u);
}

TEST(SolarBomRows, ResolvedRowsInPlaceOfTheBalanceOfSystem) {
  auto request = bom_request();
  auto block = bom_block(12, 2, 1);
  block.inverter.model = "SG5.0RS";
  // The superscript two is kept in the output, while the less-or-equal sign is written out as
  // "<=".
  block.bos = {bom_line("dc-string-cable-pos", "6 mm\u00B2 \u2264 1% drop", 40)};
  request.blocks = {block};

  // Without a resolved list the blocks' lines are the rest of the table.
  auto rows = bom_table_rows(request);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], (BomTableRow{"Cable", "6 mm\u00B2 <= 1% drop", "40", "m", "run", std::nullopt}));

  // Present but empty: neither material rows nor balance-of-system lines.
  request.resolved.emplace();
  // The list being present, not its having rows, is what switches the blocks' lines off; the panel
  // and inverter rows remain.
  EXPECT_EQ(bom_table_rows(request).size(), 2u);

  // The main components' rows are hidden, yet name the material of their line; a row whose
  // product is not chosen names nothing.
  request.resolved = std::vector<ResolvedRow>{
      bom_resolved("major:panel", ComponentKind::panel, "Jinko 450", "Jinko Tiger Neo 450"),
      bom_resolved("panel-spare", ComponentKind::panel, "Spare", "Jinko Tiger Neo 450"),
      bom_resolved("major:inverter", ComponentKind::inverter, "Sungrow 5kW", "Sungrow SG5.0RS"),
      bom_resolved("major:inverter-2", ComponentKind::inverter, "SG5.0RS", "Not the model"),
      bom_resolved("mc4", ComponentKind::protection, "MC4 pair", "Staubli MC4", 1500),
      bom_resolved("clamps", ComponentKind::mounting, "End clamp", std::nullopt, 8),
  };
  request.resolved->back().material = SolarMaterial{};  // a material without a product counts as none
  rows = bom_table_rows(request);
  // Panel and inverter rows plus three of the six resolved ones. A row is hidden by its "major:"
  // id and not by its kind, so the spare panel still appears.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].note, "Jinko Tiger Neo 450");
  // The item shows the model, but the material is looked up by the inverter's name. The resolved
  // row whose item equals the model is there to catch a lookup by the wrong one of the two.
  EXPECT_EQ(rows[1].item, "SG5.0RS");
  EXPECT_EQ(rows[1].note, "Sungrow SG5.0RS");  // matched by the inverter's name, not its model
  EXPECT_EQ(rows[2], (BomTableRow{"Spare", "", "1", "pcs", "", "Jinko Tiger Neo 450"}));
  EXPECT_EQ(rows[3], (BomTableRow{"MC4 pair", "", "1,500", "pcs", "", "Staubli MC4"}));
  EXPECT_EQ(rows[4], (BomTableRow{"End clamp", "", "8", "pcs", "", std::nullopt}));
}

TEST(SolarBomRows, MaterialNamesByKindAndItem) {
  auto request = bom_request();
  // Without a resolved list there is nothing to search, which gives nullopt rather than an empty
  // string.
  EXPECT_EQ(resolved_material_names(request, "Panel", std::nullopt), std::nullopt);
  request.resolved = std::vector<ResolvedRow>{
      bom_resolved("a", ComponentKind::panel, "P", "Tiger"),
      bom_resolved("b", ComponentKind::panel, "Q", "Tiger"),
      bom_resolved("c", ComponentKind::panel, "Q", "Neo"),
      bom_resolved("d", ComponentKind::battery, "Q", "Bank"),
  };
  // The kind matches in any letter case but only as a whole word, so "Panels" finds nothing. Each
  // name appears once, in the order first met, and without an item all rows of the kind are
  // searched.
  EXPECT_EQ(resolved_material_names(request, "panel", std::nullopt), "Tiger, Neo");
  // Rows b and c match on kind and item; the battery row has the same item and is left out by its
  // kind.
  EXPECT_EQ(resolved_material_names(request, "PANEL", std::string("Q")), "Tiger, Neo");
  EXPECT_EQ(resolved_material_names(request, "Panel", std::string("P")), "Tiger");
  EXPECT_EQ(resolved_material_names(request, "Panels", std::nullopt), std::nullopt);
  EXPECT_EQ(resolved_material_names(request, "Inverter", std::nullopt), std::nullopt);
}

TEST(SolarBomRows, RepeatedLinesAcrossBlocksAppearOnceAtTheirFirstPlace) {
  auto request = bom_request();
  auto a = bom_block(6, 1, 1), b = bom_block(6, 1, 1);
  a.bos = {bom_line("earth", "6 mm", 10, "Earth"), bom_line("dc", "4 mm", 30)};
  // Lines are the same when both id and requirement agree: "dc" at 4 mm joins the earlier one,
  // "dc" at 6 mm stays a row of its own.
  b.bos = {bom_line("dc", "4 mm", 25), bom_line("dc", "6 mm", 5), bom_line("earth", "6 mm", 2, "Earth")};
  request.blocks = {a, b};
  const auto rows = bom_table_rows(request);
  // The panel row and two inverter rows come first, then three merged lines starting at index 3.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[3].item, "Earth");
  EXPECT_EQ(rows[4].spec, "4 mm");
  EXPECT_EQ(rows[5].spec, "6 mm");
  // The repeats' quantities join the first (the parts list's own merging rule).
  EXPECT_EQ(rows[3].qty, "12");
  EXPECT_EQ(rows[4].qty, "55");
}

// `count` balance-of-system lines whose basis takes `lines` lines each.
std::vector<BosLine> bom_lines_of(const std::string& prefix, std::size_t count, std::size_t lines) {
  // The line breaks are part of the text, so a row's height can be set exactly without depending
  // on how words wrap.
  std::string basis = "a";
  for (std::size_t i = 1; i < lines; ++i) basis += "\nb";
  std::vector<BosLine> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Ids must differ, because lines with equal id and requirement would be merged into one row.
    auto line = bom_line(prefix + std::to_string(out.size()), "r", 1);
    line.basis = basis;
    out.push_back(line);
  }
  return out;
}

TEST_F(SolarSheetTest, BomRowsLaidOutInTheirBoxes) {
  auto request = bom_request();
  request.panel_count = 24;
  // The resolved list leaves the table with the panel row alone, and its hidden "major:panel" row
  // supplies the note under the item.
  request.resolved = std::vector<ResolvedRow>{};
  request.resolved->push_back(bom_resolved("major:panel", ComponentKind::panel, "Jinko 450", "Tiger Neo"));
  std::uint32_t sheet = 1;
  bom_table_pages(*canvas, request.meta, request, sheet, 1);

  // Quantities and their heading are aligned by their right edge at 160 mm; the other columns are
  // checked by where they start.
  EXPECT_NEAR(right_end(text("Qty")), 160, 1e-3);
  EXPECT_FLOAT_EQ(text("Basis").x, 178);
  EXPECT_FLOAT_EQ(text("Item").y, 30.5f);
  const auto item = text("Jinko 450"), note = text("Tiger Neo");
  EXPECT_FLOAT_EQ(item.y, 36.5f);
  EXPECT_EQ(face_of(item), print::kBold);
  EXPECT_FLOAT_EQ(note.y, 36.5f + 3.3f);
  EXPECT_NEAR(right_end(text("24")), 160, 1e-3) << "the panel count";
  EXPECT_FLOAT_EQ(text("pcs").x, 164);

  // Item and note take two lines: 2 x 3.4 + 2.8 mm.
  std::vector<SheetBox> boxes;
  // The row boxes are picked out by their thin line width, since other strokes may share the
  // colour.
  for (const auto& s : strokes_in(kSheetRule))
    if (s.width == 0.15f) boxes.push_back(box_of(s.points));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].top, 32.5f);
  EXPECT_NEAR(boxes[0].bottom - boxes[0].top, 9.6, 1e-4);
  EXPECT_FLOAT_EQ(boxes[0].left, 14);
  EXPECT_FLOAT_EQ(boxes[0].right, 283);
}

TEST_F(SolarSheetTest, BomTableContinuesOnFurtherSheets) {
  struct Case {
    const char* what;
    // A row of n lines is n × 3.4 + 2.8 mm high, so one line takes 6.2, three 13, seven 26.6 and
    // eight 30. Rows start at 32.5 and may reach 188. In the second case 2 × 6.2 + 11 × 13 ends at
    // 187.9; in the third 2 × 6.2 + 3 × 30 + 2 × 26.6 would end at 188.1, so the last row moves.
    std::vector<std::pair<std::size_t, std::size_t>> rows;  // (count, lines each) after panel and inverter
    std::size_t first_sheet_rows;
  } const cases[] = {
      // 25 one-line rows end at 187.5; the 26th would end at 193.7.
      {"one-line rows", {{23, 1}, {1, 1}}, 25},
      {"ending at 187.9 stays", {{11, 3}, {1, 1}}, 13},
      {"ending at 188.1 moves", {{3, 8}, {2, 7}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case counts pages from the first, so it needs a new canvas.
    start_sheet();
    auto request = bom_request();
    request.blocks = {bom_block(24, 2, 1)};
    for (const auto& [count, lines] : c.rows) {
      // The number of lines added so far goes into the prefix, giving "part0-" and then "part23-".
      // Otherwise the ids of the two batches would overlap and their lines would merge.
      const auto more = bom_lines_of("part" + std::to_string(request.blocks[0].bos.size()) + "-", count, lines);
      request.blocks[0].bos.insert(request.blocks[0].bos.end(), more.begin(), more.end());
    }
    std::uint32_t sheet = 1;
    bom_table_pages(*canvas, request.meta, request, sheet, 1);
    ASSERT_EQ(canvas->pages.size(), 2u);
    // The sheet number is passed by reference and is left at the last sheet used.
    EXPECT_EQ(sheet, 2u);
    const auto boxes_on = [&](std::size_t page) {
      std::vector<SheetBox> boxes;
      for (const auto& s : strokes_in(kSheetRule, page))
        if (s.width == 0.15f) boxes.push_back(box_of(s.points));
      return boxes;
    };
    const auto first = boxes_on(0), second = boxes_on(1);
    EXPECT_EQ(first.size(), c.first_sheet_rows);
    EXPECT_LE(first.back().bottom, 188.0f);
    ASSERT_FALSE(second.empty());
    // The table starts at the same height as on the first sheet, below a repeated header.
    EXPECT_FLOAT_EQ(second.front().top, 32.5f);
    // The total grows with the sheets the table takes; the header comes again.
    EXPECT_TRUE(drawn("Sheet 1 of 1", 0));
    EXPECT_TRUE(drawn("Sheet 2 of 2", 1));
    EXPECT_TRUE(drawn("Bill of Materials", 0));
    EXPECT_TRUE(drawn("Bill of Materials (cont.)", 1));
    EXPECT_TRUE(drawn("Specification", 1));
  }
}

TEST_F(SolarSheetTest, BomRowTallerThanASheetIsDrawnWhole) {
  auto request = bom_request();
  request.blocks = {bom_block(24, 2, 1)};
  // 50 × 3.4 + 2.8 is 172.8 mm, more than the 155.5 mm a sheet has for rows. The row still moves
  // to a new sheet only once and is then drawn past the limit, as breaking before it again could
  // never make it fit.
  request.blocks[0].bos = bom_lines_of("tall", 1, 50);
  std::uint32_t sheet = 3;
  bom_table_pages(*canvas, request.meta, request, sheet, 5);
  ASSERT_EQ(canvas->pages.size(), 2u);
  EXPECT_EQ(sheet, 4u);
  EXPECT_TRUE(drawn("Sheet 3 of 5", 0));
  // The table ends within the five sheets announced, so the total stays as given.
  EXPECT_TRUE(drawn("Sheet 4 of 5", 1));
  std::size_t basis_lines = 0;
  // Each comparison adds 0 or 1. The x position restricts the count to the basis column, and all
  // 50 lines must be on the second page.
  for (const auto& t : texts(1)) basis_lines += t.x == 178 && (t.text == "a" || t.text == "b");
  EXPECT_EQ(basis_lines, 50u);
}

}  // namespace
}  // namespace pos::solar
