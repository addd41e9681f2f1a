// Quotations and invoices in the fixed layout: on the display list, and as real PDF files read
// back by qpdf, poppler's readers and zbarimg.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <regex>
#include <set>
#include <thread>

#include "print/pdf/document_pdf.hpp"
#include "print/pdf/language.hpp"
#include "print/verification.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::fixed_document_tests {
namespace {

using namespace pos::print::testing;

// An invoice of `lines` lines with a logo, a customer and a delivery party, two taxes, a payment,
// payment methods, notes with terms and a verification code.
DocumentPaper sample_invoice(std::size_t lines) {
  DocumentPaper p;
  p.title = "Invoice";
  p.number = "INV-0042";
  p.date = "2025-03-07";
  p.due_date = "2025-04-06";
  p.reference = "PO-77";
  p.business = {"Reef Traders Pvt Ltd", std::string("H. Orchid, Majeedhee Magu\nMale' 20095"),
                std::string("+960 333 4444"), std::string("sales@reef.mv"), std::string("1001234GST501"),
                std::string("C-0420/2019")};
  p.logo = ppm_picture(400, 100, 40);
  p.customer = PartyContact{"Island Hardware", std::string("M. Sunny Side, Male'"), std::string("7771234"),
                            std::string("buy@island.mv"), std::string("1009999GST501")};
  // The delivery address carries a Dhivehi line ("Hulhumale'"), drawn in the Thaana face.
  p.delivery = PartyContact{"Warehouse 3", std::string("Hulhumale' Phase 2, Lot 10190\n"
                                                       "\xde\x80\xde\xaa\xde\x8d\xde\xaa\xde\x89\xde\xa7\xde\x8d\xde\xac")};
  p.currency = "MVR";
  p.tax_exclusive = true;
  p.tax_name = "GST";
  double gst = 0, tgst = 0;
  // Quantities cycle through 1 to 5, unit prices through 12.50 to 87.50, and the tax rate
  // alternates between 8 and 17. The three cycles only meet again after 70 lines, so in a 60-line
  // sample no two lines share the same quantity, price and rate.
  for (std::size_t i = 0; i < lines; ++i) {
    DocumentLine l{"Item " + std::to_string(i + 1)};
    l.sku = "SKU-" + std::to_string(1000 + i);
    l.quantity = static_cast<double>(i % 5 + 1);
    l.unit_price = 12.5 * static_cast<double>(i % 7 + 1);
    l.line_total = l.quantity * l.unit_price;
    l.tax_rate = i % 2 == 0 ? 8 : 17;
    // The rate is a percentage, so rounding the product to a whole number and dividing by 100
    // leaves the tax in whole cents. The second line is 2 x 25.00 = 50.00 at 17%: 850 / 100 =
    // 8.50.
    l.tax_amount = std::round(l.line_total * l.tax_rate) / 100;
    (i % 2 == 0 ? gst : tgst) += l.tax_amount;
    p.subtotal += l.line_total;
    p.items.push_back(l);
  }
  // Both tax rows are added whatever the line count, so a one-line sample still carries a TGST row
  // of zero.
  p.tax_breakdown = {{"GST 8%", gst}, {"TGST 17%", tgst}};
  p.tax_total = gst + tgst;
  p.total = p.subtotal + p.tax_total;
  p.payments = {{"Bank transfer", std::string("2025-03-08"), std::string("TT-19"), 500}};
  p.paid = 500;
  // The payment is a fixed 500, so the balance depends on the line count and is negative in small
  // samples. Three lines give 175.00 + 18.50 tax = 193.50 and a balance of -306.50. A test that
  // needs a settled document has to set paid and balance_due itself.
  p.balance_due = p.total - 500;
  p.payment_methods.methods = {{"BML", std::nullopt, std::nullopt, std::string("Reef Traders"),
                                std::string("7730000123456"), std::string("Quote the invoice number.")}};
  p.show_payment_methods = true;
  // The blank line followed by the "Terms & conditions" line is the marker that splits this text:
  // what stands before it is printed under the notes heading, what follows goes to a terms page of
  // its own. Page counts in the tests below depend on it.
  p.notes = "Thank you for your business.\n\nTerms & conditions\nGoods once sold are not returnable.";
  p.verification_code = "1234567890";
  p.show_sku = true;
  p.language = "en";
  return p;
}

// Runs the whole path to finished PDF bytes, or to an error text. The document title is built from
// the paper's title and number, "Invoice INV-0042" for the plain sample, and the pdfinfo check
// reads that same string back.
std::expected<std::string, std::string> render(const DocumentPaper& paper) {
  return business_document_pdf(paper.title + " " + paper.number, paper.accent, paper.footer,
                               paper.verification_code, paper.show_page_numbers, paper);
}

// Offers two ways to test: draw() lays the paper out on the fixture's own document and keeps the
// canvas for inspection, while tests that call render() get file bytes and leave this document
// untouched.
class FixedDocumentTest : public ::testing::Test {
 protected:
  // The paper language is process-wide and one test below sets it. Clearing it here, which happens
  // even after a failed assertion, keeps that setting from reaching whichever test runs next.
  void TearDown() override { paper_language(std::nullopt); }

