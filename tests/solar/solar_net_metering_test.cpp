// The net-metering application on two blank forms made here (the utilities' own are not part of
// the sources): FENAKA's with text fields, flattened once filled; STELCO's without fields, drawn
// over with its annotations kept. Read back with qpdf's library and the poppler tools.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "solar/bridge.hpp"
#include "solar/pdf/net_metering.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/tool_run.hpp"
#include "tests/solar/solar_json.hpp"
#include "tests/solar/solar_pdf_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

// Two Letter pages; on the first, fields Text1 to Text30 and Text32: the odd ones widgets with
// their own name, the even ones a widget under a named parent field.
std::string fenaka_test_form(const std::filesystem::path& dir) {
  // MediaBox stands on the page tree node, so both pages inherit their size from it.
  std::string objects = "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >> endobj\n"
                        "4 0 obj << /Type /Page /Parent 2 0 R >> endobj\n";
  std::string annots, fields;
  // Numbering starts at 10 to stay clear of objects 1 to 4, which are written with fixed numbers.
  int number = 10;
  for (int field = 1; field <= 32; ++field) {
    // The skipped field uses up no object number: Text30 takes 53 and 54, and Text32 follows with
    // 55 and 56.
    if (field == 31) continue;
    const std::string name = "(Text" + std::to_string(field) + ")";
    // Each field gets a row 20 points below the last, 14 points high: Text1 spans 740 to 754 and
    // Text32 spans 120 to 134, so all stay on the page without overlapping.
    const std::string rect = "/Rect [40 " + std::to_string(760 - field * 20) + " 300 " + std::to_string(774 - field * 20) + "]";
    const std::string widget = std::to_string(number) + " 0 R";
    // The page lists the widget in both shapes; the form's field list gets the widget itself for
    // odd fields and the parent for even ones.
    annots += widget + " ";
    if (field % 2 == 1) {
      objects += std::to_string(number) + " 0 obj << /Type /Annot /Subtype /Widget /FT /Tx /T " + name + " " + rect +
                 " /P 3 0 R >> endobj\n";
      fields += widget + " ";
      ++number;
    } else {
      // The parent takes the number right after its widget, as in 11 and 12 for Text2. Type and
      // name stand on the parent alone, so a filler has to go up from the widget to learn which
      // field it is.
      const std::string parent = std::to_string(number + 1) + " 0 R";
      objects += std::to_string(number) + " 0 obj << /Type /Annot /Subtype /Widget /Parent " + parent + " " + rect +
                 " /P 3 0 R >> endobj\n";
      objects += std::to_string(number + 1) + " 0 obj << /FT /Tx /T " + name + " /Kids [" + widget + "] >> endobj\n";
      fields += parent + " ";
      number += 2;
    }
  }
  // The catalogue and the first page come last because their lists are complete only after the
  // loop; PDF objects are found by number, not by their place in the text.
  objects += "1 0 obj << /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >> endobj\n";
  objects += "3 0 obj << /Type /Page /Parent 2 0 R /Annots [" + annots + "] >> endobj\n";
  return test::qpdf_fixture(dir, "fenaka-form", objects);
}

// Two A4 pages without fields; a link on the first page.
std::string stelco_test_form(const std::filesystem::path& dir) {
  // The catalogue has no AcroForm, and the link is the annotation that must still be there after
  // drawing.
  return test::qpdf_fixture(dir, "stelco-form",
                            "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                            "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595.276 841.89] >> endobj\n"
                            "3 0 obj << /Type /Page /Parent 2 0 R /Annots [5 0 R] >> endobj\n"
                            "4 0 obj << /Type /Page /Parent 2 0 R >> endobj\n"
                            "5 0 obj << /Type /Annot /Subtype /Link /Rect [10 10 50 20] >> endobj\n");
}

class SolarNetMeteringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test's body is not run, so the forms and io.form may
    // stay unset.
    if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
    fenaka = fenaka_test_form(dir.path());
    stelco = stelco_test_form(dir.path());
    // The views handed out point into the fixture's own strings, so fenaka and stelco must not
    // change while a form is in use. Returning a local copy here would leave the view dangling.
    io.form = [this](ElectricUtility utility) -> std::optional<std::string_view> {
      return utility == ElectricUtility::fenaka ? fenaka : stelco;
    };
  }
  // The file name is the same each time, so a second call overwrites the first paper; a path must
  // be read before the next one is saved.
  std::string saved(const std::string& bytes) {
    const auto path = (dir / "application.pdf").string();
    print::testing::write_bytes(path, bytes);
    return path;
  }
  pos::test::TempDir dir;
  std::string fenaka, stelco;
  NetMeteringIo io;
};

struct FirstPage {
  bool annots = false, form = false, overlay = false;
};
// Reads what the tests need into plain flags while the QPDF object is still alive. The form flag
// belongs to the whole document, the other two to its first page.
FirstPage first_page(const std::string& bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("application", bytes.data(), bytes.size());
  QPDFObjectHandle page = pdf.getAllPages().front();
  return {page.hasKey("/Annots"), pdf.getRoot().hasKey("/AcroForm"),
          page.getKey("/Resources").getKey("/XObject").hasKey("/SolarOv")};
}

