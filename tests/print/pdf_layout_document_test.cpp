// Layout documents on the display list, and one invoice drawn three ways (fixed, layout, word
// template) read back from real files by qpdf, poppler's readers and zbarimg.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "core/json/json_doc.hpp"
#include "print/pdf/dhivehi_page.hpp"
#include "print/pdf/draw_document.hpp"
#include "print/pdf/report_pdf.hpp"
#include "print/pdf/language.hpp"
#include "print/verification.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::layout_document_tests {
namespace {

using namespace pos::print::testing;

// An invoice of `lines` lines at 250.00 each with GST, a customer and a verification code.
DocumentPaper layout_invoice(std::size_t lines) {
  // Each line adds 250 net and 20 tax, which is 8% of 250. Five lines give a subtotal of 1250, a
  // tax total of 100 and a total of 1350. The sums are set here by hand, so a test that changes an
  // item or a charge later leaves them as they were.
  DocumentPaper p;
  p.title = "Invoice";
  p.number = "INV-0001";
  p.date = "2025-03-07";
  p.due_date = "2025-04-06";
  p.reference = "PO-77";
  // The address holds a line break, so the street and the town are drawn as separate texts and
  // tests can look for "H. Orchid" alone.
  p.business = {"Reef Traders", std::string("H. Orchid\nMale' 20095"), std::string("+960 333 4444"),
                std::string("sales@reef.mv"), std::string("1001234GST501"), std::string("C-0420/2019")};
  p.customer = PartyContact{"Island Hardware", std::string("M. Sunny Side, Male'")};
  p.currency = "MVR";
  p.tax_exclusive = true;
  p.tax_name = "GST (8%)";
  for (std::size_t i = 0; i < lines; ++i) {
    DocumentLine l{"Widget " + std::to_string(i + 1)};
    l.quantity = 1;
    l.unit_price = l.line_total = 250;
    l.tax_rate = 8;
    l.tax_amount = 20;
    p.items.push_back(l);
    p.subtotal += 250;
    p.tax_total += 20;
  }
  p.total = p.subtotal + p.tax_total;
  // Nothing is paid yet, so the whole total is due.
  p.balance_due = p.total;
  p.verification_code = "1234567890";
  p.language = "en";
  return p;
}

class LayoutDocumentTest : public CanvasTest {
 protected:
  // The language is set to English because the tests look for English labels.
  void SetUp() override {
    CanvasTest::SetUp();
    canvas->language = "en";
  }
  // Draws the paper through `layout` (which must differ from the default) on a fresh canvas.
  void draw(DocumentPaper paper, const Layout& layout) {
    // The paper and the plan are kept as members so that a test can work out the table columns
    // again from the same context after drawing.
    paper_ = std::move(paper);
    paper_.layout = layout;
    plan_ = plan_layout_document(paper_);
    // Every draw adds to the same document. The new canvas starts on the document's last page, so
    // that index is this drawing's first page, and the helpers below see only the latest drawing.
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    canvas->language = "en";
    start_page_ = document->pages().size() - 1;
    draw_layout_document(plan_.context, *canvas);
  }
  // The page number counts within this canvas. canvas->pages turns it into the document's own page
  // index.
  std::vector<DrawnText> texts(std::size_t page = 0) const { return drawn_texts(*document, canvas->pages.at(page)); }
  std::vector<std::string> all_text() const {
    std::vector<std::string> out;
    for (std::size_t p = 0; p < canvas->pages.size(); ++p)
      for (const auto& t : texts(p)) out.push_back(t.text);
    return out;
  }
  // Matches a whole drawn text, not a part of one. A phone number that shares its line with the
  // e-mail address is not found this way.
  bool shows(const std::string& text) const {
    const auto all = all_text();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // Measures with the regular face, so bold texts such as the business name need their own
  // measurement.
  float right_end(const DrawnText& t) const { return t.x + canvas->text_width(kRegular, t.text, t.size); }

  DocumentPaper paper_;
  LayoutPlan plan_;
  std::size_t start_page_ = 0;
};

Layout layout_with(std::string_view json) {
  // The read context points into the parsed document, which therefore has to live until
  // read_layout returns. The check is an EXPECT because an ASSERT cannot be used in a function
  // that returns a value.
  auto doc = parse_json_doc(json);
  EXPECT_TRUE(doc.has_value());
  return read_layout(doc->value, ReadContext{&doc->repeated});
}

TEST_F(LayoutDocumentTest, LogoRightPutsNameAndDetailsRightAndRowsLeft) {
  DocumentPaper paper = layout_invoice(2);
  paper.logo = ppm_picture(380, 180);  // fills the 38 x 18 box
  draw(paper, layout_with(R"({"letterhead":{"logo":"right"}})"));
  const auto on_page = texts();
  const DrawnText* name = find_drawn(on_page, "Reef Traders");
  const DrawnText* phone = nullptr;  // phone and e-mail share a line
  for (const auto& t : on_page)
    if (t.text.ends_with("sales@reef.mv")) phone = &t;
  ASSERT_NE(name, nullptr);
  ASSERT_NE(phone, nullptr);
  // The right margin is at 195 mm. The logo takes 38 mm and the gap 5 mm, so the name and the
  // details must end at 152 mm.
  const float column_right = 195 - 38 - 5;
  EXPECT_NEAR(name->x + canvas->text_width(kBold, name->text, name->size), column_right, 1e-3);
  EXPECT_NEAR(right_end(*phone), column_right, 1e-3);
  const DrawnText* title = find_drawn(on_page, "Invoice");
  ASSERT_NE(title, nullptr);
  EXPECT_FLOAT_EQ(title->x, 15);
  // The labels share one column as wide as the widest of them, and the values start 3 mm after it.
  // All four values must therefore have the same left edge, whatever the length of their own
  // label.
  const float widest = std::max({canvas->text_width(kRegular, "No.", 9), canvas->text_width(kRegular, "Date", 9),
                                 canvas->text_width(kRegular, "Due", 9), canvas->text_width(kRegular, "Ref", 9)});
  for (const char* value : {"INV-0001", "7 March 2025", "6 April 2025", "PO-77"}) {
    const DrawnText* v = find_drawn(on_page, value);
    ASSERT_NE(v, nullptr) << value;
    EXPECT_NEAR(v->x, 15 + widest + 3, 1e-3) << value;
  }
  EXPECT_FLOAT_EQ(find_drawn(on_page, "No.")->x, 15);
}

TEST_F(LayoutDocumentTest, NameHiddenOnlyWithALogoAndDetailsBelowTheLogo) {
  DocumentPaper paper = layout_invoice(1);
  draw(paper, layout_with(R"({"letterhead":{"name":"hidden"}})"));
  EXPECT_TRUE(shows("Reef Traders"));  // no logo: the name is drawn

  // The same layout hides the name once there is a picture to stand for it.
  paper.logo = ppm_picture(380, 180);
  draw(paper, layout_with(R"({"letterhead":{"name":"hidden"}})"));
  EXPECT_FALSE(shows("Reef Traders"));
  const auto drawn_street = texts();
  const DrawnText* street = find_drawn(drawn_street, "H. Orchid");
  ASSERT_NE(street, nullptr);
  EXPECT_NEAR(street->x, 15 + 38 + 5, 1e-3);  // the details take the column beside the logo

  paper.logo = ppm_picture(780, 360);  // 78 x 36 in the "xlarge" box
  draw(paper, layout_with(R"({"letterhead":{"logoSize":"xlarge","details":"below"}})"));
  const auto on_page = texts();
  const DrawnText* first = find_drawn(on_page, "H. Orchid");
  ASSERT_NE(first, nullptr);
  // The picture is 36 mm tall. The first detail line may have its baseline no higher than 15 + 37
  // mm plus one line of 1.45 * 9 pt, which is 4.6 mm, so about 56.6 mm.
  EXPECT_GE(first->y, 15 + 37 + 1.45f * pt_to_mm(9) - 1e-3);
  EXPECT_FLOAT_EQ(first->x, 15);
  // The details are picked out by their looks: 9 pt, muted colour, in the top 80 mm of the page.
  // None may be wider than 95 mm, even though they stand below the logo.
  for (const auto& t : on_page)
    if (t.size == 9 && t.colour == kMuted && t.y < 80) {
      EXPECT_LE(canvas->text_width(kRegular, t.text, 9), 95) << t.text;
    }
}

TEST_F(LayoutDocumentTest, DocumentRowsAndDetailSwitches) {
  struct Case {
    bool quotation;
    const char* layout;
    std::vector<std::string> shown, hidden;
  };
  // The large size in the first two cases only makes the layout differ from the default. What they
  // compare is the due row of an invoice with the "Valid until" row of a quotation. In the last
  // case showTin takes away the registration number as well.
  const Case cases[] = {
      {true, R"({"look":{"size":"large"}})", {"Valid until", "TIN 1001234GST501", "Reg. No. C-0420/2019"}, {"Due"}},
      {false, R"({"look":{"size":"large"}})", {"Due", "Ref"}, {"Valid until"}},
      {false, R"({"title":{"showDue":false,"showReference":false}})", {"Date"}, {"Due", "Valid until", "Ref"}},
      {false, R"({"letterhead":{"showTin":false,"showPhone":false}})", {"sales@reef.mv", "H. Orchid"},
       {"TIN 1001234GST501", "Reg. No. C-0420/2019"}},
  };
  for (const auto& c : cases) {
    DocumentPaper paper = layout_invoice(1);
    paper.quotation = c.quotation;
    draw(paper, layout_with(c.layout));
    for (const auto& text : c.shown) EXPECT_TRUE(shows(text)) << c.layout << " " << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(shows(text)) << c.layout << " " << text;
    const auto all = all_text();
    // The phone is looked for as a part of a text because it shares a line with the e-mail. It is
    // expected exactly when the case's layout does not mention showPhone. With the phone gone, the
    // e-mail stands alone, which is why that case can list it as a whole text.
    const bool phone = std::any_of(all.begin(), all.end(), [](const std::string& t) { return t.find("4444") != std::string::npos; });
    EXPECT_EQ(phone, std::string(c.layout).find("showPhone") == std::string::npos) << c.layout;
  }
}

TEST_F(LayoutDocumentTest, TotalsMoveWholeAndTakeTheAccentStyle) {
  // Twelve items fill most of the first page, so the eleven rows of totals cannot follow them
  // there.
  DocumentPaper paper = layout_invoice(12);
  // These amounts bring in extra rows but do not change paper.total, which stays 12 * 270 = 3240.
  // The amount of the Total row is looked up by that value below.
  paper.discount_total = 5;
  paper.shipping = 10;
  paper.extra_charges = {{"Packing", 3}, {"Insurance", 4}, {"Handling", 2}};
  paper.tax_breakdown = {{"GST 8%", 200}, {"TGST 17%", 180}};
  paper.paid = 100;
  paper.payments = {{"Cash", std::nullopt, std::nullopt, 100}};
  draw(paper, layout_with(R"({"totals":{"style":"accent"}})"));
  // Subtotal, two taxes, discount, three charges, shipping, total, paid, balance: eleven rows, one page.
  std::size_t totals_page = 99;
  for (std::size_t p = 0; p < canvas->pages.size(); ++p)
    for (const auto& t : texts(p))
      if (t.text == "Subtotal (excl. GST)") totals_page = p;
  // The items end on the first page with room for a few rows only: the block starts the next page.
  ASSERT_EQ(totals_page, 1u);
  EXPECT_NE(find_drawn(texts(0), "Widget 12"), nullptr);
  const auto on_page = texts(totals_page);
  // The subtotal is the block's first row. Finding it near the page top, with the other rows on
  // the same page, shows that the block was moved and not split.
  EXPECT_LT(find_drawn(on_page, "Subtotal (excl. GST)")->y, kPageTop + 8);
  for (const char* label : {"GST 8%", "TGST 17%", "Discount", "Packing", "Handling", "Shipping", "Total", "Paid",
                            "Balance due"})
    EXPECT_NE(find_drawn(on_page, label), nullptr) << label;
  const DrawnText* total = find_drawn(on_page, "Total");
  EXPECT_EQ(total->colour, kWhite);
  // The block is 78 mm wide and ends at 195 mm, so it starts at 117 mm. With 2.5 mm of padding the
  // label starts at 119.5 mm and the amount ends at 192.5 mm.
  EXPECT_NEAR(total->x, 195 - 78 + 2.5f, 1e-3);
  const DrawnText* amount = find_drawn(on_page, format_money(paper.total, "MVR"));
  ASSERT_NE(amount, nullptr);
  EXPECT_NEAR(amount->x + canvas->text_width(kBold, amount->text, amount->size), 195 - 2.5f, 1e-3);
  std::size_t bands = 0;
  // Only accent fills whose first corner is at the block's left edge count, so accent colour used
  // elsewhere on the page does not disturb the number.
  for (const auto& f : drawn_fills(*document, canvas->pages[totals_page]))
    if (f.colour == canvas->accent && std::abs(f.points[0].x - (195 - 78)) < 1e-3) ++bands;
  EXPECT_EQ(bands, 2u);  // Total and Balance due
}

TEST_F(LayoutDocumentTest, BalanceDueAndThePaymentHeading) {
  struct Case {
    double balance;
    bool balance_row;
    const char* heading;
  };
  // A balance of 0.004 is less than the smallest amount shown with two decimals and counts as
  // nothing due: the row disappears and the heading changes with it.
  const Case cases[] = {{0.004, false, "PAYMENT INSTRUCTIONS"}, {10, true, "HOW TO PAY"}};
  for (const auto& c : cases) {
    DocumentPaper paper = layout_invoice(1);
    paper.balance_due = c.balance;
    paper.show_payment_methods = true;
    // The first method gets the currency added to its name, "BML · MVR". "MVR Current" already
    // contains it and stays as written. The wallet method brings its own texts, "Wallet" and
    // "Number".
    paper.payment_methods.methods = {{"BML", std::nullopt, std::nullopt, std::string("Reef"), std::string("7730")},
                                     {"MVR Current", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                     {"mFaisaa", std::string("wallet"), std::nullopt, std::nullopt, std::string("7771")}};
    draw(paper, layout_with(R"({"totals":{"style":"plain"}})"));
    EXPECT_EQ(shows("Balance due"), c.balance_row) << c.balance;
    EXPECT_TRUE(shows(c.heading)) << c.balance;
    for (const char* text : {"BML \u00b7 MVR", "MVR Current", "Account no.", "Wallet", "Number", "7771"})
      EXPECT_TRUE(shows(text)) << text;
  }
}

TEST_F(LayoutDocumentTest, SectionsFollowTheLayoutOrder) {
  DocumentPaper paper = layout_invoice(1);
  // Both sections come from this one field. The line "Terms & conditions" divides it: what follows
  // belongs to the terms section, so hiding that section must remove its heading and its text but
  // keep the notes.
  paper.notes = "Thank you.\n\nTerms & conditions\nPay in 30 days.";
  paper.signature_label = "Authorised signature";
  // The order of this list is the order on the page, so the signature must end up above the notes.
  draw(paper, layout_with(R"({"sections":[{"key":"signature"},{"key":"notes"},{"key":"terms","visible":false}]})"));
  const auto on_page = texts();
  const DrawnText* signature = find_drawn(on_page, "Authorised signature");
  const DrawnText* notes = find_drawn(on_page, "NOTES");
  ASSERT_NE(signature, nullptr);
  ASSERT_NE(notes, nullptr);
  EXPECT_LT(signature->y, notes->y);
  EXPECT_FALSE(shows("TERMS & CONDITIONS"));
  EXPECT_FALSE(shows("Pay in 30 days."));
}

TEST_F(LayoutDocumentTest, ItemTableColumnsFromTheLayout) {
  // Asks for the columns without drawing anything and joins their heads with "|", so one string
  // shows the order, the labels and any missing column.
  auto heads = [&](const DocumentPaper& paper, const char* layout) {
    std::string out;
    for (const auto& c : layout_table_columns(*canvas, paper, layout_with(layout).table, PageGeometry{}))
      out += c.head + "|";
    return out;
  };
  DocumentPaper taxed = layout_invoice(2);
  // Tax is removed from the totals, the name and each line. The GST column and the "(excl.)" note
  // then go, and the last column is headed "Total" in place of "Amount".
  DocumentPaper untaxed = layout_invoice(2);
  untaxed.tax_total = 0;
  untaxed.tax_name.reset();
  for (auto& l : untaxed.items) l.tax_rate = l.tax_amount = 0;
  struct Case {
    const DocumentPaper* paper;
    const char* layout;
    std::string heads;
  };
  // Columns named in the layout come first, in its order, and the remaining default ones follow.
  // The item column is drawn even when marked hidden, and " Units " loses its outer spaces. In the
  // last case the second "amount" and the unknown "colour" are ignored, and "discount" appears
  // because it was asked for.
  const Case cases[] = {
      {&taxed, "{}", "#|Item|Qty|Unit price\n(excl.)|GST|Amount|"},
      {&untaxed, "{}", "#|Item|Qty|Unit price|Total|"},
      {&taxed, R"({"table":{"columns":[{"key":"item","visible":false},{"key":"qty","label":" Units "}]}})",
       "Item|Units|#|Unit price\n(excl.)|GST|Amount|"},
      {&taxed,
       R"({"table":{"columns":[{"key":"amount"},{"key":"amount","label":"Again"},{"key":"colour"},{"key":"no","visible":false},{"key":"discount"}]}})",
       "Amount|Discount|Item|Qty|Unit price\n(excl.)|GST|"},
  };
  for (const auto& c : cases) EXPECT_EQ(heads(*c.paper, c.layout), c.heads) << c.layout;

  // With SKUs and the style's switch, a SKU column stands before the item column.
  DocumentPaper with_sku = taxed;
  with_sku.show_sku = true;
  // One of the two items has a SKU, and that is enough for the column to appear.
  with_sku.items[0].sku = "A-1";
  EXPECT_EQ(heads(with_sku, "{}"), "#|SKU|Item|Qty|Unit price\n(excl.)|GST|Amount|");

  // A narrow frame scales the other columns down to half at most; the item column keeps 20 mm.
  const auto natural = layout_table_columns(*canvas, taxed, {}, PageGeometry{15, 180, 1});
  const auto narrow = layout_table_columns(*canvas, taxed, {}, PageGeometry{15, 40, 1});
  ASSERT_EQ(natural.size(), narrow.size());
  for (std::size_t i = 0; i < natural.size(); ++i) {
    if (natural[i].key == "item") {
      EXPECT_FLOAT_EQ(narrow[i].width, 20);
    } else {
      // A column that is naturally 9 mm wide, for example, becomes 4.5 mm and no less.
      EXPECT_NEAR(narrow[i].width, natural[i].width * 0.5f, 1e-4) << natural[i].key;
    }
  }
}

// Product pictures stand left of their item's name, 12 mm square at most, the text moved right of
// them; bytes that are no picture leave the line as it was.
TEST_F(LayoutDocumentTest, ProductPicturesBesideTheirItems) {
  DocumentPaper paper = layout_invoice(3);
  // The picture is scaled to fit the 12 mm square with its shape kept. 40 x 30 is scaled by 12 /
  // 40 to 12 x 9 mm, and 10 x 20 by 12 / 20 to 6 x 12 mm.
  paper.items[0].image = ppm_picture(40, 30);
  paper.items[1].image = std::string("not a picture");
  paper.items[2].image = ppm_picture(10, 20);
  const Layout layout = layout_with(R"({"look":{"margins":"narrow"}})");
  draw(paper, layout);
  std::vector<PdfImageOp> images;
  // Reads the first page of this drawing straight from the document. The paper has no logo, so the
  // images found there belong to the items.
  for (const auto& op : document->pages()[start_page_].ops)
    if (const auto* im = std::get_if<PdfImageOp>(&op)) images.push_back(*im);
  ASSERT_EQ(images.size(), 2u);
  // Works out the columns again from the plan used for drawing, so the expected left edge follows
  // the narrow margins without fixed numbers. The 2.5 mm is the padding inside the cell.
  const auto columns = layout_table_columns(*canvas, paper_, plan_.context.layout.table, plan_.context.geometry);
  const auto item = std::find_if(columns.begin(), columns.end(), [](const TableColumn& c) { return c.key == "item"; });
  ASSERT_NE(item, columns.end());
  const float left = item->x + 2.5f;
  EXPECT_FLOAT_EQ(images[0].x, left);
  EXPECT_FLOAT_EQ(images[0].w, 12);
  EXPECT_FLOAT_EQ(images[0].h, 9);
  EXPECT_FLOAT_EQ(images[1].x, left);
  EXPECT_FLOAT_EQ(images[1].w, 6);
  EXPECT_FLOAT_EQ(images[1].h, 12);
  const auto page = texts(0);
  const auto* first = find_drawn(page, "Widget 1");
  const auto* second = find_drawn(page, "Widget 2");
  const auto* third = find_drawn(page, "Widget 3");
  ASSERT_TRUE(first && second && third);
  // The text moves by 14 mm, the 12 mm square and a 2 mm gap. The third item moves just as far
  // although its picture is only 6 mm wide, so names beside pictures line up.
  EXPECT_FLOAT_EQ(first->x, left + 14);
  EXPECT_FLOAT_EQ(second->x, left);
  EXPECT_FLOAT_EQ(third->x, left + 14);
  // The picture sits inside its row: the next row starts below it.
  EXPECT_GE(third->y - first->y, 16.0f);
  EXPECT_GE(images[0].y, first->y - 6);

  // The checks on the display list have already run at this point. Only the reading of the file is
  // skipped.
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  // draw() put the layout on its own copy of the paper, so it has to be set again here before the
  // file is made.
  DocumentPaper filed = paper;
  filed.layout = layout;
  auto bytes = draw_document(filed);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "pictures.pdf").string();
  write_bytes(path, *bytes);
  const std::string list = run_tool({"pdfimages", "-list", path}).out;
  // pdfimages lists the width and height in pixels. The pictures must be stored at their own size,
  // not at the size they are drawn. The spaces around the numbers keep them from matching inside
  // longer ones.
  EXPECT_NE(list.find("   40    30  "), std::string::npos) << list;
  EXPECT_NE(list.find("   10    20  "), std::string::npos) << list;
}

TEST_F(LayoutDocumentTest, ItemColumnNaturalWidths) {
  // Without fonts nothing can be measured and the fixed widths are used. With fonts, the width
  // follows the wider of the head and the cells, within limits that depend on the column.
  const ColumnWidthContext unmeasured{true, "GST", {}, nullptr};
  ColumnWidthContext measured{false, "Tax", {}, fonts.get()};
  EXPECT_FLOAT_EQ(item_column_width(unmeasured, "price"), 24);
  EXPECT_FLOAT_EQ(item_column_width(unmeasured, "amount"), 32);
  EXPECT_FLOAT_EQ(item_column_width(measured, "no"), 9);
  // The item column has no natural width because it takes the space the others leave. An unknown
  // key gives 0 as well.
  EXPECT_FLOAT_EQ(item_column_width(measured, "item"), 0);
  EXPECT_FLOAT_EQ(item_column_width(measured, "colour"), 0);
  // The cell "1" is narrower than the head "Qty", so the head decides, with 5.6 mm added for
  // padding.
  measured.cells = {{"1", kRegular, 9.5f}};
  EXPECT_NEAR(item_column_width(measured, "qty"), canvas->text_width(kMedium, "Qty", 9) + 5.6f, 1e-4);
  // Forty digits are far wider than the column may grow, so the result is the 32 mm limit.
  measured.cells = {{std::string(40, '9'), kMedium, 9.5f}};
  EXPECT_FLOAT_EQ(item_column_width(measured, "amount"), 32);
  measured.cells = {};
  // A label of one dot would give a very thin column, and the lower limit of 10 mm applies.
  measured.tax_label = ".";
  EXPECT_FLOAT_EQ(item_column_width(measured, "tax"), 10);
  // With tax the price head has two lines, "Unit price" and "(excl.)". The width must come from
  // the longer line and not from both put together.
  measured.has_tax = true;
  measured.cells = {{"1.00", kRegular, 9.5f}};
  EXPECT_NEAR(item_column_width(measured, "price"), canvas->text_width(kMedium, "Unit price", 9) + 5.6f, 1e-4);
}

TEST_F(LayoutDocumentTest, RowStylesAndStruckPrices) {
  DocumentPaper paper = layout_invoice(4);
  auto shaded = [&] {
    std::size_t n = 0;
    for (const auto& f : drawn_fills(*document, canvas->pages[0])) n += f.colour == kShade;
    return n;
  };
  auto rules = [&] {
    std::size_t n = 0;
    // Only rules that start below 60 mm count, which leaves out those higher up the page.
    for (const auto& op : document->pages().at(canvas->pages[0]).ops)
      if (const auto* s = std::get_if<PdfStrokeOp>(&op)) n += s->colour == kRule && s->points[0].y > 60;
    return n;
  };
  draw(paper, layout_with(R"({"table":{"rows":"zebra"},"look":{"size":"large"}})"));
  EXPECT_EQ(shaded(), 2u);
  // Kept now because the next draw replaces the canvas. The two counts are compared by their
  // difference, so rules that both drawings share, outside the rows, cancel out.
  const std::size_t zebra_rules = rules();
  draw(paper, layout_with(R"({"table":{"rows":"plain"},"look":{"size":"large"}})"));
  EXPECT_EQ(shaded(), 0u);
  EXPECT_EQ(zebra_rules - rules(), 3u);  // four row rules become one under the table

  // A discounted line shows its price before the discount struck through, two lines tall.
  paper.items[0].unit_price = 300;
  paper.items[0].discount = 50;
  paper.show_line_discounts = true;
  draw(paper, layout_with(R"({"table":{"rows":"lined"},"look":{"size":"large"}})"));
  const auto on_page = texts();
  const DrawnText* first = find_drawn(on_page, "Widget 1");
  const DrawnText* second = find_drawn(on_page, "Widget 2");
  const DrawnText* struck = find_drawn(on_page, "300.00");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(struck, nullptr);
  // The large size multiplies the type by 1.12: 9.5 pt becomes 10.64 and 8 pt becomes 8.96. The
  // lines are then 5.44 and 4.58 mm high, and with 5 mm of padding the row measures about 15.03
  // mm. The struck price sits one small line below the first.
  const float body = 9.5f * 1.12f, sub = 8 * 1.12f;
  EXPECT_NEAR(second->y - first->y, 5 + 1.45f * pt_to_mm(body) + 1.45f * pt_to_mm(sub), 1e-3);
  EXPECT_NEAR(struck->y, first->y + 1.45f * pt_to_mm(sub), 1e-3);
}

// --- the same invoice three ways, as files ---

class ThreeWaysTest : public ::testing::Test {
 protected:
  // Clears the paper language after each test, also when a failed assertion ends it early, so the
  // German file below leaves nothing behind for later tests.
  void TearDown() override { paper_language(std::nullopt); }
};

// Rows and notes taller than a page, in every table that draws them: they go on over as many
// pages as they need, under the table's head on each, and never past the flow bottom into the
// footer. Each line carries a token L001, L002... read back with its page and place.
TEST_F(ThreeWaysTest, RowsAndNotesTallerThanAPageGoOnOverThePages) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  constexpr int kLines = 130;
  std::string tall;
  // The number is padded to three digits, so each token is exactly four characters long, which the
  // word filter below relies on. That holds up to 999 lines. The line break goes before each line
  // but the first, so no empty line ends the text.
  for (int i = 1; i <= kLines; ++i) tall += fmt::format("{}L{:03} spare part detail", i > 1 ? "\n" : "", i);
  DocumentPaper paper = layout_invoice(3);
  paper.show_item_descriptions = true;
  // The tall text belongs to the middle item, so a normal row has to follow it after the last page
  // break.
  paper.items[1].description = tall;
  DocumentPaper laid_out = paper;
  laid_out.layout = layout_with(R"({"look":{"margins":"narrow"}})");
  ReportDocument report;
  report.title = "Stock notes";
  report.period = "March 2025";
  report.tables = {ReportTable{"Items", {{"Item", std::nullopt}, {"Value", std::string("money")}},
                               {{std::string("Pump"), 10.0}, {tall, 20.0}, {std::string("Valve"), 30.0}},
                               std::nullopt, false}};
  // The same report without tables, so the tall text runs through the code for notes and not
  // through that for rows.
  ReportDocument noted = report;
  noted.tables.clear();
  noted.note = tall;
  // Used by both report cases. The invoice cases take their business details from the paper.
  const BusinessPaperHeader header{{"Reef Traders", "Male'"}, "MVR", std::nullopt, std::nullopt};
  struct Case {
    const char* what;
    std::function<std::expected<std::string, std::string>()> draw;
    const char* head;  // a word of the table's head, on every page the row goes on to
    const char* after;  // what follows the tall row
  };
  // The lambdas refer to the papers and reports above, so the list must not outlive them. A null
  // head or a null following text leaves out that check for the case.
  const std::vector<Case> cases = {
      {"fixed item table", [&] { return draw_document(paper); }, "Qty", "Widget 3"},
      {"layout item table", [&] { return draw_document(laid_out); }, "Qty", "Widget 3"},
      {"Dhivehi item table", [&] { return dhivehi_document_pdf(paper, {}); }, nullptr, "Widget 3"},
      {"report row", [&] { return report_document_page("Stock notes", std::nullopt, header, report); }, "Value",
       "Valve"},
      {"report note", [&] { return report_document_page("Stock notes", std::nullopt, header, noted); }, nullptr,
       nullptr},
  };
  pos::test::TempDir dir;
  for (const auto& c : cases) {
    auto bytes = c.draw();
    ASSERT_TRUE(bytes.has_value()) << c.what << ": " << bytes.error();
    // Each case overwrites the same file, so it must be read completely before the next one is
    // drawn.
    const std::string path = (dir / "tall.pdf").string();
    write_bytes(path, *bytes);
    const int pages = pdf_page_size(path).pages;
    ASSERT_GE(pages, 3) << c.what;
    int seen = 0, pages_with_lines = 0;
    double last_y = -1;
    for (int page = 1; page <= pages; ++page) {
      const auto words = pdf_words(path, page);
      bool here = false;
      for (const auto& w : words) {
        // Keeps only the tokens: four characters, an L and then a digit. The cast is needed
        // because isdigit is undefined for negative char values.
        if (w.text.size() != 4 || w.text[0] != 'L' || !std::isdigit(static_cast<unsigned char>(w.text[1]))) continue;
        // Every line in order, none lost, none below the flow bottom.
        EXPECT_EQ(w.text, fmt::format("L{:03}", seen + 1)) << c.what << " page " << page;
        // The flow bottom is in millimetres and poppler reports points, so it is converted before
        // comparing.
        EXPECT_LE(w.y_max, kFlowBottom * kPointsPerMm) << c.what << " " << w.text << " page " << page;
        // Height is compared only with the line before on the same page, because each new page
        // starts again at the top.
        if (here) EXPECT_GT(w.y_min, last_y) << c.what << " " << w.text;
        last_y = w.y_min;
        here = true;
        ++seen;
      }
      if (here) {
        ++pages_with_lines;
        // The head is required only on pages that hold part of the tall row. A page with other
        // rows alone is not checked.
        if (c.head) EXPECT_NE(find_word(words, c.head), nullptr) << c.what << ": no head on page " << page;
      }
    }
    EXPECT_EQ(seen, kLines) << c.what;
    EXPECT_GE(pages_with_lines, 3) << c.what;
    if (c.after) EXPECT_NE(pdf_text(path).find(c.after), std::string::npos) << c.what;
  }
}

TEST_F(ThreeWaysTest, FixedLayoutAndWordTemplateFilesReadBack) {
  if (!pdf_readers_installed() || !tool_installed("qpdf") || !tool_installed("zbarimg"))
    GTEST_SKIP() << "qpdf, poppler-utils and zbar-tools are needed";
  DocumentPaper fixed = layout_invoice(5);
  DocumentPaper layout = fixed;
  // Both settings differ from the default, so this paper goes to the layout renderer.
  layout.layout = layout_with(R"({"totals":{"style":"accent"},"look":{"margins":"narrow"}})");
  DocumentPaper word = fixed;
  auto design = parse_json_doc(R"({"header":[{"type":"p","runs":[{"field":"business.name","b":true,"size":14}]}],
      "body":[{"type":"p","runs":[{"field":"doc.title"},{"t":" "},{"field":"doc.number"}]},
              {"type":"p","items":1,"runs":[{"field":"item.no"},{"t":". "},{"field":"item.name"},{"t":" at "},
                                            {"field":"item.amount"}]},
              {"type":"p","runs":[{"t":"Subtotal "},{"field":"totals.subtotal"}]},
              {"type":"p","runs":[{"t":"Total "},{"field":"totals.total"}]}]})");
  // Checked before the template is read because the next line uses the parsed value. A template
  // that is refused then throws from value() and ends the test.
  ASSERT_TRUE(design.has_value());
  word.word_template = read_word_template(design->value, ReadContext{&design->repeated}).value();

