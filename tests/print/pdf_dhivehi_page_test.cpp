// The Dhivehi quotation and invoice: header, item rows and totals on the display list, then the
// file as qpdf, poppler and zbar read it and as it looks next to a reviewed picture.
#include <gtest/gtest.h>

#include <map>

#include "print/pdf/dhivehi_page.hpp"
#include "print/verification.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::dhivehi_page_tests {
namespace {

using namespace pos::print::testing;

// Builds the invoice the tests start from and then adjust. The totals are fixed at 1000 + 80 =
// 1080 however many items are asked for, so they don't add up from the rows: six items come to
// 1650. A test that checks totals must use these constants, not a sum over the items.
DocumentPaper sample_invoice(std::size_t items) {
  DocumentPaper paper;
  paper.title = "Invoice";
  paper.number = "INV-0042";
  paper.date = "2025-03-07";
  paper.business.name = "Reef Traders Pvt Ltd";
  paper.currency = "MVR";
  // Even indexes get 3 x 100 = 300 and odd ones 2.5 x 100 = 250, so the rows carry both a whole
  // and a fractional quantity and two amounts that can be told apart in the output.
  for (std::size_t i = 0; i < items; ++i)
    paper.items.push_back({"ސިމެންތި " + std::to_string(i + 1), std::nullopt, "ބޯރިއެއް", std::nullopt, std::nullopt,
                           i % 2 ? 2.5 : 3.0, 100, 0, i % 2 ? 250.0 : 300.0});
  paper.subtotal = 1000;
  paper.total = 1080;
  paper.tax_total = 80;
  paper.tax_exclusive = true;  // the tax comes on top of the subtotal
  paper.customer = PartyContact{"އަމީނަތު އަލީ", "ހ. ނޫފަރު", "7771234"};
  paper.verification_code = "1234567890";
  return paper;
}

class DhivehiPageTest : public CanvasTest {
 protected:
  // Draws on the current canvas without saving a file, so a test can look at the recorded
  // operations. Nothing is cleared first: a second draw in the same test needs fresh() before it,
  // or the operations of both would be counted together.
  void draw(const DocumentPaper& paper, const DhivehiNames& names = {}) {
    draw_dhivehi_document(*canvas, paper, names, paper.verification_code, paper.footer, paper.show_page_numbers);
  }
  std::vector<DrawnText> texts(std::size_t page = 0) const { return drawn_texts(*document, page); }
  std::vector<PdfFillOp> fills_of(Rgb colour, std::size_t page = 0) const {
    std::vector<PdfFillOp> out;
    for (const auto& f : drawn_fills(*document, page))
      if (f.colour == colour) out.push_back(f);
    return out;
  }
  // Replaces the document and the canvas together, since the canvas is built on the document it
  // draws into. The fixture's fonts are kept, so widths measured before and after can be compared.
  void fresh() {
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
  }
};

// The title is chosen by the word quotation in any letter case, with or without text after it; the
// other titles, the empty one included, give the word for a bill.
TEST(DhivehiPage, TitleAndAddressRules) {
  for (const char* quotation : {"Quotation", "QUOTATION", "quotation (revised)"})
    EXPECT_EQ(dhivehi_title(quotation), "އެސްޓިމޭޓް (ކޮޓޭޝަން)") << quotation;
  for (const char* invoice : {"Invoice", "Tax invoice", ""}) EXPECT_EQ(dhivehi_title(invoice), "ބިލް") << invoice;
  // Address lines are trimmed, blank ones dropped, and the rest joined by the Arabic comma and a
  // space, so three kept lines give two commas. Blank lines alone give an empty string, not a
  // stray comma.
  EXPECT_EQ(join_dhivehi_address(" H. Blue Lagoon \n   \nMajeedhee Magu\nMale' "),
            "H. Blue Lagoon، Majeedhee Magu، Male'");
  EXPECT_EQ(join_dhivehi_address(" \n "), "");
}

// The rule below the header must move down with the number of lines above it, or optional lines
// would run through it.
TEST_F(DhivehiPageTest, HeaderRuleFollowsTheHeaderLines) {
  struct Case {
    std::optional<std::string> due, reference;
    int lines;
  };
  // Two lines stand without a due date or reference, and each of these adds one. A due date that
  // is set but empty adds none, which is why the third case has 3 lines and not 4.
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, 2}, {"2025-04-07", std::nullopt, 3},
                                         {"", "PO-9", 3}, {"2025-04-07", "PO-9", 4}}) {
    fresh();
    DocumentPaper paper = sample_invoice(1);
    paper.due_date = c.due;
    paper.reference = c.reference;
    draw(paper);
    std::optional<float> rule;
    for (const auto& op : document->pages()[0].ops)
      if (const auto* s = std::get_if<PdfStrokeOp>(&op); s && s->width == 0.6f && s->colour == canvas->accent)
        rule = s->points[0].y;
    ASSERT_TRUE(rule.has_value());
    // Two lines put the rule at 29 + 10.795 + 3 = 42.795 mm, four at 29 + 21.59 + 3 = 53.59 mm.
    EXPECT_NEAR(*rule, 29 + c.lines * 5.3975 + 3, 0.001) << c.lines;
  }
}

