// The statement of account: the panel, ageing strip and rows on the display list, then the file as
// qpdf, poppler and zbar read it.
#include <gtest/gtest.h>

#include "print/pdf/statement.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"
#include "print/verification.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::statement_tests {
namespace {

using namespace pos::print::testing;

// Checks the statement of account at two levels. The StatementTest cases work on the canvas and
// its document in memory, reading drawn texts, colours and positions back from the display list,
// so they need no outside tools. The StatementPdf cases go through render_statement_pdf, first
// with their own font and save hooks to see titles and errors, then as a written file read back by
// the PDF tools. Their papers come from sample_statement, whose amount due, ageing and rows are
// set independently and do not add up.
StatementPaper sample_statement(std::size_t lines) {
  StatementPaper paper;
  paper.business.name = "Reef Traders Pvt Ltd";
  paper.customer.name = "Aminath Ali";
  paper.customer.phone = "7771234";
  paper.date = "2025-03-31";
  paper.currency = "MVR";
  // Row i is INV-(1000 + i) for an amount of 100 + i and a balance of 100 x (i + 1). The balance
  // is not a running sum: row 1 has amount 101 and balance 200. Sixty rows end at INV-1059 with
  // 6,000.00, which the file test searches for.
  for (std::size_t i = 0; i < lines; ++i)
    paper.lines.push_back({"2025-03-01", "INV-" + std::to_string(1000 + i), "Invoice", "2025-04-01", 100.0 + i, 0,
                           100.0 * (i + 1)});
  paper.amount_due = 1234.5;
  paper.ageing = {100, 0, 25, 0, 40};
  paper.verification_code = "1234567890";
  return paper;
}

class StatementTest : public CanvasTest {
 protected:
  // The title travels as an argument beside the paper, so a test that sets only paper.title still
  // passes the default title here.
  void draw(const StatementPaper& paper, std::string_view title = "Statement of account") {
    draw_statement(*canvas, paper, title, paper.verification_code);
  }
  // Each call builds a new vector, so a test that keeps pointers to entries must first hold the
  // result in a variable that outlives them.
  std::vector<DrawnText> texts(std::size_t page = 0) const { return drawn_texts(*document, page); }
};

TEST_F(StatementTest, AmountDueShrinksToFitButNotBelowTwelvePoints) {
  // The amounts cover three outcomes: the full 20 points, a size shrunk below 20, and the floor of
  // 12.
  for (const std::string amount : {"MVR 12.00", "MVR 1,234,567,890.00", "MVR 999,999,999,999,999,999,999,999.00"}) {
    const float size = amount_due_size(*fonts, amount);
    EXPECT_GE(size, 12) << amount;
    EXPECT_LE(size, 20) << amount;
    // A shrunk size must be needed: one point more would pass the 66 mm available, so the search
    // may not stop more than a point too low.
    if (size < 20) EXPECT_GT(canvas->text_width(kBold, amount, size + 1), 66) << amount;
    // The fit is required only above the floor. At 12 points the amount may run wider than 66 mm,
    // because legibility wins over fitting.
    if (size > 12) EXPECT_LE(canvas->text_width(kBold, amount, size), 66) << amount;
  }
  EXPECT_EQ(amount_due_size(*fonts, "MVR 12.00"), 20);
  EXPECT_LT(amount_due_size(*fonts, "MVR 1,234,567,890.00"), 20);
  EXPECT_EQ(amount_due_size(*fonts, "MVR 999,999,999,999,999,999,999,999.00"), 12);
}

TEST_F(StatementTest, AgeingZerosMutedOldestBucketsInAccent) {
  StatementPaper paper = sample_statement(1);
  // The sample has two empty buckets. Giving the fourth one 70 makes the five figures distinct, so
  // each can be found by its text, and puts a non-zero amount in both of the oldest buckets.
  paper.ageing = {100, 0, 25, 70, 40};
  draw(paper);
  const auto all = texts();
  struct Case {
    std::string label, value;
    Rgb colour;
  };
  const std::vector<Case> cases = {{"Current", "100.00", kInk},
                                   {"1\u201330 days", "0.00", kMuted},
                                   {"31\u201360 days", "25.00", kInk},
                                   {"61\u201390 days", "70.00", canvas->accent},
                                   {"Over 90 days", "40.00", canvas->accent}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto* label = find_drawn(all, cases[i].label);
    ASSERT_NE(label, nullptr) << cases[i].label;
    const DrawnText* value = nullptr;
    // Text alone is ambiguous, since the single row also has an amount and a balance of 100.00.
    // The size of 9.5 picks out the figure in the strip.
    for (const auto& t : all)
      if (t.text == cases[i].value && t.size == 9.5f) value = &t;
    ASSERT_NE(value, nullptr) << cases[i].value;
    EXPECT_EQ(value->colour, cases[i].colour) << cases[i].label;
    // Centred in its 36 mm column.
    const float centre = (i + 0.5f) * 36 + 15;
    // The x of a text is its left edge, so half the measured width is added to reach its middle.
    // For the third column the centre is 2.5 x 36 + 15 = 105 mm, the middle of an A4 page.
    EXPECT_NEAR(value->x + canvas->text_width(kMedium, value->text, 9.5f) / 2, centre, 0.01) << cases[i].label;
  }
}

TEST_F(StatementTest, EmptyStatementSaysSoThenTotals) {
  StatementPaper paper = sample_statement(0);
  // A till balance of zero must print no row of its own, while the total due appears even without
  // transactions.
  paper.till_balance = 0;
  draw(paper);
  const auto all = texts();
  const auto* none = find_drawn(all, "No transactions in this period.");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->colour, kMuted);
  EXPECT_NE(find_drawn(all, "Total due"), nullptr);
  EXPECT_EQ(find_drawn(all, "Till balance (credit sales)"), nullptr);
}