  // The paper drawn on a canvas without saving, for checks on the display list.
  std::unique_ptr<PdfCanvas> draw(const DocumentPaper& paper, std::string language = "en") {
    auto fonts = pdf_fonts(*document);
    EXPECT_TRUE(fonts.has_value());
    auto canvas = std::make_unique<PdfCanvas>(document, *fonts);
    // The canvas's language decides the wording, not the paper's: the sample says "en", yet the
    // quotation test passes "ms" here and expects Malay headings.
    canvas->language = std::move(language);
    draw_document_pdf(paper, *canvas);
    return canvas;
  }
  // Joins the drawn texts in the order drawn_texts lists them, one per line. A search string
  // containing a newline therefore checks that two texts are neighbours in that list, as with the
  // signatory's name and designation. A page index out of range throws.
  std::string page_text(const PdfCanvas& canvas, std::size_t page) const {
    std::string all;
    for (const auto& t : drawn_texts(*document, canvas.pages.at(page))) all += t.text + "\n";
    return all;
  }

  // GoogleTest builds a new fixture object for each test, so each test starts with an empty
  // document.
  std::shared_ptr<PdfDocument> document = std::make_shared<PdfDocument>("Fixed");
};

TEST_F(FixedDocumentTest, QuotationWithStampTermsPageAndSignature) {
  DocumentPaper paper = sample_invoice(3);
  paper.title = "Quotation";
  paper.quotation = true;
  paper.stamp = "PAID";
  // The sample's balance comes from a payment of 500, so both amounts are overridden to match a
  // paper stamped as paid.
  paper.paid = paper.total;
  paper.balance_due = 0;
  paper.signature_label = "";
  paper.signatory_name = "Aminath Shifa";
  paper.signatory_designation = "Director";
  auto canvas = draw(paper, "ms");
  ASSERT_EQ(canvas->pages.size(), 2u);
  const std::string first = page_text(*canvas, 0), terms = page_text(*canvas, 1);
  for (const char* text : {"Sah sehingga", "Ruj.", "BIL KEPADA", "HANTAR KE", "NOTA", "BAYARAN", "PAYMENT INSTRUCTIONS"})
    EXPECT_NE(first.find(text), std::string::npos) << text;
  EXPECT_EQ(first.find("Amount in words"), std::string::npos);  // English only
  EXPECT_EQ(first.find("Goods once sold"), std::string::npos);
  EXPECT_TRUE(terms.starts_with("TERMA & SYARAT\n")) << terms;
  EXPECT_NE(terms.find("Aminath Shifa\nDirector"), std::string::npos) << terms;

  // The stamp stands at x 61, halfway down the totals block, on the totals' page.
  const auto texts = drawn_texts(*document, canvas->pages[0]);
  const DrawnText* stamp = find_drawn(texts, "DIBAYAR");
  ASSERT_NE(stamp, nullptr);
  // These point into texts, which must stay alive and unchanged until the geometry below is done.
  const DrawnText* subtotal = nullptr;
  const DrawnText* balance = nullptr;
  for (const auto& t : texts) {
    // Only the start is compared because the label can have an addition after it, as the English
    // "Subtotal (excl. GST)" does. The balance label is compared whole.
    if (t.text.starts_with("Subjumlah")) subtotal = &t;
    if (t.text == "Baki perlu dibayar") balance = &t;
  }
  ASSERT_NE(subtotal, nullptr);
  ASSERT_NE(balance, nullptr);
  // The block's top is its first row's; its end is the emphasised last row's, 1.5 mm under it.
  const float top = subtotal->y - 4.351389f, bottom = balance->y - 4.351389f + 6.359514f + 1.5f;
  const float w = canvas->text_width(kBold, "DIBAYAR", 30), t = 10 * 3.14159265f / 180;
  // The stamp's recorded position is the start of its baseline, and the text rises to the right at
  // 10 degrees. The centre is found by going half the text width along that baseline, then 3.81 at
  // right angles to it, which is about 0.66 to the left and 3.75 up.
  const float centre_x = stamp->x + w / 2 * std::cos(t) - 3.81f * std::sin(t);
  const float centre_y = stamp->y - w / 2 * std::sin(t) - 3.81f * std::cos(t);
  EXPECT_NEAR(centre_x, 61, 1e-3);
  EXPECT_NEAR(centre_y, (top + bottom) / 2, 1e-3);
}

TEST_F(FixedDocumentTest, PriceRequestShowsNoPrices) {
  DocumentPaper paper = sample_invoice(4);
  paper.title = "Price and stock request";
  paper.price_request = true;
  paper.notes.reset();
  auto canvas = draw(paper);
  const std::string text = page_text(*canvas, 0);
  EXPECT_NE(text.find("Qty"), std::string::npos);
  // The last of the four items has to be there, otherwise the absence checks below would also pass
  // on a page that lost its lines.
  EXPECT_NE(text.find("Item 4"), std::string::npos);
  // The search is case-sensitive, so "Total" does not match inside "Subtotal" and both need an
  // entry. "12.50" is the first item's unit price and also its line total, as its quantity is 1.
  for (const char* gone : {"Unit price", "Amount", "GST 8%", "Total", "Subtotal", "Balance due", "Amount in words",
                           "HOW TO PAY", "PAYMENTS", "12.50", "MVR"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

TEST_F(FixedDocumentTest, SixtyLineInvoiceReadsBackFromTheFile) {
  if (!pdf_readers_installed() || !tool_installed("qpdf") || !tool_installed("pdffonts") || !tool_installed("zbarimg"))
    GTEST_SKIP() << "qpdf, poppler-utils and zbar-tools are needed";
  const DocumentPaper paper = sample_invoice(60);
  auto bytes = render(paper);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "invoice.pdf").string();
  write_bytes(path, *bytes);

  // qpdf exits with 0 only when it finds neither errors nor warnings, so a file it can read but
  // complains about fails as well.
  EXPECT_EQ(run_tool({"qpdf", "--check", path}).status, 0);
  const std::string info = run_tool({"pdfinfo", path}).out;
  EXPECT_EQ(pdf_info_field(info, "Title"), "Invoice INV-0042");
  EXPECT_EQ(pdf_info_field(info, "Creator"), "RADIDEV");
  const PageSize size = pdf_page_size(path);
  EXPECT_NEAR(size.width_pt, 595.28, 0.01);
  EXPECT_NEAR(size.height_pt, 841.89, 0.01);
  const int pages = size.pages;
  ASSERT_GE(pages, 3);  // items over at least two pages, then the terms page

  // Every face embedded, each with its Unicode map.
  std::set<std::string> faces;
  for (const auto& font : pdf_listed_fonts(path)) {
    EXPECT_TRUE(font.embedded) << font.name;
    EXPECT_TRUE(font.unicode) << font.name;
    faces.insert(font.name);
  }
  // The sets must be equal, so an unexpected extra face fails just like a missing one. The Thaana
  // face is needed for the Dhivehi line in the sample's delivery address; removing that line
  // changes this set.
  EXPECT_EQ(faces, (std::set<std::string>{"Poppins-Regular", "Poppins-Medium", "Poppins-SemiBold", "Poppins-Bold",
                                          "NotoSansThaana-Regular"}));

  // Reading order through the whole document.
  const std::string text = pdf_layout_text(path);
  // Each search starts just past the beginning of the previous match, so a piece that exists but
  // stands too early counts as missing. The trailing space in "Item 1 " keeps it from matching
  // "Item 10".
  std::size_t at = 0;
  for (const char* piece : {"Reef Traders Pvt Ltd", "INV-0042", "BILL TO", "Island Hardware", "Warehouse 3", "Item 1 ",
                            "Item 60", "Subtotal (excl. GST)", "GST 8%", "TGST 17%", "Total", "Paid", "Balance due",
                            "Amount in words:", "HOW TO PAY", "PAYMENTS", "NOTES", "Thank you for your business.",
                            "TERMS & CONDITIONS", "Goods once sold are not returnable."}) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after byte " << at;
    at = found + 1;
  }

  // Each page: its own footer, the head band wherever items stand, the totals in one piece.
  int totals_page = 0;
  for (int n = 1; n <= pages; ++n) {
    const std::string page = pdf_layout_text(path, n);
    EXPECT_NE(page.find("Page " + std::to_string(n) + " of " + std::to_string(pages)), std::string::npos) << n;
    if (std::regex_search(page, std::regex("Item [0-9]+ "))) {
      EXPECT_NE(page.find("Unit price"), std::string::npos) << "page " << n << " has items without the head band";
    }
    if (page.find("Subtotal (excl. GST)") != std::string::npos) {
      totals_page = n;
      EXPECT_NE(page.find("Balance due"), std::string::npos) << "the totals block was split";
    }
  }
  // The start value 0 means no page held the totals, and it fails here too. The totals must come
  // after the first page of items and before the last page, which belongs to the terms.
  EXPECT_GT(totals_page, 1);
  EXPECT_LT(totals_page, pages);
  EXPECT_NE(pdf_layout_text(path, pages).find("TERMS & CONDITIONS"), std::string::npos);

  // Words where the layout puts them (points from the page's left edge).
  const auto words = pdf_words(path);
  // Gives the left or right edge of the first word with exactly this text, in document order. A
  // word that is not found gives -1, which lies far outside the tolerance of each position checked
  // below.
  auto x_of = [&](const std::string& word, bool right) {
    for (const auto& w : words)
      if (w.text == word) return right ? w.x_max : w.x_min;
    return -1.0;
  };
  // At 72 points to the inch these are about 42.5 and 552.8, a margin of 15 mm on either side of a
  // page 210 mm wide.
  const double left = 15 * kPointsPerMm, right = 195 * kPointsPerMm;
  EXPECT_NEAR(x_of("BILL", false), left, 0.5);
  EXPECT_NEAR(x_of("HOW", false), left, 0.5);
  EXPECT_NEAR(x_of("NOTES", false), left, 0.5);
  EXPECT_NEAR(x_of("Subtotal", false), 117 * kPointsPerMm, 0.5);
  EXPECT_NEAR(x_of("INV-0042", true), right, 0.5);
  EXPECT_NEAR(x_of(format_money(paper.balance_due, "").c_str(), true), right, 0.5);
  const PdfWord* page_count = nullptr;  // N of the first "Page n of N"
  // Testing i + 1 against the size keeps the next word in range and also copes with an empty list.
  // The first "of" is taken to be the footer's, so sample text containing that word ahead of the
  // footer would break this search.
  for (std::size_t i = 0; i + 1 < words.size() && !page_count; ++i)
    if (words[i].text == "of") page_count = &words[i + 1];
  ASSERT_NE(page_count, nullptr);
  EXPECT_EQ(page_count->text, std::to_string(pages));
  EXPECT_NEAR(page_count->x_max, right, 0.5);

  // The footer QR carries the verification address with the code, read from the page at 150 dpi
  // (8 mm of 25 modules: under two pixels a module, so each pixel is doubled for zbar).
  const std::string codes = pdf_qr_codes_at(path, (dir / "page").string(), 150, 2);
  EXPECT_NE(codes.find("QR-Code:" + verification_url("1234567890")), std::string::npos) << codes;
}

TEST_F(FixedDocumentTest, WhatCannotBeDrawnIsLeftOutAndTheRestStaysInPlace) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  DocumentPaper paper = sample_invoice(3);
  const std::string emoji = "\xf0\x9f\x98\x80";
  paper.customer->name = "Island" + emoji + "Hardware";
  paper.items[1].name = "Coffee " + emoji + " beans";
  // Prices and totals that no other cell repeats, so each total is found once.
  const double quantities[] = {2, 3, 4}, prices[] = {10.25, 7.1, 3.05};
  // The line totals become 20.50, 21.30 and 12.20, rounded to cents because products such as 3 x
  // 7.1 are not exact in binary. Subtotal, taxes and total keep the values from sample_invoice, so
  // they do not follow these lines.
  for (std::size_t i = 0; i < 3; ++i) {
    paper.items[i].quantity = quantities[i];
    paper.items[i].unit_price = prices[i];
    paper.items[i].line_total = std::round(quantities[i] * prices[i] * 100) / 100;
  }
  paper.logo = std::string("This is a text file, not a picture.\n");
  // The capture has to exist before render(), since the logo warning is logged while the document
  // is being made.
  pos::test::LogCapture log;
  auto bytes = render(paper);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_TRUE(bytes->starts_with("%PDF-"));
  bool warned = false;
  // The message is matched in two parts because the decoder's reason stands between the brackets.
  // Or-ing the results keeps a match when other log lines follow.
  for (const auto& line : log.lines())
    warned |= line.find("logo: could not decode (") != std::string::npos &&
              line.find("); printing without it") != std::string::npos;
  EXPECT_TRUE(warned);

  pos::test::TempDir dir;
  const std::string path = (dir / "emoji.pdf").string();
  write_bytes(path, *bytes);
  const std::string text = pdf_layout_text(path);
  EXPECT_EQ(text.find(emoji), std::string::npos);
  // The name had no spaces around the emoji, so the two halves must close up with no gap or
  // substitute glyph between them.
  EXPECT_NE(text.find("IslandHardware"), std::string::npos) << text;
  EXPECT_NE(text.find("Reef Traders Pvt Ltd"), std::string::npos);
  // The line totals still end on one edge, the emoji line's too.
  std::vector<double> ends;
  for (const auto& w : pdf_words(path))
    for (const auto& line : paper.items)
      if (w.text == format_money(line.line_total, "")) ends.push_back(w.x_max);
  ASSERT_GE(ends.size(), 3u);
  for (double end : ends) EXPECT_NEAR(end, ends.front(), 0.05);
}

TEST_F(FixedDocumentTest, AnEnglishLineWithADhivehiWordReadsInItsOwnOrder) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  DocumentPaper paper = sample_invoice(2);
  const std::string coke = "\xde\x86\xde\xaf\xde\x86\xde\xb0";
  paper.items[0].name = "Coca Cola " + coke + " 1.5L bottle";
  auto bytes = render(paper);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "coke.pdf").string();
  write_bytes(path, *bytes);

  // Read back in reading order: the English words around the Dhivehi one keep their order, the
  // Dhivehi word where it is written (poppler's boxes: its text order breaks a Thaana word up).
  EXPECT_EQ(phrase_left_to_right(pdf_words(path), "Cola"), "Coca Cola <dv> 1.5L bottle");
}