TEST_F(DhivehiPageTest, PhoneLineWithoutAnyAddress) {
  DocumentPaper paper = sample_invoice(1);
  paper.business.phone = "3001234";
  draw(paper);
  // The texts are kept in a variable because find_drawn returns a pointer into them; called on a
  // temporary, the pointer would dangle by the next statement.
  const auto drawn_phone = texts();
  const auto* phone = find_drawn(drawn_phone, "3001234");
  ASSERT_NE(phone, nullptr);
  EXPECT_NEAR(phone->y, 24.5 + 4.797778, 0.001);
}

TEST_F(DhivehiPageTest, TotalsRowsByThresholds) {
  struct Case {
    std::string name;
    double discount, shipping, paid;
    std::size_t taxes;
    double tax_total;
    std::size_t rows, bands;
  };
  // With no breakdown, the tax total makes one tax row. In the second case amounts of 0.005 make
  // no rows, and the breakdown entry of 40 is left out as well because the tax total is that
  // small. The third has subtotal, discount, shipping, two taxes, total, paid and balance: 8 rows.
  const std::vector<Case> cases = {
      {"plain", 0, 0, 0, 0, 80, 3, 1},               // subtotal, one tax, total
      {"below thresholds", 0.005, 0.005, 0.005, 1, 0.005, 2, 1},
      {"all", 20, 50, 500, 2, 80, 8, 2},              // + discount, shipping, two taxes, paid, balance
  };
  for (const auto& c : cases) {
    fresh();
    DocumentPaper paper = sample_invoice(1);
    paper.discount_total = c.discount;
    paper.shipping = c.shipping;
    paper.paid = c.paid;
    paper.balance_due = paper.total - c.paid;
    paper.tax_total = c.tax_total;
    for (std::size_t i = 0; i < c.taxes; ++i) paper.tax_breakdown.push_back({"GST " + std::to_string(i), 40});
    draw(paper);
    std::size_t amounts = 0;
    // Totals amounts start at 17.5 mm, the left side of this right-to-left page. The position
    // keeps the amounts of the item rows out of the count, as those are lined up by their right
    // end instead.
    for (const auto& t : texts()) amounts += std::abs(t.x - 17.5f) < 0.01f && t.text.find("MVR ") != std::string::npos;
    EXPECT_EQ(amounts, c.rows) << c.name;
    EXPECT_EQ(fills_of(tint_colour(canvas->accent, 0.9f)).size(), c.bands) << c.name;
  }
}

