// The report document: fact cards, tables meant for print and the note on the display list, then
// the file as qpdf and poppler read it.
#include <gtest/gtest.h>

#include "print/pdf/report_pdf.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::report_pdf_tests {
namespace {

using namespace pos::print::testing;

BusinessPaperHeader sample_header() { return {{"Reef Traders Pvt Ltd", "Male'"}, "MVR", std::nullopt, std::nullopt}; }

// The facts cover money, a count, a plain number, text and an empty value. The totals agree with
// the rows (40 + 25 = 65, 1200 + 300 = 1500), and the last field, true on the second table, keeps
// that table out of print.
ReportDocument sample_report() {
  ReportDocument report;
  report.title = "Sales summary";
  report.period = "1 March 2025 - 31 March 2025";
  report.facts = {{"Sales", 12500.5, "money"}, {"Invoices", 12.6, "count"}, {"Average items", 2.5, std::nullopt},
                  {"Returns", std::string("None"), std::nullopt}, {"Margin", std::monostate{}, std::nullopt}};
  report.tables = {ReportTable{"By product", {{"Product", std::nullopt}, {"Qty", "quantity"}, {"Sales", "money"}},
                               {{std::string("Rice 5kg"), 40.0, 1200.0}, {std::string("Sugar 1kg"), 25.0, 300.0}},
                               std::vector<ReportCell>{std::string("Total"), 65.0, 1500.0}, false},
                   ReportTable{"Raw export", {{"Id", std::nullopt}}, {{std::string("hidden-row")}}, std::nullopt, true}};
  report.note = "Figures exclude voided sales.";
  return report;
}

TEST(ReportPdf, FactValuesByKind) {
  struct Case {
    ReportCell value;
    std::optional<std::string> kind;
    std::string shown;
  };
  // Halves round away from zero, so 12.5 gives 13 and -2.5 gives -3. Other numbers keep at most
  // three decimals without trailing zeros, and the kind "ratio" is treated like no kind. Text
  // ignores its kind, and an empty value shows nothing, not even the currency.
  const std::vector<Case> cases = {
      {12.6, "count", "13"},   {12.5, "count", "13"},       {-2.5, "count", "-3"},   {2.5, std::nullopt, "2.5"},
      {3.0, std::nullopt, "3"}, {1.23456, std::nullopt, "1.235"}, {1.2345, "ratio", "1.235"},
      {1234.5, "money", "MVR 1,234.50"}, {std::string("12.6"), "count", "12.6"}, {std::monostate{}, "money", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(report_fact_text({"L", c.value, c.kind}, "MVR"), c.shown) << c.shown;
}

class ReportPdfTest : public CanvasTest {};

TEST_F(ReportPdfTest, FiveFactsFourCardsThenOneAndPrintTablesOnly) {
  const ReportDocument report = sample_report();
  draw_report_document(*canvas, sample_header(), report);
  const auto texts = drawn_texts(*document, 0);
  std::vector<const DrawnText*> labels;
  // Size, colour and face together pick out the card labels from the page's other texts.
  for (const auto& t : texts)
    if (t.size == 7 && t.colour == kMuted && t.face == fonts->faces[kMedium].get()) labels.push_back(&t);
  ASSERT_EQ(labels.size(), 5u);
  // Four columns 45 mm apart: 19, 64, 109 and 154. The fifth label returns to 19, one row of 17 mm
  // lower.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(labels[i]->x, 19 + 45 * i, 0.01) << i;
  EXPECT_NEAR(labels[4]->x, 19, 0.01);
  EXPECT_NEAR(labels[4]->y, labels[0]->y + 17, 0.01);
  EXPECT_EQ(labels[1]->text, "INVOICES");
  std::size_t bands = 0;
  for (const auto& f : drawn_fills(*document, 0)) bands += f.colour == tint_colour(canvas->accent, 0.92f);
  // Five facts at four a row take two rows, matching the two tinted bands.
  EXPECT_EQ(bands, 2u);
  EXPECT_NE(find_drawn(texts, "13"), nullptr);
  EXPECT_NE(find_drawn(texts, "By product"), nullptr);
  EXPECT_EQ(find_drawn(texts, "Raw export"), nullptr);
  EXPECT_EQ(find_drawn(texts, "hidden-row"), nullptr);
  EXPECT_NE(find_drawn(texts, "Period"), nullptr);
}

TEST_F(ReportPdfTest, BlankNoteDrawsNothingAndFactsMoveWhole) {
  ReportDocument report = sample_report();
  report.tables.clear();
  // Only white space, which must draw as many texts as no note at all.
  report.note = "  \n ";
  draw_report_document(*canvas, sample_header(), report);
  const std::size_t with_blank_note = drawn_texts(*document, 0).size();
  // Drawing adds to the document, so each report needs a new one, and a new canvas bound to it;
  // otherwise the earlier texts would be counted again.
  document = std::make_shared<PdfDocument>("Test");
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  report.note.reset();
  draw_report_document(*canvas, sample_header(), report);
  EXPECT_EQ(drawn_texts(*document, 0).size(), with_blank_note);

  // Eighty facts: twenty rows of 17 mm; a row that would end past 264 starts the next page.
  document = std::make_shared<PdfDocument>("Test");
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  // Twenty rows of 17 mm need 340 mm, more than one page can hold.
  report.facts.assign(80, ReportFact{"Fact", 1.0, std::nullopt});
  draw_report_document(*canvas, sample_header(), report);
  // Page index 1 is read below, so a single page must end the test here.
  ASSERT_GE(canvas->pages.size(), 2u);
  for (std::size_t p = 0; p < canvas->pages.size(); ++p)
    for (const auto& f : drawn_fills(*document, p))
      if (f.colour == tint_colour(canvas->accent, 0.92f)) EXPECT_LE(f.points[2].y + 2, kFlowBottom);
  bool second_page_top = false;
  // A band starting at the page top shows that the row moved whole instead of being split.
  for (const auto& f : drawn_fills(*document, 1)) second_page_top |= std::abs(f.points[0].y - kPageTop) < 0.01f;
  EXPECT_TRUE(second_page_top);
}

// Has the signature of `pdf_fonts`, so it can be passed in its place to make the first step fail.
std::expected<std::shared_ptr<PdfFonts>, std::string> report_without_faces(PdfDocument&) {
  return std::unexpected("font: none");
}
// Does the same for `save_pdf_document`, the last step.
std::expected<std::string, std::string> report_writer_fails(const PdfDocument&) { return std::unexpected("pdf: closed"); }

TEST(ReportPdf, FileReadsBackAndErrorsPassThrough) {
  // Each call replaces one function and keeps the other real, so the error text shows which step
  // failed. Both run before the skip below, as they need no outside tools.
  auto no_faces = report_document_task(sample_report(), sample_header(), {&report_without_faces, &save_pdf_document});
  ASSERT_FALSE(no_faces.has_value());
  EXPECT_EQ(no_faces.error(), "font: none");
  auto no_writer = report_document_task(sample_report(), sample_header(), {&pdf_fonts, &report_writer_fails});
  ASSERT_FALSE(no_writer.has_value());
  EXPECT_EQ(no_writer.error(), "pdf: closed");

  if (!pdf_readers_installed() || !tool_installed("qpdf")) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  ReportDocument report = sample_report();
  // Replaces the default label "Period" that the drawing test finds.
  report.period_label = "Shift";
  auto bytes = report_document_task(report, sample_header());
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "report.pdf").string();
  write_bytes(path, *bytes);
  // The file's title joins the report's title and period with a space.
  const std::string info = expect_sound_pdf(path, "Sales summary 1 March 2025 - 31 March 2025");
  EXPECT_EQ(pdf_info_field(info, "Pages"), "1");
  const std::string text = pdf_layout_text(path);
  std::size_t at = 0;
  for (const char* piece : {"SALES SUMMARY", "Shift", "SALES", "INVOICES", "AVERAGE ITEMS", "RETURNS", "MVR 12,500.50",
                            "13", "2.5", "None", "MARGIN", "By product", "Rice 5kg", "1,200.00", "Sugar 1kg", "Total",
                            "1,500.00", "Figures exclude voided sales.", "Page 1 of 1"}) {
    // Searching from just past the last match checks order as well as presence: "SALES" must be
    // found after the heading "SALES SUMMARY", not inside it. "MARGIN" follows "None" because the
    // fifth card is on the second row.
    const std::size_t found = text.find(piece, at);
    // Must stop the test on a miss, since npos + 1 wraps to 0 and the search would start over.
    ASSERT_NE(found, std::string::npos) << piece << " after byte " << at << "\n" << text;
    at = found + 1;
  }
  EXPECT_EQ(text.find("hidden-row"), std::string::npos);
}

}  // namespace
}  // namespace pos::print::report_pdf_tests
