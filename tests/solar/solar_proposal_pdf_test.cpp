// The whole proposal through proposal_pdf and the bridge, read back by the PDF tools: both passes
// give the same pages, every footer numbers its page out of the total, and failures of the faces
// or the writer end the paper with their text and no PDF.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <atomic>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "print/verification.hpp"
#include "solar/bridge.hpp"
#include "solar/pdf/proposal_pages.hpp"
#include "solar/pdf/proposal_pdf.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/solar/solar_picture_files.hpp"
#include "tests/solar/solar_proposal_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

using namespace print::testing;
using test::quarters_picture;
using test::fourteen_page_proposal_json;
using test::read_proposal_request;

std::atomic<int> g_proposal_font_loads{0};
std::expected<std::shared_ptr<print::PdfFonts>, std::string> counted_fonts(print::PdfDocument& document) {
  ++g_proposal_font_loads;
  return print::pdf_fonts(document);
}
std::expected<std::shared_ptr<print::PdfFonts>, std::string> broken_fonts(print::PdfDocument&) {
  return std::unexpected(std::string("font: the face has no glyph table"));
}
std::expected<std::string, std::string> broken_writer(const print::PdfDocument&) {
  return std::unexpected(std::string("the disk is full"));
}
// Counts the pages of each pass as it saves them.
std::atomic<int> g_saved_pages{-1};
std::expected<std::string, std::string> counting_writer(const print::PdfDocument& document) {
  const int pages = static_cast<int>(document.pages().size());
  const int before = g_saved_pages.exchange(pages);
  if (before >= 0 && before != pages) return std::unexpected(std::string("the passes differ"));
  return document.save();
}

TEST(SolarProposalPdf, FourteenPagesNumberedOutOfTheirTotal) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "poppler-utils or qpdf missing";
  const auto request = read_proposal_request(fourteen_page_proposal_json());
  g_saved_pages = -1;
  const auto pdf = proposal_pdf(request, {&print::pdf_fonts, &counting_writer});
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ(g_saved_pages.load(), 14);

  const pos::test::TempDir dir;
  const std::string path = (dir / "proposal.pdf").string();
  write_bytes(path, *pdf);
  const std::string info = expect_sound_pdf(path, "Solar Proposal — Ali Ahmed");
  const auto size = pdf_page_size(path);
  EXPECT_EQ(size.pages, 14);
  EXPECT_NEAR(size.width_pt, 595.28, 0.5);
  EXPECT_NEAR(size.height_pt, 841.89, 0.5);

  // pdftotext collapses the two spaces around "of"; the canvas test checks them exactly.
  auto collapsed = [](std::string text) {
    std::string out;
    for (char c : text) {
      const bool blank = c == ' ' || c == '\n' || c == '\f';
      if (blank && (out.empty() || out.back() == ' ')) continue;
      out.push_back(blank ? ' ' : c);
    }
    return out;
  };
  EXPECT_EQ(collapsed(pdf_text(path, 1)).find(" of 14"), std::string::npos);
  EXPECT_NE(collapsed(pdf_text(path, 2)).find("2 of 14"), std::string::npos);
  const std::string last = collapsed(pdf_text(path, 14));
  EXPECT_NE(last.find("14 of 14"), std::string::npos);
  EXPECT_NE(last.find("Verify this document at " + print::verification_base() + " · Code 12345 67890"), std::string::npos)
      << last;
  EXPECT_EQ(pdf_qr_codes(path, (dir / "qr").string()), "QR-Code:" + print::verification_url("1234567890"));

  std::vector<std::string> faces;
  for (const auto& font : pdf_listed_fonts(path))
    if (font.embedded) faces.push_back(font.name);
  for (const char* face : {"Poppins-Regular", "Poppins-Medium", "Poppins-SemiBold", "Poppins-Bold"})
    EXPECT_NE(std::find(faces.begin(), faces.end(), face), faces.end()) << face;
}

TEST(SolarProposalPdf, AbsentPagesShortenTheProposal) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils missing";
  // No upgrade, no capacity, no included list, no pack, no electrical check, no drawing, no name.
  const auto request = read_proposal_request(fourteen_page_proposal_json(
      R"(, "customerName": "", "upgrade": null, "capacity": {"dailyKwh": 0}, "applicationPack": null,
      "electrical": null)"));
  auto bare = request;
  bare.included.reset();
  bare.drawings.clear();
  bare.code.reset();
  const auto pdf = proposal_pdf(bare);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  const pos::test::TempDir dir;
  const std::string path = (dir / "short.pdf").string();
  write_bytes(path, *pdf);
  const std::string info = run_tool({"pdfinfo", path}).out;
  EXPECT_EQ(pdf_info_field(info, "Title"), "Solar Proposal — ");
  EXPECT_EQ(pdf_page_size(path).pages, 8);
  EXPECT_EQ(pdf_text(path, 8).find("Verify this document"), std::string::npos);
}

