// The project pack as a file: its own sheets, the attached datasheets behind them and the page
// naming those left out; read back by qpdf, pdfinfo, pdftotext and zbarimg, built directly and
// through the bridge.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/util/base64.hpp"
#include "print/pdf/builder_frame.hpp"
#include "print/verification.hpp"
#include "solar/bridge.hpp"
#include "solar/pdf/project_pack_pdf.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/zbar_image.hpp"
#include "tests/solar/png_fixture.hpp"
#include "tests/solar/solar_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

using print::testing::ppm_picture;

// Runs of white space as one blank, as the readers' columns are no part of what is shown.
std::string pack_words(const std::string& text) {
  // A blank goes out only after something that is not one, so leading white space vanishes and a
  // run gives one blank: "  Roof \n plan " becomes "Roof plan " with its single trailing blank
  // kept.
  std::string out;
  for (const char ch : text) {
    // The cast is needed because text bytes above 127, as in a long dash, may be negative as
    // `char`, and isspace is undefined for those.
    const bool blank = std::isspace(static_cast<unsigned char>(ch)) != 0;
    if (!blank) out += ch;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

// Every page's width x height in whole points, in page order.
std::vector<std::string> pack_page_sizes(const std::string& path) {
  std::vector<std::string> sizes;
  // Rounding to whole points lets sizes compare as text: 420 mm is 420 / 25.4 * 72 = 1190.55
  // points and shows as 1191.
  for (const auto& size : print::testing::pdf_page_sizes(path))
    sizes.push_back(fmt::format("{:.0f} x {:.0f}", size.width_pt, size.height_pt));
  return sizes;
}

// Width comes first, so the landscape sizes start with the larger number. 297 x 210 mm gives 842 x
// 595 points, and 210 x 297 mm the reverse.
const std::string kPackFileA3 = "1191 x 842", kPackFileA4L = "842 x 595", kPackFileA4P = "595 x 842";

// A maker's datasheet file of `pages` A4 pages, each reading `text` and its page number.
std::string maker_datasheet_file(const std::string& text, int pages) {
  // The builder hands over a canvas that already has its first page, so new_page runs from the
  // second page on; calling it for i = 0 would add a page.
  auto bytes = print::build_pdf("Maker datasheet", 210, 297, std::nullopt, [&](print::PdfCanvas& canvas) {
    for (int i = 0; i < pages; ++i) {
      if (i > 0) canvas.new_page(210, 297);
      canvas.draw_text(fmt::format("{} page {}", text, i + 1), 0, 12, 20, 40, {0, 0, 0});
    }
  });
  // gtest's ASSERT macros need a void function, so a failed build is recorded here and an empty
  // text is returned in place of the file.
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

// Plain base64 with no data: prefix, the form in which the request carries its pictures.
std::string pack_file_picture(unsigned width, unsigned height) { return base64_encode(ppm_picture(width, height)); }

// One request holds every kind of sheet at once, so page sizes, sheet labels and datasheet order
// are checked against each other in a single file.
TEST(ProjectPackPdf, SheetsThenDatasheetsThenTheFilesLeftOut) {
  using namespace print::testing;
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  ProjectPdfRequest request;
  // The padded name must come out trimmed: the title expected below is "Project Pack — Villa
  // Maafushi".
  request.meta.project_name = "  Villa Maafushi ";
  request.kwp = 5;
  request.site_drawings = {
      {.title = "Cover", .full = true, .image_base64 = pack_file_picture(2000, 1000)},
      {.title = "Layout", .full = true, .image_base64 = pack_file_picture(2000, 1000)},
      {.title = "Roof plan", .image_base64 = pack_file_picture(1000, 1000)},  // two landscape sheets
      {.title = "North", .group = "elevation", .image_base64 = pack_file_picture(400, 300)},
  };
  ProjectBlockInput block;
  block.label = "Block A";
  block.sld_png = pack_file_picture(2000, 1000);
  block.inverter_facts = InverterFacts{.name = "SUN-5K", .kw = 5, .phase = "single", .mppt_count = 2};
  request.blocks = {block};
  // Three entries: two pages, blanks alone, and one page wrapped in line breaks. The third must
  // still decode, while the second has no file in it and has to be named on the closing page.
  request.datasheet_pdfs = {base64_encode(maker_datasheet_file("Panel maker", 2)), "   ",
                            "\n" + base64_encode(maker_datasheet_file("Inverter maker", 1)) + "\n"};

  const auto bytes = project_pack_pdf(request);
  // The value is dereferenced below, so a failed pack must end the test here, showing its error
  // sentence.
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "pack.pdf").string();
  write_bytes(path, *bytes);
  expect_sound_pdf(path, "Project Pack — Villa Maafushi");

  // 2 + 2 + 1 + 1 + 1 + 3 = 10 sheets, then 2 + 1 datasheet pages and the left-out page.
  const std::vector<std::string> sizes = {kPackFileA3, kPackFileA3, kPackFileA4L, kPackFileA4L, kPackFileA4P,
                                          kPackFileA4L, kPackFileA4L, kPackFileA4L, kPackFileA4L, kPackFileA4L,
                                          kPackFileA4P,  kPackFileA4P,  kPackFileA4P,  kPackFileA4P};
  // 10 sheets + 3 datasheet pages + 1 left-out page = 14.
  EXPECT_EQ(pdf_page_size(path).pages, 14);
  EXPECT_EQ(pack_page_sizes(path), sizes);
  struct Shown {
    int page;
    const char* text;
  };
  // Pages count from 1. The labels say "of 10" in a file of 14 pages, because joined datasheets
  // and the closing page are not counted as sheets.
  const Shown shown[] = {
      {3, "Roof plan (1 of 2)"},  {4, "Roof plan (2 of 2)"},   {3, "Sheet 3 of 10"},
      {5, "Elevations"},          {5, "Sheet 5 of 10"},        {6, "Single Line Diagram - Block A"},
      {7, "Sheet 7 of 10"},       {9, "Inverter Datasheet - Block A"},
      {10, "Bill of Materials"},  {10, "Sheet 10 of 10"},      {11, "Panel maker page 1"},
      {12, "Panel maker page 2"}, {13, "Inverter maker page 1"}, {14, "Not included in this pack"},
      {14, "Datasheet 2"},        {14, "not a PDF"},
  };
  for (const auto& s : shown) {
    const std::string text = pack_words(pdf_text(path, s.page));
    EXPECT_NE(text.find(s.text), std::string::npos) << "page " << s.page << ": " << text;
  }
  // Left-out datasheets are named by their place in the request, from 1. The blank entry is the
  // second, so neither 1 nor 3 may appear here.
  const std::string left_out = pack_words(pdf_text(path, 14));
  EXPECT_EQ(left_out.find("Datasheet 1"), std::string::npos) << left_out;
  EXPECT_EQ(left_out.find("Datasheet 3"), std::string::npos) << left_out;
  // The full-page sheets carry no frame and no sheet label.
  EXPECT_EQ(pack_words(pdf_text(path, 1)).find("Sheet"), std::string::npos);
}

TEST(ProjectPackPdf, APngSheetKeepsItsExactPixelsThroughTheJoin) {
  using namespace print::testing;
  if (!pdf_checkers_installed() || !tool_installed("pdfimages")) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // Over a million pixels and under the largest side: read, written and joined, never scaled.
  const std::uint32_t w = 1500, h = 800;
  // Three bytes a pixel: 1500 * 800 * 3 = 3,600,000. Widening `w` first keeps the product in
  // std::size_t.
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  // `i * 131` alone repeats its low byte every 256 bytes; mixing in `i >> 9` changes the pattern
  // from one 512-byte run to the next, so shifted or swapped rows would show.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
  ProjectPdfRequest request;
  request.meta.project_name = "Pixels";
  request.site_drawings = {{.title = "Cover", .full = true, .image_base64 = base64_encode(rgb_png(w, h, rgb))}};
  // A datasheet is attached so that the sheet goes through the joining step as well as the drawing
  // step.
  request.datasheet_pdfs = {base64_encode(maker_datasheet_file("Panel maker", 1))};
  const auto bytes = project_pack_pdf(request);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "pack.pdf").string();
  write_bytes(path, *bytes);
  expect_sound_pdf(path, "Project Pack — Pixels");

  // The range 1 to 1 keeps to the cover page, whose first picture is written as sheet-000.ppm.
  run_tool({"pdfimages", "-f", "1", "-l", "1", path, (dir / "sheet").string()});
  std::ifstream in((dir / "sheet-000.ppm").string(), std::ios::binary);
  std::string magic;
  std::uint32_t iw = 0, ih = 0, maxval = 0;
  in >> magic >> iw >> ih >> maxval;
  // `>>` stops in front of the one white-space byte that ends the PPM header. Left unread, it
  // would shift all the pixel bytes by one.
  in.get();
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(iw, w);
  ASSERT_EQ(ih, h);
  std::vector<std::uint8_t> out(rgb.size());
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // A file with too few bytes sets the stream's fail state, which is told apart here from pixels
  // that differ.
  ASSERT_TRUE(in) << "short image data";
  EXPECT_TRUE(out == rgb) << "the sheet's pixels changed on the way";
}

TEST(ProjectPackPdf, BridgeAnswersThePackOfFactsAlone) {
  using namespace print::testing;
  if (!pdf_checkers_installed() || !zbarimg_installed()) GTEST_SKIP() << "qpdf, poppler-utils and zbar-tools are needed";
  pos::test::TempDir dir;
  struct Case {
    const char* name;
    std::string request;
    int pages;
    const char* last_page;  // a text of the last page
  } const cases[] = {
      {"facts alone",
       R"({"meta":{"projectName":"Site 9","verificationCode":"1234567890"},"kwp":5,"panelCount":12,
           "inverter":{"name":"Solis 6K","kw":6,"phase":"single"}})",
       3, "Solis 6K"},
      // A datasheet that is not base64 still reaches the merge, empty, and is named on the last page.
      {"unreadable datasheet",
       R"({"meta":{"projectName":"Site 9","verificationCode":"1234567890"},"datasheetPdfs":["*not base64*"]})", 4,
       "Datasheet 1"},
  };
  for (const auto& c : cases) {
    // The answer's text is the PDF itself as bytes, so it is written to disk unchanged and read
    // back by the same tools as a directly built pack.
    const auto outcome = solar_suite_call("solar_project_pdf", test::solar_json(c.request));
    ASSERT_EQ(outcome.kind, SolarOutcomeKind::answer) << c.name << ": " << outcome.text;
    const std::string path = (dir / (std::string(c.name) + ".pdf")).string();
    write_bytes(path, outcome.text);
    expect_sound_pdf(path, "Project Pack — Site 9");
    EXPECT_EQ(pdf_page_size(path).pages, c.pages) << c.name;
    const auto sizes = pack_page_sizes(path);
    // Guards the `begin() + 3` below, which would run past the end of a shorter list.
    ASSERT_GE(sizes.size(), 3u) << c.name;
    EXPECT_EQ(std::vector<std::string>(sizes.begin(), sizes.begin() + 3),
              (std::vector<std::string>{kPackFileA4L, kPackFileA4L, kPackFileA4L}))
        << c.name;
    const std::string first = pack_words(pdf_text(path, 1));
    EXPECT_NE(first.find("Yield Report - Overview"), std::string::npos) << first;
    // Both cases say "of 3", the four-page one too: the page naming left-out files is no numbered
    // sheet.
    EXPECT_NE(first.find("Sheet 1 of 3"), std::string::npos) << first;
    EXPECT_NE(pack_words(pdf_text(path, 3)).find("Bill of Materials"), std::string::npos) << c.name;
    EXPECT_NE(pack_words(pdf_text(path, c.pages)).find(c.last_page), std::string::npos) << c.name;
    // Two truths are compared: the heading must be there in the four-page case and must be missing
    // in the three-page one.
    EXPECT_EQ(pack_words(pdf_text(path)).find("Not included in this pack") != std::string::npos, c.pages == 4)
        << c.name;
    const std::string codes = pdf_qr_codes_at(path, (dir / c.name).string(), 150, 2);
    // The code in the request's meta has to reach the printed QR code as the address that
    // verification_url builds from it.
    EXPECT_NE(codes.find("QR-Code:" + print::verification_url("1234567890")), std::string::npos) << codes;
  }
}

// Both faults are injected through the builder's hooks, so no outside tool is needed and nothing
// is skipped.
TEST(ProjectPackPdf, BuilderFaultsAreThePapersSentence) {
  print::PdfBuilderIo io;
  io.load_fonts = [](print::PdfDocument&) -> std::expected<std::shared_ptr<print::PdfFonts>, std::string> {
    return std::unexpected(std::string("font: no faces"));
  };
  EXPECT_EQ(project_pack_pdf(ProjectPdfRequest{}, io), std::unexpected(std::string("font: no faces")));
  // Resetting drops the failing font loader; otherwise the build would stop there and never reach
  // the save hook. A save fault gains the "pdf: " prefix, while the font fault passes unchanged.
  io = {};
  io.save = [](const print::PdfDocument&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("disk full"));
  };
  EXPECT_EQ(project_pack_pdf(ProjectPdfRequest{}, io), std::unexpected(std::string("pdf: disk full")));
}

}  // namespace
}  // namespace pos::solar