TEST_F(StatementTest, MissingDueAndZeroFiguresShowAMutedDash) {
  StatementPaper paper = sample_statement(0);
  // The first row's due date is blanks and the second's is absent; both count as missing. The
  // figures after it are amount, paid and balance, so the payment has no amount and the invoice
  // nothing paid.
  paper.lines = {{"2025-03-02", "PAY-1", "Payment", "   ", 0, 250, 0}, {"2025-03-03", "INV-2", "Invoice", std::nullopt, 80, 0, 80}};
  draw(paper);
  std::vector<const DrawnText*> dashes;
  const auto all = texts();
  for (const auto& t : all)
    if (t.text == "\u2013") dashes.push_back(&t);
  // Row 1: due and amount; row 2: due and paid.
  ASSERT_EQ(dashes.size(), 4u);
  for (const auto* d : dashes) EXPECT_EQ(d->colour, kMuted);
  EXPECT_NE(find_drawn(all, "0.00"), nullptr);  // the zero balance is still a figure
  EXPECT_NE(find_drawn(all, "2 March"), nullptr);
}

TEST_F(StatementTest, LetterheadLinePlanPeriodOrDateOnly) {
  struct Case {
    std::optional<std::string> title, period;
    std::string expected;  // the second row's label, empty for none
  };
  // What varies is paper.title and the period. A title for an instalment plan turns the label from
  // Period to Plan, and a period of blanks gives no second row at all.
  const std::vector<Case> cases = {{"Installment plan statement", " PLAN-7 ", "Plan"},
                                   {std::nullopt, "March 2025", "Period"},
                                   {std::nullopt, "   ", ""}};
  for (const auto& c : cases) {
    // Drawing adds to the document, so each case needs an empty one; otherwise a label from an
    // earlier case would still be found. The canvas is rebuilt after it because it draws into the
    // document it is given.
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    StatementPaper paper = sample_statement(1);
    paper.title = c.title;
    paper.period = c.period;
    draw(paper);
    const auto all = texts();
    // Comparing two booleans checks presence and absence at once, so a Plan label beside an
    // expected Period fails too.
    EXPECT_EQ(find_drawn(all, "Plan") != nullptr, c.expected == "Plan");
    EXPECT_EQ(find_drawn(all, "Period") != nullptr, c.expected == "Period");
    if (!c.expected.empty()) {
      // The value is printed trimmed: " PLAN-7 " must be found as "PLAN-7".
      EXPECT_NE(find_drawn(all, trim_unicode(*c.period)), nullptr);
    }
  }
}

TEST_F(StatementTest, RowsMoveWholeUnderARepeatedHeader) {
  StatementPaper paper = sample_statement(0);
  // Every third reference wraps to two lines, so rows differ in height.
  for (int i = 0; i < 70; ++i)
    paper.lines.push_back({"2025-03-01", i % 3 ? "R-" + std::to_string(i) : "LONG-REFERENCE-NUMBER " + std::to_string(i),
                           "Invoice", "2025-04-01", 10, 0, 10.0 * (i + 1)});
  draw(paper);
  ASSERT_GE(canvas->pages.size(), 2u);
  for (std::size_t p = 0; p < canvas->pages.size(); ++p) {
    const auto all = texts(p);
    int heads = 0;
    // White text marks the table's header cell, which must appear on every page that the rows
    // reach.
    for (const auto& t : all) heads += t.text == "Balance" && t.colour == kWhite;
    EXPECT_GE(heads, 1) << "page " << p;
    // Above the footer band nothing passes the flow bottom.
    for (const auto& t : all)
      if (t.y < 268) EXPECT_LT(t.y, kFlowBottom) << t.text;
  }
  std::size_t balances = 0;
  for (std::size_t p = 0; p < canvas->pages.size(); ++p)
    for (const auto& t : texts(p))
      if (t.text == "1 March") {  // the date wraps in its 19 mm
        // This counts rows, because the due dates read 1 April and so only a row's own date
        // matches.
        ++balances;
        // Its balance (Medium) stands on the same page and baseline: the row was not split.
        bool same_page = false;
        // The balance is recognised by its Medium face and its baseline rather than its value, so
        // changing the face of that column breaks this check.
        for (const auto& u : texts(p)) same_page |= u.face == fonts->faces[kMedium].get() && std::abs(u.y - t.y) < 0.01;
        EXPECT_TRUE(same_page);
      }
  // Exactly one date per row means that no row was lost or drawn twice at a page break.
  EXPECT_EQ(balances, 70u);
}