TEST(SolarProposalPdf, PhotoDrawingsAreEmbeddedAsJpegAndRenderAsDrawn) {
  if (!pdf_checkers_installed() || !tool_installed("pdfimages")) GTEST_SKIP() << "poppler-utils or qpdf missing";
  auto request = read_proposal_request(fourteen_page_proposal_json());
  // A photo, then a plan: the photo is kept as JPEG, the plan's pixels exactly (deflated).
  const std::string place = "Taken at 4.1755 N, 73.5093 E";
  const std::string photo = quarters_picture("JPEG", 400, 300, place);
  ASSERT_NE(photo.find(place), std::string::npos);
  request.drawings = {{base64_encode(photo), 0, 0},
                      {base64_encode(quarters_picture("PNG", 300, 400)), 0, 0}};
  g_saved_pages = -1;
  const auto pdf = proposal_pdf(request, {&print::pdf_fonts, &counting_writer});
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ(g_saved_pages.load(), 15);

  const pos::test::TempDir dir;
  const std::string path = (dir / "drawings.pdf").string();
  write_bytes(path, *pdf);
  expect_sound_pdf(path, "Solar Proposal — Ali Ahmed");
  // The photo's own data (here a comment; camera data alike) stays out of the customer's copy.
  EXPECT_EQ(pdf->find(place), std::string::npos);
  // `pdfimages -list`: page, num, type, width, height, color, comp, bpc, enc, ...
  std::map<int, std::string> drawings;  // page: "width height colour enc"
  std::istringstream list(run_tool({"pdfimages", "-list", path}).out);
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream row(line);
    int page = 0, num = 0;
    std::string type, width, height, colour, comp, bpc, enc;
    if (row >> page >> num >> type >> width >> height >> colour >> comp >> bpc >> enc && page >= 14)
      drawings[page] = width + " " + height + " " + colour + " " + enc;
  }
  EXPECT_EQ(drawings, (std::map<int, std::string>{{14, "400 300 rgb jpeg"}, {15, "300 400 rgb image"}}));

  // Each quarter's middle in the render of its page, inside the box the drawing page placed.
  struct Probe {
    int page;
    int quarter;  // 0 top left, 1 top right, 2 bottom left, 3 bottom right
  };
  static constexpr int kColours[4][3] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 210}, {250, 250, 250}};
  const Probe probes[] = {{14, 0}, {14, 1}, {14, 2}, {14, 3}, {15, 0}, {15, 3}};
  std::map<int, ColourPage> renders;
  for (const auto& p : probes) {
    if (!renders.contains(p.page))
      renders[p.page] = pdf_colour_page(path, (dir / ("page" + std::to_string(p.page))).string(), p.page, 50);
    ASSERT_GT(renders[p.page].width, 0) << p.page;
    const DrawingBox box = p.page == 14 ? drawing_box(0, 0, 400, 300) : drawing_box(0, 0, 300, 400);
    const auto got = renders[p.page].at_mm(box.x + box.w * (p.quarter % 2 ? 0.75 : 0.25),
                                           box.y + box.h * (p.quarter / 2 ? 0.75 : 0.25));
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[c], kColours[p.quarter][c], 12) << "page " << p.page << " quarter " << p.quarter << " channel " << c;
  }
}

TEST(SolarProposalPdf, FailuresEndThePaperWithTheirText) {
  const auto request = read_proposal_request(fourteen_page_proposal_json());
  const auto fonts = proposal_pdf(request, {&broken_fonts, &print::save_pdf_document});
  ASSERT_FALSE(fonts.has_value());
  EXPECT_EQ(fonts.error(), "font: the face has no glyph table");

  // The counting pass fails to save: the final pass never loads its faces.
  g_proposal_font_loads = 0;
  const auto writer = proposal_pdf(request, {&counted_fonts, &broken_writer});
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error(), "pdf: the disk is full");
  EXPECT_EQ(g_proposal_font_loads.load(), 1);
}

TEST(SolarProposalPdf, TheBridgeAnswersTheBytesOrTheReadersSentence) {
  const auto answer = solar_suite_call("solar_proposal_pdf", test::solar_json(fourteen_page_proposal_json()));
  ASSERT_EQ(answer.kind, SolarOutcomeKind::answer) << answer.text;
  EXPECT_TRUE(answer.text.starts_with("%PDF-"));
  const auto refused = solar_suite_call("solar_proposal_pdf", test::solar_json(R"({"accent": 12})"));
  EXPECT_EQ(refused.kind, SolarOutcomeKind::error);
  EXPECT_EQ(refused.text, "Invalid solar_proposal_pdf request: invalid type: integer `12`, expected a string");
}

}  // namespace
}  // namespace pos::solar