TEST_F(DhivehiPageTest, RowsShadedOddQuantitiesShortestAndHeadsRepeated) {
  DocumentPaper paper = sample_invoice(4);
  draw(paper);
  // Four rows give two shaded ones, as shading alternates.
  EXPECT_EQ(fills_of(kShade).size(), 2u);
  const auto all = texts();
  EXPECT_NE(find_drawn(all, "3"), nullptr);
  EXPECT_NE(find_drawn(all, "2.5"), nullptr);
  EXPECT_EQ(find_drawn(all, "3.0"), nullptr);

  fresh();
  // Enough rows to pass the end of the first page, so the heads have to be drawn again.
  draw(sample_invoice(45));
  ASSERT_GE(canvas->pages.size(), 2u);
  for (std::size_t p = 0; p < canvas->pages.size(); ++p) {
    std::size_t bands = 0;
    // A head band is known by its size, 8 mm high and 180 mm wide, since other things may be
    // filled with the accent colour too. points[0] and points[2] are opposite corners.
    for (const auto& f : fills_of(canvas->accent, p))
      bands += std::abs(f.points[2].y - f.points[0].y - 8) < 0.01f && std::abs(f.points[2].x - f.points[0].x - 180) < 0.01f;
    // Every page with item rows starts them under the heads.
    bool rows = false;
    // An item row is recognised by its amount, set in the medium face at 9 pt and ending at 44.5
    // mm. A page that holds none, such as one with just the totals, needs no heads and isn't
    // checked.
    for (const auto& t : texts(p)) rows |= t.text.starts_with("MVR") && std::abs(t.x + canvas->text_width(kMedium, t.text, 9) - 44.5f) < 0.01f;
    if (rows) EXPECT_EQ(bands, 1u) << "page " << p;
  }
}

TEST_F(DhivehiPageTest, DescriptionsOnlyWhenSwitchedOn) {
  DocumentPaper paper = sample_invoice(1);
  paper.items[0].description = "Portland 50kg";
  draw(paper);
  EXPECT_EQ(find_drawn(texts(), "Portland"), nullptr);
  fresh();
  paper.show_item_descriptions = true;
  draw(paper);
  bool shown = false;
  // The word may be part of a longer drawn text, so a search inside each text is used here.
  for (const auto& t : texts()) shown |= t.text.find("Portland") != std::string::npos;
  EXPECT_TRUE(shown);
}

// On the right-to-left page a product picture stands at the right end of the item column, where the
// name begins, and the name moves left of it; bytes that are no picture leave the line as it was.
TEST_F(DhivehiPageTest, ProductPicturesWhereTheNameBegins) {
  DocumentPaper paper = sample_invoice(3);
  // Distinct Latin names serve as keys, so the same line can be found in the drawing with pictures
  // and in the one without.
  for (std::size_t i = 0; i < 3; ++i) paper.items[i].name = "Cement" + std::to_string(i + 1);
  draw(paper);
  std::map<std::string, float> plain_x;
  for (const auto& t : texts()) plain_x[t.text] = t.x;

  fresh();
  paper.items[0].image = ppm_picture(40, 30);
  paper.items[1].image = std::string("not a picture");
  paper.items[2].image = ppm_picture(10, 20);
  draw(paper);
  std::vector<PdfImageOp> images;
  for (const auto& op : document->pages()[0].ops)
    if (const auto* im = std::get_if<PdfImageOp>(&op)) images.push_back(*im);
  ASSERT_EQ(images.size(), 2u);
  // The right edge is 195 mm less a 2.5 mm pad. Pictures keep their aspect within 12 mm: 40 x 30
  // pixels become 12 x 9 mm, and 10 x 20 become 6 x 12 mm.
  EXPECT_FLOAT_EQ(images[0].x + images[0].w, 192.5f);
  EXPECT_FLOAT_EQ(images[0].w, 12);
  EXPECT_FLOAT_EQ(images[0].h, 9);
  EXPECT_FLOAT_EQ(images[1].x + images[1].w, 192.5f);
  EXPECT_FLOAT_EQ(images[1].w, 6);
  const auto drawn = texts();
  // The name moves by 14 mm beside either picture, although the second drawn one is 6 mm wide, so
  // the names stay in line with one another. The undecodable picture reserves no room.
  for (const auto& [name, shift] : std::vector<std::pair<std::string, float>>{{"Cement1", 14}, {"Cement2", 0}, {"Cement3", 14}}) {
    const auto* t = find_drawn(drawn, name);
    ASSERT_NE(t, nullptr) << name;
    ASSERT_TRUE(plain_x.contains(name)) << name;
    EXPECT_NEAR(t->x, plain_x[name] - shift, 1e-3) << name;
  }
  const auto* first = find_drawn(drawn, "Cement1");
  const auto* second = find_drawn(drawn, "Cement2");
  EXPECT_GE(second->y - first->y, 16.0f) << "the row is as tall as its picture";

  // Skipping this late lets the display list checks above run on machines without poppler.
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  auto bytes = dhivehi_document_pdf(paper, {});
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "pictures.pdf").string();
  write_bytes(path, *bytes);
  const std::string list = run_tool({"pdfimages", "-list", path}).out;
  // Small pictures keep their own pixel size in the file: 40 x 30 is not scaled up to fill its
  // cell.
  EXPECT_NE(list.find("   40    30  "), std::string::npos) << list;
  EXPECT_NE(list.find("   10    20  "), std::string::npos) << list;
}

