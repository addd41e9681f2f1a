// The drawings and elevations papers as files: page sizes and order read by pdfinfo, sheet labels
// by pdftotext, structure by qpdf, placement from the rendered page; built directly and through
// the bridge.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/base64.hpp"
#include "print/verification.hpp"
#include "solar/bridge.hpp"
#include "solar/pdf/drawing_papers.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/zbar_image.hpp"
#include "tests/solar/solar_json.hpp"
#include "tests/solar/solar_picture_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

using print::testing::ppm_picture;

constexpr double kPointsPerMm = 72 / 25.4;

ProjectDrawingSheetInput sheet(std::string title, std::string picture, bool full = false,
                               std::optional<std::string> orientation = std::nullopt,
                               std::optional<std::string> group = std::nullopt) {
  return {std::move(title), std::move(group), full, std::move(orientation), base64_encode(picture)};
}

DrawingsPdfRequest drawings_request(std::vector<ProjectDrawingSheetInput> drawings) {
  DrawingsPdfRequest request;
  request.meta.project_name = "Villa Maafushi";
  request.meta.verification_code = "1234567890";
  request.drawings = std::move(drawings);
  return request;
}

class DrawingPapersFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  }
  std::string write(const std::string& bytes, const std::string& name) {
    const std::string path = (dir_ / (name + ".pdf")).string();
    print::testing::write_bytes(path, bytes);
    return path;
  }
  // Each page's size in mm, in order.
  static std::vector<std::pair<double, double>> sizes_mm(const std::string& path) {
    std::vector<std::pair<double, double>> out;
    for (const auto& page : print::testing::pdf_page_sizes(path))
      out.emplace_back(page.width_pt / kPointsPerMm, page.height_pt / kPointsPerMm);
    return out;
  }
  static void expect_sizes(const std::string& path, const std::vector<std::pair<double, double>>& want) {
    const auto got = sizes_mm(path);
    ASSERT_EQ(got.size(), want.size()) << path;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i].first, want[i].first, 0.05) << "page " << i + 1;
      EXPECT_NEAR(got[i].second, want[i].second, 0.05) << "page " << i + 1;
    }
  }
  // The page's words one blank apart, as a reader would copy them.
  static std::string words(const std::string& path, int page) {
    std::string out;
    for (const auto& w : print::testing::pdf_words(path, page)) out += (out.empty() ? "" : " ") + w.text;
    return out;
  }

  pos::test::TempDir dir_;
};

TEST_F(DrawingPapersFile, EachSheetOnThePagesItTakesNumberedAcrossThePaper) {
  // The unreadable sheet is left out and not counted: 1 + 2 + 1 pages.
  const auto bytes = drawings_pdf(drawings_request({
      sheet("Site plan", ppm_picture(2000, 500), true, std::nullopt, "elevation"),
      sheet("Broken", "not a picture at all"),
      sheet("Roof plan", ppm_picture(1000, 1000)),
      sheet("Stair", ppm_picture(1000, 1500), false, "PORTRAIT"),
  }));
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string path = write(*bytes, "drawings");
  print::testing::expect_sound_pdf(path, "Drawings");
  expect_sizes(path, {{420, 297}, {297, 210}, {297, 210}, {210, 297}});

  // The full-page sheet is unframed: nothing to read on its page.
  EXPECT_EQ(words(path, 1), "");
  const std::string second = words(path, 2), third = words(path, 3), fourth = words(path, 4);
  for (const auto& [page, shown] : std::vector<std::pair<std::string, std::string>>{
           {second, "Roof plan (1 of 2)"}, {second, "Sheet 2 of 4"}, {second, "Villa Maafushi"},
           {third, "Roof plan (2 of 2)"}, {third, "Sheet 3 of 4"},
           {fourth, "Stair"}, {fourth, "Sheet 4 of 4"}})
    EXPECT_NE(page.find(shown), std::string::npos) << shown << " in " << page;
  EXPECT_EQ(fourth.find("(1 of 1)"), std::string::npos) << fourth;
  EXPECT_EQ(print::testing::pdf_text(path).find("Broken"), std::string::npos);

  // 2000 x 500 px on 420 x 297: drawn 420 x 105 from y 96, grey on white above and below.
  const auto page = print::testing::pdf_colour_page(path, (dir_ / "full").string(), 1, 72);
  ASSERT_GT(page.width, 0);
  for (const auto& [y, grey] : std::vector<std::pair<double, bool>>{{94, false}, {98, true}, {148, true},
                                                                     {199, true}, {203, false}})
    EXPECT_EQ(page.at_mm(210, y)[0] < 150, grey) << "y " << y;
  EXPECT_LT(page.at_mm(2, 148)[0], 150) << "the picture spans the page's width";
}

