// Product labels on A4 label sheets: where each label lands, the guides, the fitting of long
// names, and the barcodes as zbar reads them off the rendered page.
#include <gtest/gtest.h>

#include <algorithm>

#include "print/pdf/label_sheet.hpp"
#include "print/pdf/text_format.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::label_sheet_tests {
namespace {

using namespace pos::print::testing;

// The pages of the last document the sheet saved, kept for the checks.
std::vector<PdfPage>& saved_pages() {
  // The list lives as long as the program and each save replaces it, so a test must check one
  // sheet's pages before it renders the next.
  static std::vector<PdfPage> pages;
  return pages;
}
// Passed to the sheet renderer as its save function. It copies the pages first and then returns
// the real save's result unchanged, so one call gives a test both the display list and the PDF
// bytes.
std::expected<std::string, std::string> keep_and_save(const PdfDocument& document) {
  saved_pages() = document.pages();
  return save_pdf_document(document);
}

// Leaves the barcode, SKU and business name unset. A test that needs them sets them on the
// returned item.
LabelItem label(std::string name, std::uint32_t copies = 1) {
  LabelItem item;
  item.name = std::move(name);
  item.price = 25;
  item.currency = "MVR";
  item.copies = copies;
  return item;
}

// The lookup is dereferenced at once, so "3x8" has to stay a key of the preset table. The preset
// comes back by value, which lets a test change its own copy.
LabelSheetPreset sheet_3x8() { return *label_sheet_preset_table("3x8"); }

// Gives one string per text operation, in drawing order, by joining the text of its glyphs. A page
// number past the end throws through at().
std::vector<std::string> drawn_on(std::size_t page) {
  std::vector<std::string> out;
  for (const auto& op : saved_pages().at(page).ops)
    if (const auto* t = std::get_if<PdfTextOp>(&op)) {
      std::string text;
      for (const auto& g : t->glyphs) text += g.text;
      out.push_back(text);
    }
  return out;
}

// The texts of a page with where their baselines start.
std::vector<DrawnText> texts_on(std::size_t page) {
  std::vector<DrawnText> out;
  for (const auto& op : saved_pages().at(page).ops)
    if (const auto* t = std::get_if<PdfTextOp>(&op)) {
      // The face is a raw pointer taken from the saved operation, so it is good only until the
      // next sheet replaces the saved pages.
      DrawnText d{"", t->x, t->y, t->size, t->angle, t->face.get(), t->colour};
      for (const auto& g : t->glyphs) d.text += g.text;
      out.push_back(std::move(d));
    }
  return out;
}

// Counts the strokes of a page and also expects each to have the guide colour, so a stroke of
// another colour on a label would fail here.
std::size_t strokes_on(std::size_t page) {
  std::size_t n = 0;
  for (const auto& op : saved_pages().at(page).ops) {
    if (const auto* s = std::get_if<PdfStrokeOp>(&op)) {
      EXPECT_EQ(s->colour, (Rgb{0.85f, 0.87f, 0.89f}));
      ++n;
    }
  }
  return n;
}

// The defaults are a 3x8 sheet with no skipped cells and no guides. The renderer's error text is
// returned as it is, for the refusal tests.
std::expected<std::string, std::string> sheet(const std::vector<LabelItem>& rows, std::uint32_t skip = 0,
                                              bool guides = false, LabelSheetPreset preset = sheet_3x8()) {
  return render_label_sheet(rows, preset, skip, guides, PdfBuilderIo{&pdf_fonts, &keep_and_save});
}

TEST(LabelSheet, TwentyFiveLabelsOnThreeByEightMakeTwoPages) {
  // A 3x8 sheet holds 24 cells, so copy 25 is the first label of page two.
  auto pdf = sheet({label("Tuna can", 25)});
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  ASSERT_EQ(saved_pages().size(), 2u);
  const auto count = [](const std::vector<std::string>& texts) { return std::ranges::count(texts, "Tuna can"); };
  EXPECT_EQ(count(drawn_on(0)), 24);
  EXPECT_EQ(count(drawn_on(1)), 1);
  const auto second_page = texts_on(1);
  const DrawnText* only = find_drawn(second_page, "Tuna can");
  ASSERT_NE(only, nullptr);
  // A4 is 210 mm wide, so three columns are 70 mm each. The first row ends at 37.5 mm: a 0.5 mm
  // top margin and 37 mm of label.
  EXPECT_LT(only->x, 70);  // first column
  EXPECT_LT(only->y, 37.5f);  // first row
}

TEST(LabelSheet, SkipAndCopiesFillTheCellsInOrder) {
  struct Case {
    std::uint32_t skip;
    std::size_t column, row;
  };
  // Cells fill row by row. A skip of 5 lands in column 5 % 3 = 2 and row 5 / 3 = 1, counted from
  // zero. A skip of 500 lands where 23 does, in the last cell, and opens no second page.
  for (const Case& c : {Case{5, 2, 1}, Case{0, 0, 0}, Case{23, 2, 7}, Case{500, 2, 7}}) {
    ASSERT_TRUE(sheet({label("Alone")}, c.skip).has_value());
    const auto page = texts_on(0);
    const DrawnText* name = find_drawn(page, "Alone");
    ASSERT_NE(name, nullptr) << c.skip;
    // The casts drop the fraction, so a name that starts anywhere inside a cell gives that cell's
    // column and, below, its row.
    EXPECT_EQ(static_cast<std::size_t>(name->x / 70), c.column) << c.skip;
    EXPECT_EQ(static_cast<std::size_t>((name->y - 0.5f) / 37), c.row) << c.skip;
    EXPECT_EQ(saved_pages().size(), 1u);
  }
  // Copies 3 fill three cells, then the next row, and a row of 0 copies is left out.
  ASSERT_TRUE(sheet({label("Rice", 3), label("Never", 0), label("Salt")}).has_value());
  // The key y * 1000 + x sorts by row first and by column within a row: x stays under 210, while
  // one row down adds about 37000. "Never" is collected too, so a label drawn for 0 copies would
  // make the size 5.
  std::vector<std::pair<float, std::string>> names;
  for (const auto& t : texts_on(0))
    if (t.text == "Rice" || t.text == "Salt" || t.text == "Never") names.push_back({t.y * 1000 + t.x, t.text});
  std::ranges::sort(names);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0].second, "Rice");
  EXPECT_EQ(names[2].second, "Rice");
  EXPECT_EQ(names[3].second, "Salt");
}