// These two replace the font loader and the writer, so each failure can be produced without
// damaging any real file.
std::expected<std::shared_ptr<PdfFonts>, std::string> dv_without_faces(PdfDocument&) { return std::unexpected("font: gone"); }
std::expected<std::string, std::string> dv_writer_fails(const PdfDocument&) { return std::unexpected("pdf: denied"); }

TEST(DhivehiPagePdf, FileReadsBackAndLooksAsReviewed) {
  // Errors from either step must come back unchanged, and no bytes with them. The real writer or
  // font loader is paired with the failing one, so the error can come from one place only.
  auto no_faces = dhivehi_document_pdf(sample_invoice(1), {}, {&dv_without_faces, &save_pdf_document});
  ASSERT_FALSE(no_faces.has_value());
  EXPECT_EQ(no_faces.error(), "font: gone");
  auto no_writer = dhivehi_document_pdf(sample_invoice(1), {}, {&pdf_fonts, &dv_writer_fails});
  ASSERT_FALSE(no_writer.has_value());
  EXPECT_EQ(no_writer.error(), "pdf: denied");

  if (!pdf_readers_installed() || !tool_installed("qpdf") || !tool_installed("zbarimg"))
    GTEST_SKIP() << "qpdf, poppler-utils and zbar-tools are needed";
  DocumentPaper paper = sample_invoice(6);
  paper.title = "Quotation";
  paper.number = "QUO-0007";
  paper.business.address = "H. Blue Lagoon\nMale'";
  paper.business.phone = "3001234";
  paper.due_date = "2025-04-07";
  paper.notes = "މި އަގުތައް ތިރީސް ދުވަހަށް";
  paper.show_payment_methods = true;
  paper.payment_methods.methods = {{"Bank of Maldives", std::nullopt, std::nullopt, "Reef Traders", "7730000123456"}};
  DhivehiNames names{"ރީފް ޓްރޭޑަރސް", std::nullopt};
  auto bytes = dhivehi_document_pdf(paper, names);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "dhivehi.pdf").string();
  write_bytes(path, *bytes);
  const std::string info = expect_sound_pdf(path, "Quotation QUO-0007");
  EXPECT_EQ(pdf_info_field(info, "Pages"), "1");
  const std::string text = pdf_layout_text(path);
  for (const char* piece : {"QUO-0007", "MVR 300.00", "MVR 250.00", "MVR 1,000.00", "MVR 80.00", "MVR 1,080.00",
                            "7730000123456", "Page 1 of 1"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  // The code is read from the rendered page, so this covers the drawn modules as well as the
  // address they hold.
  EXPECT_EQ(pdf_qr_codes_at(path, (dir / "page").string(), 150, 2), "QR-Code:" + verification_url("1234567890"));
  // The address is Latin words joined by Dhivehi's comma: it reads left to right in its place at
  // the right of the page ("Male' \u060CLagoon H. Blue" before).
  EXPECT_EQ(phrase_left_to_right(pdf_words(path), "Blue"), "H. Blue Lagoon \xd8\x8c Male'");
  // A picture comparison finds faults in shaping and placement that text extraction can't show.
  expect_page_as_golden(path, 1, "dhivehi_quotation.png", (dir / "golden").string());
}

}  // namespace
}  // namespace pos::print::dhivehi_page_tests