TEST_F(DrawingPapersFile, FirstPageTakesTheFirstUsableSheetsSize) {
  struct Case {
    const char* name;
    std::vector<ProjectDrawingSheetInput> drawings;
    std::vector<std::pair<double, double>> sizes;
    bool blank;
  };
  const Case cases[] = {
      {"portrait first", {sheet("Section", ppm_picture(300, 300), false, "Portrait"), sheet("Plan", ppm_picture(300, 100))},
       {{210, 297}, {297, 210}}, false},
      // "portrait " with a space is no portrait sheet.
      {"landscape first", {sheet("Plan", ppm_picture(300, 100), false, "portrait "), sheet("Site", ppm_picture(300, 200), true)},
       {{297, 210}, {420, 297}}, false},
      {"only an unreadable picture", {sheet("Broken", "GIF89a but nothing more")}, {{297, 210}}, true},
      {"no drawings", {}, {{297, 210}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = drawings_pdf(drawings_request(c.drawings));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string path = write(*bytes, "first");
    print::testing::expect_sound_pdf(path, "Drawings");
    expect_sizes(path, c.sizes);
    if (c.blank) {
      EXPECT_EQ(words(path, 1), "");
    } else {
      EXPECT_NE(words(path, 1).find("Sheet 1 of " + std::to_string(c.sizes.size())), std::string::npos);
    }
  }
}

TEST_F(DrawingPapersFile, ElevationsAreViewsOnOnePortraitSheet) {
  if (!print::testing::zbarimg_installed()) GTEST_SKIP() << "zbar-tools is needed";
  // A sheet marked full and landscape is still one portrait view here; an unreadable one is left out.
  const auto bytes = elevations_pdf(drawings_request({
      sheet("North \u2013 front", ppm_picture(400, 200, 60), true, "landscape"),
      sheet("Lost", "%PDF-1.4 not a picture"),
      sheet("East", ppm_picture(200, 400, 60)),
      sheet("South", ppm_picture(400, 200, 60), false, std::nullopt, "elevation"),
  }));
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string path = write(*bytes, "elevations");
  print::testing::expect_sound_pdf(path, "Elevations");
  expect_sizes(path, {{210, 297}});
  const std::string shown = words(path, 1);
  for (const char* text : {"Elevations", "North - front", "East", "South", "Sheet 1 of 1", "Villa Maafushi"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  EXPECT_EQ(shown.find("Lost"), std::string::npos);

  // Two columns: the first view's title at x 12, the second's at 108, the third below the first.
  const auto all = print::testing::pdf_words(path, 1);
  const auto* north = print::testing::find_word(all, "North");
  const auto* east = print::testing::find_word(all, "East");
  const auto* south = print::testing::find_word(all, "South");
  ASSERT_TRUE(north && east && south);
  EXPECT_NEAR(north->x_min / kPointsPerMm, 12, 0.5);
  EXPECT_NEAR(east->x_min / kPointsPerMm, 108, 0.5);
  EXPECT_NEAR(south->x_min / kPointsPerMm, 12, 0.5);
  EXPECT_GT(south->y_min, north->y_max + 100 * kPointsPerMm);

  // The views are grey where they are drawn: the first in the left column's upper row.
  const auto page = print::testing::pdf_colour_page(path, (dir_ / "views").string(), 1, 72);
  ASSERT_GT(page.width, 0);
  EXPECT_LT(page.at_mm(57, 32 + 116.5 / 2)[0], 150);   // North, wide: the column's width, centred down
  EXPECT_LT(page.at_mm(153, 32 + 116.5 / 2)[0], 150);  // East, tall: the box's height, centred across
  EXPECT_GT(page.at_mm(153, 153.5 + 5 + 116.5 / 2)[0], 200);  // no fourth view

  const std::string codes = print::testing::pdf_qr_codes_at(path, (dir_ / "qr").string(), 150, 2);
  EXPECT_NE(codes.find("QR-Code:" + print::verification_url("1234567890")), std::string::npos) << codes;
}

TEST_F(DrawingPapersFile, PhotoSheetsAreEmbeddedAsJpegBandByBand) {
  if (!print::testing::tool_installed("pdfimages")) GTEST_SKIP() << "pdfimages is needed";
  // A photo over two landscape pages, then a plan: each band of the photo is a JPEG, the plan's
  // pixels stay exact (deflated).
  const auto bytes = drawings_pdf(drawings_request({
      sheet("Roof photo", test::quarters_picture("JPEG", 1000, 1000)),
      sheet("Plan", test::quarters_picture("PNG", 600, 300)),
  }));
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string path = write(*bytes, "photos");
  print::testing::expect_sound_pdf(path, "Drawings");
  // `pdfimages -list`: page, num, type, width, height, color, comp, bpc, enc, ...
  std::map<int, std::string> listed;  // page: "width height enc"
  std::istringstream list(print::testing::run_tool({"pdfimages", "-list", path}).out);
  for (std::string line; std::getline(list, line);) {
    std::istringstream row(line);
    int page = 0, num = 0;
    std::string type, width, height, colour, comp, bpc, enc;
    if (row >> page >> num >> type >> width >> height >> colour >> comp >> bpc >> enc)
      listed[page] = width + " " + height + " " + enc;
  }
  // Rows 0 to 520 and 480 to 1000 of the photo: r = 500, overlap 20.
  EXPECT_EQ(listed, (std::map<int, std::string>{{1, "1000 520 jpeg"}, {2, "1000 520 jpeg"}, {3, "600 300 image"}}));

  // The bands show the photo's own halves: red and green on the first page, blue and white on the
  // second (each band 273 x 142 mm from y 37).
  struct Probe {
    int page;
    double x, y;
    std::array<int, 3> colour;
  } const probes[] = {
      {1, 80, 100, {220, 30, 30}}, {1, 217, 100, {30, 200, 40}},
      {2, 80, 120, {30, 40, 210}}, {2, 217, 120, {250, 250, 250}},
  };
  for (const auto& p : probes) {
    const auto page = print::testing::pdf_colour_page(path, (dir_ / ("probe" + std::to_string(p.page))).string(), p.page, 72);
    ASSERT_GT(page.width, 0);
    const auto got = page.at_mm(p.x, p.y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], p.colour[c], 24) << "page " << p.page << " at " << p.x << ", " << p.y;
  }
}

TEST(DrawingPapers, BuilderFaultsAreTheirSentences) {
  print::PdfBuilderIo io;
  io.load_fonts = [](print::PdfDocument&) -> std::expected<std::shared_ptr<print::PdfFonts>, std::string> {
    return std::unexpected(std::string("font: no faces"));
  };
  const auto request = drawings_request({sheet("Plan", ppm_picture(30, 20))});
  EXPECT_EQ(drawings_pdf(request, io), std::unexpected(std::string("font: no faces")));
  EXPECT_EQ(elevations_pdf(request, io), std::unexpected(std::string("font: no faces")));
  io = {};
  io.save = [](const print::PdfDocument&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("disk full"));
  };
  EXPECT_EQ(drawings_pdf(request, io), std::unexpected(std::string("pdf: disk full")));
  EXPECT_EQ(elevations_pdf(request, io), std::unexpected(std::string("pdf: disk full")));
}

TEST_F(DrawingPapersFile, BridgeAnswersBothPapers) {
  const std::string picture = base64_encode(ppm_picture(600, 300));
  const std::string request = R"({"meta":{"projectName":"Site 9"},"drawings":[
      {"title":"Roof","imageBase64":"data:image/x-portable-pixmap;base64,)" + picture + R"("},
      {"title":"Front","group":"elevation","imageBase64":")" + picture + R"("}]})";
  struct Case {
    const char* op;
    const char* title;
    int pages;
    const char* shown;
  } const cases[] = {
      {"solar_drawings_pdf", "Drawings", 2, "Sheet 2 of 2"},
      {"solar_elevations_pdf", "Elevations", 1, "Sheet 1 of 1"},
  };
  for (const auto& c : cases) {
    const auto outcome = solar_suite_call(c.op, test::solar_json(request));
    ASSERT_EQ(outcome.kind, SolarOutcomeKind::answer) << c.op << ": " << outcome.text;
    const std::string path = write(outcome.text, c.op);
    print::testing::expect_sound_pdf(path, c.title);
    EXPECT_EQ(print::testing::pdf_page_size(path).pages, c.pages) << c.op;
    const std::string text = print::testing::pdf_text(path);
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.op << ": " << text;
    EXPECT_NE(text.find("Site 9"), std::string::npos) << c.op;
  }
}

}  // namespace
}  // namespace pos::solar