TEST(LabelSheet, GuidesOutlineEveryCellOfEveryPage) {
  ASSERT_TRUE(sheet({label("Tuna can", 25)}, 0, true).has_value());
  // Each cell is drawn as four strokes, 96 for the page. Page two holds a single label and still
  // has all 96.
  EXPECT_EQ(strokes_on(0), 24u * 4);
  EXPECT_EQ(strokes_on(1), 24u * 4) << "the empty cells of the last page too";
  ASSERT_TRUE(sheet({label("Tuna can")}, 0, false).has_value());
  EXPECT_EQ(strokes_on(0), 0u);
}

TEST(LabelSheet, RefusesSheetsWithoutCellsAndRowsWithoutCopies) {
  // A height of 0 and a column count of 0 are refused with the same message. Rows that all have 0
  // copies are treated like an empty list.
  LabelSheetPreset flat = sheet_3x8();
  flat.label_height_mm = 0;
  EXPECT_EQ(sheet({label("A")}, 0, false, flat).error(), "the label sheet needs at least one row and column of a real size");
  LabelSheetPreset empty = sheet_3x8();
  empty.columns = 0;
  EXPECT_EQ(sheet({label("A")}, 0, false, empty).error(), "the label sheet needs at least one row and column of a real size");
  EXPECT_EQ(sheet({label("A", 0), label("B", 0)}).error(), "no labels to print");
  EXPECT_EQ(sheet({}).error(), "no labels to print");
}

// Has a suite name of its own because googletest does not allow TEST and TEST_F in the same suite.
class LabelSheetText : public CanvasTest {};

TEST_F(LabelSheetText, EllipsisAndLimitedLines) {
  // Text that fits comes back unchanged. The numbers are the size in points and the width in
  // millimetres.
  EXPECT_EQ(fit_with_ellipsis(*fonts, kRegular, "Short", 8, 50), "Short");
  const std::string cut = fit_with_ellipsis(*fonts, kRegular, "A rather long product name", 8, 20);
  EXPECT_TRUE(cut.ends_with("\u2026")) << cut;
  EXPECT_LE(canvas->text_width(kRegular, cut, 8), 20);
  // When not even one letter fits, the ellipsis is returned alone instead of an empty text.
  EXPECT_EQ(fit_with_ellipsis(*fonts, kRegular, "Wide", 8, 0.1f), "\u2026");

  // The text needs more than two lines at 40 mm, so the second line is cut and its ellipsis counts
  // towards the width. "Rice" below gives one line, as the limit does not pad the result.
  const auto lines = wrap_lines_limited(*fonts, kSemiBold,
                                        "  Premium basmati rice from the northern valleys, aged two years  ", 9, 40, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("\u2026")) << lines[1];
  EXPECT_LE(canvas->text_width(kSemiBold, lines[1], 9), 40);
  EXPECT_EQ(wrap_lines_limited(*fonts, kSemiBold, "Rice", 9, 40, 2), (std::vector<std::string>{"Rice"}));
}