TEST_F(FixedDocumentTest, FacesThatDoNotLoadGiveTheFontErrorAndNoPdf) {
  const DocumentPaper paper = sample_invoice(2);
  // The last argument supplies the fonts. render() leaves it out, so this test calls
  // business_document_pdf directly with a loader that fails on purpose and passes the face's error
  // on.
  auto result = business_document_pdf("Invoice INV-0042", std::nullopt, std::nullopt, std::nullopt, true, paper,
                                      [](PdfDocument& document) -> std::expected<std::shared_ptr<PdfFonts>, std::string> {
                                        auto face = load_font_face(document, "these bytes are no font");
                                        if (!face) return std::unexpected(face.error());
                                        return std::make_shared<PdfFonts>();
                                      });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("font: ")) << result.error();
}

TEST_F(FixedDocumentTest, DocumentsDrawnAtOnceKeepTheirOwnLanguage) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  pos::test::TempDir dir;
  struct Run {
    // bill_to is the heading this language must print; other is taken from the opposite run's
    // heading, so finding it means the two documents mixed their languages.
    std::string language, bill_to, other;
  };
  const std::vector<Run> runs = {{"de", "RECHNUNG AN", "FACTURER"}, {"fr", "FACTURER \xc3\x80", "RECHNUNG"}};
  for (int round = 0; round < 3; ++round) {
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The elements are read after the joins.
    std::vector<std::string> results(runs.size());
    // One place for each worker and one for the main thread, 3 in all. Papers are built before the
    // wait, so rendering and the language change below are released together.
    std::barrier start(static_cast<std::ptrdiff_t>(runs.size() + 1));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i)
      threads.emplace_back([&, i] {
        DocumentPaper paper = sample_invoice(20);
        paper.language = runs[i].language;
        start.arrive_and_wait();
        auto bytes = render(paper);
        // A failed render is stored as an empty string and reported by the main thread. That check
        // comes after all joins, because leaving the test early with a running thread in the
        // vector would terminate the program.
        results[i] = bytes ? *bytes : std::string();
      });
    start.arrive_and_wait();
    // Nothing resets this between rounds, so from the second round on the language is already "ms"
    // when the threads start. "BIL KEPADA", the Malay heading, must still not show up in either
    // file.
    paper_language(std::string("ms"));  // the process-wide language changing meanwhile
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_FALSE(results[i].empty()) << runs[i].language;
      const std::string path = (dir / (runs[i].language + std::to_string(round) + ".pdf")).string();
      write_bytes(path, results[i]);
      const std::string text = pdf_layout_text(path);
      EXPECT_NE(text.find(runs[i].bill_to), std::string::npos) << runs[i].language;
      EXPECT_EQ(text.find(runs[i].other), std::string::npos) << runs[i].language;
      EXPECT_EQ(text.find("BIL KEPADA"), std::string::npos) << runs[i].language;
    }
  }
}

TEST(NotesAndTerms, SplitAtTheTermsMarker) {
  // Absent and empty are different here: an optional holding "" does not equal nullopt, so a part
  // with no text must come back as nullopt.
  struct Case {
    std::optional<std::string> text, notes, terms;
  };
  // Blank text counts as no text, and both parts come back trimmed. Terms may open the text, which
  // leaves no notes. A marker line with nothing after it is not a marker: it stays in the notes as
  // ordinary text.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::string("  "), std::nullopt, std::nullopt},
      {std::string("Thanks!\n\nTerms & conditions\nPay in 30 days."), std::string("Thanks!"), std::string("Pay in 30 days.")},
      {std::string("  Terms & conditions\nPay in 30 days. "), std::nullopt, std::string("Pay in 30 days.")},
      {std::string("\n\nTerms & conditions\n"), std::string("Terms & conditions"), std::nullopt},
      {std::string("Just a note"), std::string("Just a note"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto split = split_notes_and_terms(c.text);
    EXPECT_EQ(split.notes, c.notes) << c.text.value_or("(none)");
    EXPECT_EQ(split.terms, c.terms) << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace pos::print::fixed_document_tests
