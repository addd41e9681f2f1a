// The whole proposal through proposal_pdf and the bridge, read back by the PDF tools: both passes
// give the same pages, every footer numbers its page out of the total, and failures of the faces
// or the writer end the paper with their text and no PDF.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "print/solar/bridge.hpp"
#include "print/solar/pdf/proposal_pdf.hpp"
#include "print/verification.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/solar/solar_proposal_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

using namespace print::testing;
using test::fourteen_page_proposal_json;
using test::read_proposal_request;

std::atomic<int> g_proposal_font_loads{0};
std::expected<std::shared_ptr<print::PdfFonts>, std::string> counted_fonts(print::PdfDocument& document) {
  ++g_proposal_font_loads;
  return print::pdf_fonts(document);
}
// This text comes back from proposal_pdf as it stands, while the text of broken_writer gains the
// prefix "pdf: " on its way out.
std::expected<std::shared_ptr<print::PdfFonts>, std::string> broken_fonts(print::PdfDocument&) {
  return std::unexpected(std::string("font: the face has no glyph table"));
}
std::expected<std::string, std::string> broken_writer(const print::PdfDocument&) {
  return std::unexpected(std::string("the disk is full"));
}
// Counts the pages of each pass as it saves them.
std::atomic<int> g_saved_pages{-1};
// The value -1 means no pass has saved yet. The exchange stores this pass's count and hands back
// the one before, so the first pass meets -1 and goes through, and a second pass must match it: 13
// pages and then 14 would return the error and no PDF.
std::expected<std::string, std::string> counting_writer(const print::PdfDocument& document) {
  const int pages = static_cast<int>(document.pages().size());
  const int before = g_saved_pages.exchange(pages);
  if (before >= 0 && before != pages) return std::unexpected(std::string("the passes differ"));
  return document.save();
}

TEST(SolarProposalPdf, FourteenPagesNumberedOutOfTheirTotal) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "poppler-utils or qpdf missing";
  const auto request = read_proposal_request(fourteen_page_proposal_json());
  // A count left from an earlier run in the same process would otherwise be compared with this
  // run's first pass.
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
  // A4 in points: 210 mm / 25.4 * 72 = 595.28 and 297 mm gives 841.89. Half a point is allowed for
  // rounding.
  EXPECT_NEAR(size.width_pt, 595.28, 0.5);
  EXPECT_NEAR(size.height_pt, 841.89, 0.5);

  // pdftotext collapses the two spaces around "of"; the canvas test checks them exactly.
  auto collapsed = [](std::string text) {
    // Leading blanks are dropped and a run of spaces, line ends and form feeds becomes one space,
    // so "2  of\n14" reads "2 of 14" wherever the tool breaks the line.
    std::string out;
    for (char c : text) {
      const bool blank = c == ' ' || c == '\n' || c == '\f';
      if (blank && (out.empty() || out.back() == ' ')) continue;
      out.push_back(blank ? ' ' : c);
    }
    return out;
  };
  // The first page carries no page number, yet it counts towards the total: the page after it is
  // number 2.
  EXPECT_EQ(collapsed(pdf_text(path, 1)).find(" of 14"), std::string::npos);
  EXPECT_NE(collapsed(pdf_text(path, 2)).find("2 of 14"), std::string::npos);
  const std::string last = collapsed(pdf_text(path, 14));
  EXPECT_NE(last.find("14 of 14"), std::string::npos);
  // The printed code is split into two groups of five, while the QR code's address takes the ten
  // digits unbroken.
  EXPECT_NE(last.find("Verify this document at " + print::verification_base() + " · Code 12345 67890"), std::string::npos)
      << last;
  EXPECT_EQ(pdf_qr_codes(path, (dir / "qr").string()), "QR-Code:" + print::verification_url("1234567890"));

  std::vector<std::string> faces;
  // A face that is listed but not embedded is left out, so it fails the check below.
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
  // The JSON edits above leave these three parts in place, so they are emptied on a copy of the
  // parsed request.
  bare.included.reset();
  bare.drawings.clear();
  bare.code.reset();
  const auto pdf = proposal_pdf(bare);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  const pos::test::TempDir dir;
  const std::string path = (dir / "short.pdf").string();
  write_bytes(path, *pdf);
  const std::string info = run_tool({"pdfinfo", path}).out;
  // An empty customer name leaves the dash and its trailing space in the title.
  EXPECT_EQ(pdf_info_field(info, "Title"), "Solar Proposal — ");
  EXPECT_EQ(pdf_page_size(path).pages, 8);
  // Page 8 is the last one here; without a code it has no verification line.
  EXPECT_EQ(pdf_text(path, 8).find("Verify this document"), std::string::npos);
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
  // The one load belongs to the counting pass. A count of 2 would mean the final pass had begun
  // after the failed save.
  EXPECT_EQ(g_proposal_font_loads.load(), 1);
}

TEST(SolarProposalPdf, TheBridgeAnswersTheBytesOrTheReadersSentence) {
  const auto answer = solar_suite_call("solar_proposal_pdf", test::solar_json(fourteen_page_proposal_json()));
  ASSERT_EQ(answer.kind, SolarOutcomeKind::answer) << answer.text;
  EXPECT_TRUE(answer.text.starts_with("%PDF-"));
  // A number where the reader expects a string is refused before any PDF is made, and the sentence
  // names the call.
  const auto refused = solar_suite_call("solar_proposal_pdf", test::solar_json(R"({"accent": 12})"));
  EXPECT_EQ(refused.kind, SolarOutcomeKind::error);
  EXPECT_EQ(refused.text, "Invalid solar_proposal_pdf request: invalid type: integer `12`, expected a string");
}

}  // namespace
}  // namespace pos::solar
