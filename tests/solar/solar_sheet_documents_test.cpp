// The bill of materials and yield report papers as files: read back by qpdf, poppler's readers
// and zbarimg, built directly and through the bridge.
#include <gtest/gtest.h>

#include <string>

#include "print/verification.hpp"
#include "solar/bridge.hpp"
#include "solar/pdf/sheet_documents.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/zbar_image.hpp"
#include "tests/solar/solar_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

// A4 landscape in points.
void expect_landscape_a4(const std::string& path, int pages) {
  using namespace print::testing;
  // Both sides are tested because a portrait sheet would have the same two figures the other way
  // round. 297 mm x 72 / 25.4 is 841.89 pt and 210 mm is 595.28 pt; the 0.1 pt of play is about
  // 0.035 mm.
  const auto size = pdf_page_size(path);
  EXPECT_NEAR(size.width_pt, 841.89, 0.1) << path;
  EXPECT_NEAR(size.height_pt, 595.28, 0.1) << path;
  EXPECT_EQ(size.pages, pages) << path;
}

// The words of one page, pages counted from 1, joined by single spaces. The reader hands back
// separate words, so a phrase such as "2 strings of 6" can only be searched for once they are
// joined; the first word gets no space before it.
std::string sheet_words(const std::string& path, int page) {
  using namespace print::testing;
  std::string words;
  for (const auto& w : pdf_words(path, page)) words += (words.empty() ? "" : " ") + w.text;
  return words;
}

TEST(SolarSheetDocuments, BillOfMaterialsFile) {
  using namespace print::testing;
  // zbarimg is asked for here alone, as this is the one test that reads a QR code back.
  if (!pdf_checkers_installed() || !zbarimg_installed()) GTEST_SKIP() << "qpdf, poppler-utils and zbar-tools are needed";
  BomPdfRequest request;
  request.meta.project_name = "Villa Maafushi";
  // The sheet prints the ten digits in groups of five, so the words are searched for "12345
  // 67890", while the QR code is checked with the digits unbroken.
  request.meta.verification_code = "1234567890";
  request.panel = {.name = "Tiger Neo 450", .wp = 450};
  request.panel_count = 12;
  request.design.string_count = 2;
  request.design.panels_per_string = 6;
  const auto bytes = bom_document(request);
  // An assertion, not an expectation: the bytes are dereferenced below, which is only valid when
  // the builder succeeded.
  ASSERT_TRUE(bytes.has_value()) << bytes.error();

  pos::test::TempDir dir;
  const std::string path = (dir / "bom.pdf").string();
  write_bytes(path, *bytes);
  expect_sound_pdf(path, "Bill of Materials");
  expect_landscape_a4(path, 1);
  const std::string words = sheet_words(path, 1);
  for (const char* shown : {"Bill of Materials", "Villa Maafushi", "Tiger Neo 450", "450 W", "2 strings of 6",
                            "Sheet 1 of 1", "12345 67890"})
    EXPECT_NE(words.find(shown), std::string::npos) << shown << " in " << words;
  // zbarimg puts "QR-Code:" before what it decodes. The address is taken from verification_url, so
  // the check follows that function instead of repeating its result.
  const std::string codes = pdf_qr_codes_at(path, (dir / "bom").string(), 150, 2);
  EXPECT_NE(codes.find("QR-Code:" + print::verification_url("1234567890")), std::string::npos) << codes;
}

TEST(SolarSheetDocuments, YieldReportFileOnTwoSheets) {
  using namespace print::testing;
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  YieldPdfRequest request;
  request.kwp = 5;
  // 7300 is to come out with a thousands separator, as "7,300 kWh". No currency is set, so the
  // forecast's "MVR" is the request's default.
  request.yield_result.annual_kwh = 7300;
  request.yield_result.tariff = 3.83;
  // This flag is behind the words "if all used on site" that the second sheet must carry after the
  // tariff.
  request.zero_export = true;
  const auto bytes = yield_report_document(request);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();

  pos::test::TempDir dir;
  const std::string path = (dir / "yield.pdf").string();
  write_bytes(path, *bytes);
  expect_sound_pdf(path, "Yield Report");
  expect_landscape_a4(path, 2);
  const std::string overview = sheet_words(path, 1), forecast = sheet_words(path, 2);
  EXPECT_NE(overview.find("7,300 kWh"), std::string::npos) << overview;
  EXPECT_NE(overview.find("Sheet 1 of 2"), std::string::npos) << overview;
  EXPECT_NE(forecast.find("Sheet 2 of 2"), std::string::npos) << forecast;
  EXPECT_NE(forecast.find("at MVR 3.83 a unit, if all used on site"), std::string::npos) << forecast;
}

TEST(SolarSheetDocuments, BuilderFaultsAreTheirSentences) {
  using namespace print::testing;
  // The builder's steps can be replaced one by one; what is not set here keeps its default. A font
  // error comes back word for word, while a save error gets "pdf: " put before it.
  print::PdfBuilderIo io;
  io.load_fonts = [](print::PdfDocument&) -> std::expected<std::shared_ptr<print::PdfFonts>, std::string> {
    return std::unexpected(std::string("font: no faces"));
  };
  EXPECT_EQ(bom_document(BomPdfRequest{}, io), std::unexpected(std::string("font: no faces")));
  // Puts the default font loader back. With the failing one still in place the second builder
  // would stop at the fonts and never reach the save step.
  io = {};
  io.save = [](const print::PdfDocument&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("disk full"));
  };
  EXPECT_EQ(yield_report_document(YieldPdfRequest{}, io), std::unexpected(std::string("pdf: disk full")));
}

TEST(SolarSheetDocuments, BridgeAnswersBothPapers) {
  using namespace print::testing;
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // The shown text proves that request members arrive: 2 batteries of 5.12 kWh make 10.24, printed
  // as "10.2 kWh bank". The yield request gives a currency but no tariff, hence "USD 0.00".
  struct Case {
    const char* op;
    const char* request;
    const char* title;
    int pages;
    const char* shown;
  } const cases[] = {
      {"solar_bom_pdf",
       R"({"meta":{"projectName":"Site 9"},"panel":{"name":"Neo","wp":450},"panelCount":8,
           "battery":{"name":"US5000","kwh":5.12,"count":2}})",
       "Bill of Materials", 1, "10.2 kWh bank"},
      {"solar_yield_pdf", R"({"kwp":5,"currency":"USD","meta":{"projectName":"Site 9"}})", "Yield Report", 2,
       "at USD 0.00 a unit"},
  };
  pos::test::TempDir dir;
  for (const auto& c : cases) {
    const auto outcome = solar_suite_call(c.op, test::solar_json(c.request));
    ASSERT_EQ(outcome.kind, SolarOutcomeKind::answer) << c.op << ": " << outcome.text;
    // Named after the operation, so the two papers do not overwrite each other in the shared
    // directory.
    const std::string path = (dir / (std::string(c.op) + ".pdf")).string();
    // For these operations the answer's text is the PDF itself, written out byte for byte.
    write_bytes(path, outcome.text);
    expect_sound_pdf(path, c.title);
    expect_landscape_a4(path, c.pages);
    // Searches the text of the whole file, as the phrase may stand on either sheet of the yield
    // report.
    EXPECT_NE(pdf_text(path).find(c.shown), std::string::npos) << c.op;
  }
}

}  // namespace
}  // namespace pos::solar