  // The renderer is chosen by what the paper carries: a changed layout, a word template or
  // neither.
  EXPECT_EQ(choose_document_renderer(fixed), DocumentRenderer::fixed);
  EXPECT_EQ(choose_document_renderer(layout), DocumentRenderer::layout);
  EXPECT_EQ(choose_document_renderer(word), DocumentRenderer::word_template);

  pos::test::TempDir dir;
  const std::pair<const char*, const DocumentPaper*> ways[] = {{"fixed", &fixed}, {"layout", &layout}, {"word", &word}};
  for (const auto& [name, paper] : ways) {
    auto bytes = draw_document(*paper);
    ASSERT_TRUE(bytes.has_value()) << name << ": " << bytes.error();
    const std::string path = (dir / (std::string(name) + ".pdf")).string();
    write_bytes(path, *bytes);
    expect_sound_pdf(path, "Invoice INV-0001");
    const std::string text = pdf_text(path);
    const std::string codes = pdf_qr_codes_at(path, (dir / name).string(), 150, 2);
    // The code on the page must hold the complete verification address, not just the number.
    EXPECT_NE(codes.find("QR-Code:" + verification_url("1234567890")), std::string::npos) << name << ": " << codes;
    // The printed code is grouped in fives, so 1234567890 is found as "12345 67890".
    EXPECT_NE(text.find("12345 67890"), std::string::npos) << name;
    if (paper == &word) {
      EXPECT_NE(text.find("Reef Traders"), std::string::npos);
      // The paragraph marked "items" in the template is repeated for each line of the invoice. The
      // first reads "1. Widget 1 at 250.00".
      for (int i = 1; i <= 5; ++i)
        EXPECT_NE(text.find(std::to_string(i) + ". Widget " + std::to_string(i) + " at 250.00"), std::string::npos) << i;
      // Five lines give 5 * 250 = 1250 before tax and 5 * 20 = 100 of tax, so the total is
      // 1,350.00.
      EXPECT_NE(text.find("Total 1,350.00"), std::string::npos) << text;
    }
    // The subtotal of 1,250.00 must appear in all three files, whichever renderer made them.
    EXPECT_NE(text.find("1,250.00"), std::string::npos) << name;
  }

  // A customer who reads German gets the layout document's labels in German.
  DocumentPaper german = layout;
  german.language = "de";
  auto bytes = draw_document(german);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string path = (dir / "de.pdf").string();
  write_bytes(path, *bytes);
  const std::string text = pdf_text(path);
  // The subtotal label shows that the tax name is put into the translated text. "GST" comes from
  // "GST (8%)" without its rate.
  for (const char* label : {"Datum", "RECHNUNG AN", "Zwischensumme (exkl. GST)"})
    EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
}

}  // namespace
}  // namespace pos::print::layout_document_tests