// Has the signature of pdf_fonts, so it can take the font loader's slot in the render hooks. Its
// message must reach the caller unchanged.
std::expected<std::shared_ptr<PdfFonts>, std::string> statement_without_faces(PdfDocument&) {
  return std::unexpected("font: no faces");
}
// Takes the slot of save_pdf_document and fails after the document has been handed over for
// writing.
std::expected<std::string, std::string> statement_writer_fails(const PdfDocument&) {
  return std::unexpected("pdf: write error");
}

TEST(StatementPdf, TitlesFromThePartyNameAndErrors) {
  struct Case {
    std::optional<std::string> title;
    std::string name, pdf_title;
  };
  // The party name is trimmed before it is joined to the title, and a blank name leaves no
  // trailing space.
  const std::vector<Case> cases = {{std::nullopt, "  Ali  ", "Statement of account Ali"},
                                   {std::nullopt, "   ", "Statement of account"},
                                   {"Supplier statement", "Bodu Store", "Supplier statement Bodu Store"}};
  for (const auto& c : cases) {
    StatementPaper paper = sample_statement(2);
    paper.title = c.title;
    paper.customer.name = c.name;
    std::string seen;
    // The save hook returns the document's title in place of PDF bytes, so the title can be
    // compared without parsing a file.
    auto bytes = render_statement_pdf(paper, {&pdf_fonts, [](const PdfDocument& d) {
                                                // Both returns spell out the same expected type
                                                // because the lambda's return type is deduced and
                                                // must agree between them.
                                                if (d.title().empty()) return std::expected<std::string, std::string>(
                                                    std::unexpected("pdf: untitled"));
                                                return std::expected<std::string, std::string>(d.title());
                                              }});
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, c.pdf_title);
  }
  auto no_faces = render_statement_pdf(sample_statement(1), {&statement_without_faces, &save_pdf_document});
  ASSERT_FALSE(no_faces.has_value());
  EXPECT_EQ(no_faces.error(), "font: no faces");
  auto no_writer = render_statement_pdf(sample_statement(1), {&pdf_fonts, &statement_writer_fails});
  ASSERT_FALSE(no_writer.has_value());
  EXPECT_EQ(no_writer.error(), "pdf: write error");
}

TEST(StatementPdf, FileReadsBackWithColumnsTotalsFootersAndQr) {
  if (!pdf_readers_installed() || !tool_installed("qpdf") || !tool_installed("zbarimg"))
    GTEST_SKIP() << "qpdf, poppler-utils and zbar-tools are needed";
  // Sixty rows are enough to pass one page, which the page footers and the repeated layout need.
  StatementPaper paper = sample_statement(60);
  paper.notes = "Please pay by the end of the month.";
  auto bytes = render_statement_pdf(paper);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "statement.pdf").string();
  write_bytes(path, *bytes);
  expect_sound_pdf(path, "Statement of account Aminath Ali");
  const int pages = pdf_page_size(path).pages;
  ASSERT_GE(pages, 2);
  const std::string text = pdf_layout_text(path);
  // The search position only moves forward, so the pieces must occur in this reading order, not
  // merely somewhere in the text.
  std::size_t at = 0;
  for (const char* piece : {"STATEMENT OF ACCOUNT", "TO", "Aminath Ali", "AMOUNT DUE", "MVR 1,234.50",
                            "All amounts in MVR", "Current", "Over 90 days", "Date", "Reference", "Type", "Due", "Amount",
                            "Paid", "Balance", "INV-1000", "1 April 2025", "100.00", "INV-1059", "6,000.00",
                            "Total due", "NOTES", "Please pay by the end of the month."}) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after byte " << at << "\n" << text;
    at = found + 1;
  }
  for (int n = 1; n <= pages; ++n)
    EXPECT_NE(pdf_layout_text(path, n).find("Page " + std::to_string(n) + " of " + std::to_string(pages)),
              std::string::npos)
        << n;
  // Equality rather than a search: the readout must hold this one code and nothing else.
  EXPECT_EQ(pdf_qr_codes_at(path, (dir / "page").string(), 150, 2), "QR-Code:" + verification_url("1234567890"));
}

}  // namespace
}  // namespace pos::print::statement_tests
