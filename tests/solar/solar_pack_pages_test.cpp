// The project pack's page set and its plan: which sheets a request gives, in which order and size,
// how they are numbered and titled, and the size of the first page; read back from the drawing
// operations of the document.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/util/base64.hpp"
#include "print/pdf/canvas.hpp"
#include "solar/pdf/project_pack_pages.hpp"
#include "solar/pdf/project_pack_pdf.hpp"
#include "tests/print/pdf_ops.hpp"

namespace pos::solar {
namespace {

using print::testing::drawn_texts;
using print::testing::ppm_picture;

std::string pack_sheet_picture(unsigned width, unsigned height) { return base64_encode(ppm_picture(width, height)); }

ProjectDrawingSheetInput sheet_input(std::string title, unsigned width, unsigned height, bool full = false,
                                     std::optional<std::string> orientation = std::nullopt,
                                     std::optional<std::string> group = std::nullopt) {
  return {.title = std::move(title), .group = std::move(group), .full = full, .orientation = std::move(orientation),
          .image_base64 = pack_sheet_picture(width, height)};
}

ProjectBlockInput block_input(std::string label, bool with_sld, bool with_plan, bool with_facts) {
  ProjectBlockInput block;
  block.label = std::move(label);
  block.inverter = {.name = "Inverter of " + block.label, .kw = 5, .phase = "single"};
  if (with_sld) block.sld_png = pack_sheet_picture(2000, 1000);
  if (with_plan) block.plan_png = pack_sheet_picture(1000, 1000);
  if (with_facts) block.inverter_facts = InverterFacts{.name = "SUN-5K", .kw = 5, .phase = "single", .mppt_count = 2};
  return block;
}

// One drawn page as a reader of the pack sees it.
struct DrawnSheet {
  float width = 0, height = 0;
  std::string title;  // the frame's title; empty on an unframed page
  std::string label;  // "Sheet n of N"; empty on an unframed page
  std::vector<print::PdfImageOp> images;
};

struct DrawnPack {
  std::shared_ptr<print::PdfDocument> document;
  std::vector<DrawnSheet> sheets;
};

// The pack's pages drawn as its document builder would, on the first page its plan names.
DrawnPack draw_pack(const ProjectPackInput& pack) {
  DrawnPack drawn;
  drawn.document = std::make_shared<print::PdfDocument>("Pack");
  auto fonts = print::pdf_fonts(*drawn.document);
  EXPECT_TRUE(fonts.has_value());
  if (!fonts) return drawn;
  const PackPageSize first = project_pack_first_page(pack);
  print::PdfCanvas canvas(drawn.document, *fonts, first.width, first.height);
  project_pack_pages(canvas, pack);
  for (std::size_t i = 0; i < drawn.document->pages().size(); ++i) {
    const auto& page = drawn.document->pages()[i];
    DrawnSheet sheet{page.width, page.height};
    for (const auto& text : drawn_texts(*drawn.document, i)) {
      if (text.x == 12 && text.y == 14.5f && text.size == 10) sheet.title = text.text;
      if (text.text.starts_with("Sheet ")) sheet.label = text.text;
    }
    for (const auto& op : page.ops)
      if (const auto* image = std::get_if<print::PdfImageOp>(&op)) sheet.images.push_back(*image);
    drawn.sheets.push_back(std::move(sheet));
  }
  return drawn;
}

bool drew_text(const DrawnPack& pack, std::size_t page, const std::string& text) {
  for (const auto& t : drawn_texts(*pack.document, page))
    if (t.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(ProjectPackPages, EverySheetInOrderNumberedAsOneSet) {
  ProjectPdfRequest request;
  request.meta.project_name = "Villa Maafushi";
  request.kwp = 10;
  request.panel_facts = PanelFacts{.name = "Tiger Neo", .wp = 450, .vmp = 41.6, .imp = 13.2, .voc = 49.6, .isc = 13.9};
  request.site_drawings = {
      sheet_input("Cover", 2000, 1000, true),
      // 1050 rows on portrait sheets 186 mm wide take three sheets.
      sheet_input("Roof plan", 300, 1050, false, "portrait"),
      sheet_input("North", 400, 300, false, std::nullopt, "elevation"),
      sheet_input("Layout", 1000, 2000, true, std::nullopt, "elevation"),  // full wins over the group
      sheet_input("Site", 1000, 500, false, std::nullopt, "Elevation"),    // not the elevations' group
      sheet_input("South", 400, 300, false, std::nullopt, "elevation"),
  };
  request.blocks = {block_input("Block A", true, true, true), block_input("", true, false, false)};

  const ProjectPackInput pack = project_pack_input(request);
  ASSERT_EQ(pack.sheet_total, 15u);
  const DrawnPack drawn = draw_pack(pack);

  struct Expected {
    float width, height;
    std::string title, label;
  };
  const Expected expected[] = {
      {420, 297, "", ""},
      {420, 297, "", ""},
      {210, 297, "Roof plan (1 of 3)", "Sheet 3 of 15"},
      {210, 297, "Roof plan (2 of 3)", "Sheet 4 of 15"},
      {210, 297, "Roof plan (3 of 3)", "Sheet 5 of 15"},
      {297, 210, "Site", "Sheet 6 of 15"},
      {210, 297, "Elevations", "Sheet 7 of 15"},
      {297, 210, "Single Line Diagram - Block A", "Sheet 8 of 15"},
      {210, 297, "Installation Plan - Block A", "Sheet 9 of 15"},
      {297, 210, "Single Line Diagram", "Sheet 10 of 15"},
      {297, 210, "Yield Report - Overview", "Sheet 11 of 15"},
      {297, 210, "Yield Report - 25-Year Output", "Sheet 12 of 15"},
      {297, 210, "Panel Datasheet", "Sheet 13 of 15"},
      {297, 210, "Inverter Datasheet - Block A", "Sheet 14 of 15"},
      {297, 210, "Bill of Materials", "Sheet 15 of 15"},
  };
  ASSERT_EQ(drawn.sheets.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& got = drawn.sheets[i];
    EXPECT_EQ(got.width, expected[i].width) << "page " << i + 1;
    EXPECT_EQ(got.height, expected[i].height) << "page " << i + 1;
    EXPECT_EQ(got.title, expected[i].title) << "page " << i + 1;
    EXPECT_EQ(got.label, expected[i].label) << "page " << i + 1;
  }

  // The full-page sheets fill the A3 page, centred, with nothing but the picture.
  ASSERT_EQ(drawn.sheets[0].images.size(), 1u);
  EXPECT_FLOAT_EQ(drawn.sheets[0].images[0].w, 420);
  EXPECT_FLOAT_EQ(drawn.sheets[0].images[0].y, (297 - 210) / 2.0f);
  EXPECT_TRUE(drawn_texts(*drawn.document, 0).empty());
  ASSERT_EQ(drawn.sheets[1].images.size(), 1u);
  EXPECT_FLOAT_EQ(drawn.sheets[1].images[0].h, 297);

  // Each sheet of a spread picture shows its own band: r = 350 rows, overlap 14.
  const std::uint32_t band_rows[] = {364, 378, 364};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(drawn.sheets[2 + i].images.size(), 1u) << i;
    EXPECT_EQ(drawn.sheets[2 + i].images[0].image->height, band_rows[i]) << i;
  }
  // The elevations sheet holds the two views of the group, in request order.
  EXPECT_EQ(drawn.sheets[6].images.size(), 2u);
  EXPECT_TRUE(drew_text(drawn, 6, "North"));
  EXPECT_TRUE(drew_text(drawn, 6, "South"));
  // The bill of materials lists both blocks' inverters.
  EXPECT_TRUE(drew_text(drawn, 14, "Inverter of Block A"));
}

TEST(ProjectPackPages, RequestWithFactsOnlyIsYieldThenBill) {
  ProjectPdfRequest request;
  request.meta.project_name = "Villa";
  request.inverter = {.name = "Solis 6K", .kw = 6, .phase = "single"};
  request.panel_count = 12;
  // Pictures that cannot be read give no sheet and are not counted.
  request.site_drawings = {{.title = "Broken", .image_base64 = "not*base64"},
                           {.title = "Empty", .image_base64 = "  "},
                           {.title = "No picture", .image_base64 = base64_encode("GIF89a and nothing")}};
  const ProjectPackInput pack = project_pack_input(request);
  EXPECT_EQ(pack.sheet_total, 3u);
  EXPECT_EQ(project_pack_first_page(pack), kPackA4Landscape);
  // A request without blocks gets one made of its own facts: the bill of materials lists its inverter.
  ASSERT_EQ(pack.blocks.size(), 1u);
  EXPECT_EQ(pack.blocks[0].label, "");
  EXPECT_EQ(pack.blocks[0].inverter.name, "Solis 6K");

  const DrawnPack drawn = draw_pack(pack);
  ASSERT_EQ(drawn.sheets.size(), 3u);
  EXPECT_EQ(drawn.sheets[0].title, "Yield Report - Overview");
  EXPECT_EQ(drawn.sheets[0].label, "Sheet 1 of 3");
  EXPECT_EQ(drawn.sheets[2].title, "Bill of Materials");
  EXPECT_EQ(drawn.sheets[2].label, "Sheet 3 of 3");
  EXPECT_TRUE(drew_text(drawn, 2, "Solis 6K"));
  for (const auto& sheet : drawn.sheets) {
    EXPECT_EQ(sheet.width, 297);
    EXPECT_TRUE(sheet.images.empty());
  }
}

TEST(ProjectPackPlan, SheetTotalAndFirstPage) {
  struct Case {
    const char* name;
    std::vector<ProjectDrawingSheetInput> sheets;
    std::vector<ProjectBlockInput> blocks;
    bool panel_facts;
    std::uint32_t total;
    PackPageSize first;
  };
  const Case cases[] = {
      // 2 full + 2 framed pages + 1 elevations + 1 inverter datasheet + 1 diagram + 3.
      {"all kinds",
       {sheet_input("A", 2000, 1000, true), sheet_input("B", 2000, 1000, true), sheet_input("C", 1000, 1000),
        sheet_input("D", 400, 300, false, std::nullopt, "elevation")},
       {block_input("Block A", true, false, true)},
       false,
       10,
       kPackA3Landscape},
      {"only elevations", {sheet_input("E", 400, 300, false, std::nullopt, "elevation")}, {}, false, 4,
       kPackA4Portrait},
      {"framed portrait first",
       {sheet_input("P", 500, 500, false, "portrait"), sheet_input("L", 500, 250)}, {}, false, 5, kPackA4Portrait},
      {"capital orientation", {sheet_input("P", 500, 500, false, "PORTRAIT")}, {}, false, 4, kPackA4Portrait},
      {"capital initial", {sheet_input("P", 500, 500, false, "Portrait")}, {}, false, 4, kPackA4Portrait},
      {"trailing space is landscape", {sheet_input("P", 500, 250, false, "portrait ")}, {}, false, 4,
       kPackA4Landscape},
      {"group with a capital is framed", {sheet_input("E", 500, 250, false, std::nullopt, "Elevation")}, {}, false, 4,
       kPackA4Landscape},
      {"full sheet of the elevations' group", {sheet_input("E", 500, 250, true, std::nullopt, "elevation")}, {}, false,
       4, kPackA3Landscape},
      {"plan before a later block's diagram", {},
       {block_input("A", false, false, true), block_input("B", false, true, false), block_input("C", true, false, false)},
       true, 7, kPackA4Portrait},
      {"a block's diagram before its plan", {}, {block_input("A", true, true, false)}, false, 5, kPackA4Landscape},
      {"facts only", {}, {}, true, 4, kPackA4Landscape},
  };
  for (const auto& c : cases) {
    ProjectPdfRequest request;
    request.site_drawings = c.sheets;
    request.blocks = c.blocks;
    if (c.panel_facts) request.panel_facts = PanelFacts{.name = "Neo", .wp = 450};
    const ProjectPackInput pack = project_pack_input(request);
    EXPECT_EQ(pack.sheet_total, c.total) << c.name;
    EXPECT_EQ(project_pack_first_page(pack), c.first) << c.name;
    // The plan's first page is the one the page set draws first, and its total is what it draws
    // (a bill of materials of one sheet).
    const DrawnPack drawn = draw_pack(pack);
    ASSERT_FALSE(drawn.sheets.empty()) << c.name;
    EXPECT_EQ(drawn.sheets.size(), c.total) << c.name;
    EXPECT_EQ(drawn.document->pages().front().width, c.first.width) << c.name;
  }
}

}  // namespace
}  // namespace pos::solar