TEST(LabelSheet, LongNamesGiveWayToTheBarcode) {
  const std::string name = "Premium basmati rice from the northern valleys, aged two years in jute";
  // Without a barcode the name keeps two lines, the second ending in an ellipsis.
  LabelItem plain = label(name);
  ASSERT_TRUE(sheet({plain}).has_value());
  // A line is recognised by its first eight characters, because the cut line as a whole, with its
  // ellipsis, does not occur in the name.
  std::vector<std::string> lines;
  for (const auto& t : texts_on(0))
    if (t.face && name.find(t.text.substr(0, 8)) != std::string::npos) lines.push_back(t.text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("\u2026")) << lines[1];

  // With a barcode and a top line the name first drops to one line (a 38.1 x 21.2 mm label keeps
  // its top line then), and on a lower label the top line goes too.
  LabelItem coded = label(name);
  coded.barcode = "AB-123";
  coded.sku = "SKU-1";
  coded.business_name = "Reef Mart";
  struct Case {
    float height;
    long top_lines;
  };
  // On both heights the name has one line and the barcode text stays. Only the top line, with the
  // business name and the SKU, depends on the height.
  for (const Case& c : {Case{21.2f, 1}, Case{16, 0}}) {
    LabelSheetPreset small = *label_sheet_preset_table("5x13");
    small.label_height_mm = c.height;
    ASSERT_TRUE(sheet({coded}, 0, false, small).has_value());
    const auto texts = drawn_on(0);
    std::size_t name_lines = 0;
    for (const auto& t : texts) name_lines += name.find(t.substr(0, 6)) != std::string::npos && t != "AB-123";
    EXPECT_EQ(name_lines, 1u) << c.height;
    EXPECT_EQ(std::ranges::count(texts, "Reef Mart"), c.top_lines) << c.height;
    EXPECT_EQ(std::ranges::count(texts, "SKU-1"), c.top_lines) << c.height;
    EXPECT_EQ(std::ranges::count(texts, "AB-123"), 1) << c.height;
  }
}

TEST(LabelSheet, BarcodesReadBackFromTheRenderedPage) {
  // This test needs a real file and outside tools, so it is skipped where they are not installed.
  if (!pdf_readers_installed() || !tool_installed("zbarimg")) GTEST_SKIP() << "poppler-utils and zbar-tools are needed";
  pos::test::TempDir dir;
  LabelItem ean = label("Tuna can");
  ean.barcode = "590123412345";  // 12 digits: the check digit is added
  LabelItem code128 = label("Gift card");
  code128.barcode = "GC-2025-A";
  // The check digit of 590123412345 comes from 5+0+2+4+2+4 = 17 and 3 * (9+1+3+1+3+5) = 66. The
  // sum is 83, and 7 more reaches 90, so zbar must read 5901234123457. The other code has letters
  // and dashes, which EAN-13 cannot hold, and is read back as Code 128.
  auto pdf = sheet({ean, code128});
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  const std::string path = (dir.path() / "codes.pdf").string();
  write_bytes(path, *pdf);
  const std::string found = pdf_qr_codes(path, (dir.path() / "codes").string());
  EXPECT_NE(found.find("EAN-13:5901234123457"), std::string::npos) << found;
  EXPECT_NE(found.find("CODE-128:GC-2025-A"), std::string::npos) << found;
  // The human-readable digits under the EAN bars: the first digit, then two groups of six.
  const auto texts = drawn_on(0);
  // Whole text operations are compared, so a 5 inside another text does not count.
  EXPECT_EQ(std::ranges::count(texts, "5"), 1);
  EXPECT_EQ(std::ranges::count(texts, "901234"), 1);
  EXPECT_EQ(std::ranges::count(texts, "123457"), 1);
  EXPECT_EQ(std::ranges::count(texts, "GC-2025-A"), 1);
}

}  // namespace
}  // namespace pos::print::label_sheet_tests