TEST_F(SolarNetMeteringTest, FormsKeepTheirPagesAndFenakaLosesItsFields) {
  struct Case {
    ElectricUtility utility;
    double width, height;
    bool annots, form;
  } const cases[] = {{ElectricUtility::fenaka, 612, 792, false, false},
                     {ElectricUtility::stelco, 595.276, 841.89, true, false}};
  for (const auto& c : cases) {
    // No values are given, yet the overlay is expected on both forms: it is drawn even when there
    // is nothing to fill in.
    const auto pdf = net_metering_application_pdf(c.utility, std::nullopt, false, io);
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    const auto path = saved(*pdf);
    const auto size = print::testing::pdf_page_size(path);
    EXPECT_EQ(size.pages, 2);
    EXPECT_NEAR(size.width_pt, c.width, 0.01);
    EXPECT_NEAR(size.height_pt, c.height, 0.01);
    const auto page = first_page(*pdf);
    // FENAKA's annotations are its field widgets, which go with the flattening; STELCO's link has
    // to survive.
    EXPECT_EQ(page.annots, c.annots);
    EXPECT_EQ(page.form, c.form);
    EXPECT_TRUE(page.overlay);
    EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
  }
}

TEST_F(SolarNetMeteringTest, WithoutAnEngineerTheInstallerSectionStaysBlank) {
  const std::map<std::string, std::string> values{{"applicantName", "Ahmed Ali"}, {"installerName", "Hassan Engineer"},
                                                  {"meterNumber", "M-4410"}};
  // Four papers are made, each utility with and without the engineer. The applicant and the meter
  // number must show on all of them, so a paper that lost its whole text would not pass for one
  // with a blank installer section.
  for (const auto utility : {ElectricUtility::fenaka, ElectricUtility::stelco}) {
    for (const bool without : {false, true}) {
      const auto pdf = net_metering_application_pdf(utility, values, without, io);
      ASSERT_TRUE(pdf.has_value()) << pdf.error();
      const auto text = print::testing::pdf_text(saved(*pdf));
      EXPECT_NE(text.find("Ahmed Ali"), std::string::npos) << text;
      EXPECT_NE(text.find("M-4410"), std::string::npos) << text;
      // One comparison covers both ways: with `without` false the name must be found, with it true
      // the name must be missing although the values still hold it.
      EXPECT_EQ(text.find("Hassan Engineer") != std::string::npos, !without) << text;
    }
  }
}

TEST_F(SolarNetMeteringTest, AFormNotInTheBuildIsSaidSo) {
  const NetMeteringIo none{.form = [](ElectricUtility) -> std::optional<std::string_view> { return std::nullopt; }};
  EXPECT_EQ(net_metering_application_pdf(ElectricUtility::fenaka, std::nullopt, false, none),
            std::unexpected(std::string("The FENAKA application form is not part of this build.")));
  EXPECT_EQ(net_metering_application_pdf(ElectricUtility::stelco, std::nullopt, true, none),
            std::unexpected(std::string("The STELCO application form is not part of this build.")));
  // A damaged form gives the page-size reading's error, not a paper.
  const NetMeteringIo damaged{.form = [](ElectricUtility) -> std::optional<std::string_view> { return "%PDF-1.4 no"; }};
  // The bytes begin like a PDF but hold no pages, so the form counts as present and the refusal
  // comes from reading it.
  const auto refused = net_metering_application_pdf(ElectricUtility::fenaka, std::nullopt, false, damaged);
  ASSERT_FALSE(refused.has_value());
  // Only the start of the message is pinned; the wording after it may change.
  EXPECT_TRUE(refused.error().starts_with("PDF ")) << refused.error();
}

TEST(SolarNetMeteringBridge, TheArmAnswersTheBuildsForm) {
  // This build's forms are whatever its configure step was given; without one the arm answers
  // the sentence, with one the PDF.
  for (const auto& [utility, name] : {std::pair{ElectricUtility::fenaka, "fenaka"}, std::pair{ElectricUtility::stelco, "stelco"}}) {
    const auto outcome = solar_suite_call("solar_net_metering", test::solar_json(std::string(R"({"utility":")") + name + "\"}"));
    // The expectation follows the build: utility_blank_form tells whether a form is there, so the
    // test holds in either configuration.
    if (utility_blank_form(utility)) {
      EXPECT_EQ(outcome.kind, SolarOutcomeKind::answer) << outcome.text;
      EXPECT_TRUE(outcome.text.starts_with("%PDF")) << name;
    } else {
      // The whole outcome is compared, its kind along with its sentence.
      EXPECT_EQ(outcome, solar_error(utility_form_missing(utility))) << name;
    }
    const auto bundle =
        solar_suite_call("solar_net_metering_bundle", test::solar_json(std::string(R"({"utility":")") + name + "\"}"));
    // With no uploads in the request, the package must refuse with the same sentence as the
    // application does.
    if (!utility_blank_form(utility)) EXPECT_EQ(bundle, solar_error(utility_form_missing(utility))) << name;
    else EXPECT_TRUE(bundle.text.starts_with("%PDF")) << name;
  }
}

}  // namespace
}  // namespace pos::solar
