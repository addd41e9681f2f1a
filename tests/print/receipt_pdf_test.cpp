// The receipt PDF as poppler reads it: page size cut to the content, its text, and the
// verification QR decoded from the rendered page.
#include <gtest/gtest.h>

#include <algorithm>

#include "print/pdf/language.hpp"
#include "print/print_text.hpp"
#include "print/receipt_pdf.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print {
namespace {

using namespace pos::print::testing;

// The shared sale sits close to several limits: padded and blank strings, a fractional quantity,
// amounts just either side of 0.005, and a total large enough to need a thousands separator. Tests
// change single fields of their own copy, so a new value here affects the expected text in several
// of them.
SaleReceiptPaper two_item_sale() {
  SaleReceiptPaper p;
  p.business_name = "  Island Hardware  ";
  p.transaction_number = "POS-0001-0042";
  p.date_text = "05/03/2025, 10:00:00";
  p.address = std::string("Majeedhee Magu, Male'");
  p.phone = std::string("  ");
  p.tin = std::string("1234567GST501");
  p.cashier_name = std::string("Aisha");
  p.customer_name = std::string(" ");
  // The last two numbers are the line's amount and its amount before discount. Here 190 and 200
  // differ, so 200.00 is printed struck through.
  p.items.push_back({"Cement 50kg bag", std::string("bag"), std::string("Deliver to site"), 2, 95, 190, 200});
  // 15.004 is only 0.004 above 15, under the 0.005 limit, so no struck amount is printed for this
  // item.
  p.items.push_back({"Nails", std::nullopt, std::nullopt, 1.5, 10, 15, 15.004});
  p.subtotal = 205;
  p.adjustments = {{"Discount", -12.5}, {"Delivery", 20}};
  p.currency = "MVR";
  p.total = 1212.5;
  p.payments = {{"Cash", 1300}};
  // Just over the 0.005 limit, so the change row appears and its amount rounds to 0.01.
  p.change = 0.006;
  // The hyphen is not printed: the text shows the digits in two groups, and the QR address joins
  // them as 1234567890.
  p.verification_code = std::string("12345-67890");
  return p;
}

class ReceiptPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the tests can call the poppler tools
    // without checking for them again.
    if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  }
  // The language is shared by the whole process, so it is cleared after each test; otherwise the
  // "fr" set by one test would reach those after it.
  void TearDown() override { paper_language(std::nullopt); }

  // Writes the receipt and returns its path.
  std::string write(const SaleReceiptPaper& paper, std::string_view paper_name, const std::string& name) {
    // A failed render is recorded without stopping the test, because ASSERT cannot be used in a
    // function that returns a value. An empty file is then written, and the caller's own checks
    // fail on it too.
    auto pdf = fit_receipt_pdf(paper, paper_name);
    EXPECT_TRUE(pdf.has_value()) << pdf.error();
    const std::string path = (dir / name).string();
    write_bytes(path, pdf.value_or(""));
    return path;
  }
  // The PDF readers report points, while the layout works in millimetres.
  static double mm(double points) { return points / kPointsPerMm; }

  pos::test::TempDir dir;
};

TEST_F(ReceiptPdfTest, PageIsTheRollWidthAndAsLongAsTheContent) {
  const SaleReceiptPaper paper = two_item_sale();
  // Laying the same receipt out on a 2000 mm page gives the content's natural length, from which
  // the expected page height is worked out.
  auto measured = receipt_pdf_layout(paper, receipt_pdf_params("80mm"), 2000);
  ASSERT_TRUE(measured.has_value()) << measured.error();
  // Content has to exceed the 60 mm minimum page, or the height check below would measure that
  // minimum instead of the content.
  ASSERT_GT(measured->cursor, 60);

  const PageSize size = pdf_page_size(write(paper, "80mm", "wide.pdf"));
  EXPECT_EQ(size.pages, 1);
  EXPECT_NEAR(mm(size.width_pt), 80, 0.01);
  // The page ends 5 mm below the last content, the same as the margin of the 80mm roll.
  EXPECT_NEAR(mm(size.height_pt), measured->cursor + 5, 0.01);

  // A receipt with little more than a number is shorter than the minimum, so its page is held at
  // 60 mm.
  SaleReceiptPaper empty;
  empty.transaction_number = "T-1";
  const PageSize short_size = pdf_page_size(write(empty, "80mm", "empty.pdf"));
  EXPECT_NEAR(mm(short_size.height_pt), 60, 0.01);

  EXPECT_NEAR(mm(pdf_page_size(write(paper, "58mm", "narrow.pdf")).width_pt), 58, 0.01);
}

// The name is compared as it stands, with no trimming or case folding, and whatever does not match
// gets the 80mm values, the empty name included.
TEST(ReceiptPdfParams, OnlyTheExactNarrowNameSelectsTheNarrowRoll) {
  struct Case {
    std::string name;
    float width, margin, body, qr;
  };
  for (const auto& c : std::vector<Case>{{"58mm", 58, 3.5f, 6.6f, 16},
                                         {"80mm", 80, 5, 8, 20},
                                         {"58MM", 80, 5, 8, 20},
                                         {"58 mm", 80, 5, 8, 20},
                                         {"", 80, 5, 8, 20}}) {
    const ReceiptPdfParams p = receipt_pdf_params(c.name);
    EXPECT_EQ(p.page_width, c.width) << c.name;
    EXPECT_EQ(p.margin, c.margin) << c.name;
    EXPECT_EQ(p.body, c.body) << c.name;
    EXPECT_EQ(p.qr, c.qr) << c.name;
  }
}

TEST_F(ReceiptPdfTest, TextReadsBackWithAmountsRowsAndVerificationLine) {
  const std::string path = write(two_item_sale(), "80mm", "receipt.pdf");
  const std::string text = pdf_text(path);
  // These come from the two_item_sale() values after trimming and formatting: "  Island Hardware
  // " loses its spaces, 1212.5 gains a separator and two decimals, and an item without a unit
  // prints its quantity alone.
  for (const char* expected : {
           "Island Hardware", "Majeedhee Magu, Male'", "TIN 1234567GST501", "Receipt", "POS-0001-0042",
           "Date", "05/03/2025, 10:00:00", "Cashier", "Aisha", "Cement 50kg bag", "190.00",
           "200.00",                                    // struck amount before discount
           "2 bag \xc3\x97 95.00", "Deliver to site", "1.5 \xc3\x97 10.00", "Subtotal",
           "\xe2\x88\x92" "12.50",                       // minus sign U+2212, not a hyphen
           "Delivery", "TOTAL", "MVR 1,212.50", "Cash", "1,300.00", "Change", "0.01",
           "Verify at verify.radidev.app/verify \xc2\xb7 Code 12345 67890", "Thank you for your visit!"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n" << text;
  }
  // Proves the discount uses only U+2212, since a hyphen would be found here.
  EXPECT_EQ(text.find("-12.50"), std::string::npos);
  // A struck amount for the nails would print as a second 15.00 right after the first.
  EXPECT_EQ(text.find("15.00\n15.00"), std::string::npos);
  EXPECT_EQ(text.find("Customer"), std::string::npos);  // blank customer name: no row
  EXPECT_EQ(text.find("Balance due"), std::string::npos);

  // Only the first item's amount before discount differs by more than 0.005.
  const auto words = pdf_words(path);
  int fifteen = 0;
  // Adds one for each word that is exactly "15.00". The text search above depends on how the
  // reader breaks lines; this count does not, and a struck 15.004 would bring it to two.
  for (const auto& w : words) fifteen += w.text == "15.00";
  EXPECT_EQ(fifteen, 1);
}

TEST_F(ReceiptPdfTest, VerificationQrDecodesToTheVerificationAddress) {
  if (!tool_installed("zbarimg")) GTEST_SKIP() << "zbarimg is not installed";
  // Uses the narrow roll, where the QR is smallest (16 against 20), so the wide one should be no
  // harder to read.
  const std::string path = write(two_item_sale(), "58mm", "qr.pdf");
  // The address is in capitals, which QR's compact alphanumeric mode can hold; lower-case letters
  // would need the larger byte mode.
  EXPECT_EQ(pdf_qr_codes(path, (dir / "qr").string()), "QR-Code:HTTPS://VERIFY.RADIDEV.APP/VERIFY/1234567890");
}

TEST_F(ReceiptPdfTest, VerificationLineAndQrFollowTheVerificationBaseSetting) {
  // Must be in place before write() runs, because the address is taken from the environment when
  // the receipt is made.
  pos::test::ScopedEnv base("RADIDEV_VERIFICATION_BASE", "docs.example.com/mv/verify");
  const std::string path = write(two_item_sale(), "80mm", "base.pdf");
  const std::string text = pdf_text(path);
  // The longer base wraps the line, so the code may start the next one.
  EXPECT_NE(text.find("Verify at docs.example.com/mv/verify \xc2\xb7 Code"), std::string::npos) << text;
  // The default host must be gone completely, not just joined by the configured one.
  EXPECT_EQ(text.find("radidev.app"), std::string::npos);
  // Placed after the text checks so that they still count on a machine without the decoder.
  if (!tool_installed("zbarimg")) GTEST_SKIP() << "zbarimg is not installed; the QR is not decoded";
  EXPECT_EQ(pdf_qr_codes(path, (dir / "qr").string()), "QR-Code:HTTPS://DOCS.EXAMPLE.COM/MV/VERIFY/1234567890");
}

TEST_F(ReceiptPdfTest, ChangeBalanceAndDueRowsFollowTheirThresholds) {
  struct Case {
    double change, balance;
    std::optional<std::string> due;
    bool change_row, balance_row, due_row;
  };
  // Change and balance need to exceed 0.005: 0.005 gives no row and 0.006 does. The due date
  // depends on the balance row, so a date with a balance of 0.005 prints nothing, while a blank
  // date with a balance of 50 loses only its own row.
  const std::vector<Case> cases = {
      {0.005, 0, std::nullopt, false, false, false},
      {0.006, 0, std::nullopt, true, false, false},
      {0, 0.005, std::string("1 April 2025"), false, false, false},
      {0, 50, std::string("1 April 2025"), false, true, true},
      {0, 50, std::string("  "), false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SaleReceiptPaper paper = two_item_sale();
    paper.change = c.change;
    paper.balance_due = c.balance;
    paper.due_date_text = c.due;
    // The counter gives each case its own file, so no case can read the PDF of the one before.
    const std::string text = pdf_text(write(paper, "80mm", "rows" + std::to_string(n++) + ".pdf"));
    EXPECT_EQ(text.find("Change") != std::string::npos, c.change_row) << c.change;
    EXPECT_EQ(text.find("Balance due") != std::string::npos, c.balance_row) << c.balance;
    EXPECT_EQ(text.find("Due by") != std::string::npos, c.due_row) << c.balance;
    if (c.balance_row) {
      // The balance is printed with its currency, like the total and unlike the other rows.
      EXPECT_NE(text.find("MVR 50.00"), std::string::npos) << text;
    }
  }
}

TEST_F(ReceiptPdfTest, LongItemNameWrapsInItsColumnWithTheAmountOnTheFirstLine) {
  SaleReceiptPaper paper = two_item_sale();
  // One item only, on the narrow roll, so each word of the name and the single amount can be found
  // without ambiguity.
  paper.items = {{"Galvanised roofing sheet corrugated extra long twelve feet", std::nullopt, std::nullopt, 1, 480,
                  480, std::nullopt}};
  const std::string path = write(paper, "58mm", "long.pdf");
  const auto words = pdf_words(path);
  const PdfWord* first = find_word(words, "Galvanised");
  const PdfWord* last = find_word(words, "feet");
  const PdfWord* amount = find_word(words, "480.00");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  ASSERT_NE(amount, nullptr);
  // Vertical positions grow down the page, so a larger y means a lower line.
  EXPECT_GT(last->y_min, first->y_max);  // the name runs over more than one line
  // Compares bottom edges with half a point of slack: the amount belongs to the first line of the
  // name, not to its last or its middle.
  EXPECT_NEAR(amount->y_max, first->y_max, 0.5);
  // The narrow roll has a 3.5 mm margin, so amounts end at 54.5 mm from the left.
  EXPECT_NEAR(amount->x_max, (58 - 3.5) * kPointsPerMm, 0.1);  // right edge
  // Takes the words between the first and last line of the name. The amount is excluded by
  // address, which works because find_word() points into this same vector; iterating over a copy
  // would break it.
  for (const auto& w : words)
    if (w.y_min > first->y_min - 1 && w.y_max < last->y_max + 1 && &w != amount) {
      EXPECT_LT(w.x_max, amount->x_min) << w.text << " runs into the amount";
    }
}

TEST_F(ReceiptPdfTest, BlankBusinessNameShowsTheTranslatedHeadingAndLabels) {
  paper_language(std::string("fr"));  // another paper's language, set process-wide meanwhile
  SaleReceiptPaper paper = two_item_sale();
  // The paper's own language has to win over the process-wide "fr" set above.
  paper.language = "de";
  // Only spaces counts as no name, so the German word for receipt moves up to become the heading,
  // the first text on the page.
  paper.business_name = "   ";
  const std::string text = pdf_text(write(paper, "80mm", "de.pdf"));
  EXPECT_TRUE(text.starts_with("Beleg")) << text;
  EXPECT_NE(text.find("Datum"), std::string::npos);
  EXPECT_NE(text.find("Zwischensumme"), std::string::npos);
  EXPECT_NE(text.find("Thank you for your visit!"), std::string::npos);  // not translated
}

TEST_F(ReceiptPdfTest, UnmadeQrAndUndecodableLogoLeaveTheRestOfTheReceipt) {
  SaleReceiptPaper paper = two_item_sale();
  // The largest QR version holds 4296 alphanumeric characters, fewer than these digits alone. The
  // printed line stays, only the code is dropped.
  paper.verification_code = std::string(4400, '7');  // too long an address for any QR version
  paper.logo = std::string("not an image");
  // Trimmed, and printed in place of the default thanks, which is why "Thank you" must be absent
  // below.
  paper.footer = std::string("  Come again  ");
  const std::string path = write(paper, "80mm", "noqr.pdf");
  const std::string text = pdf_text(path);
  EXPECT_NE(text.find("Verify at verify.radidev.app/verify"), std::string::npos);
  EXPECT_NE(text.find("Come again"), std::string::npos);
  EXPECT_EQ(text.find("Thank you"), std::string::npos);
  const std::string images = run_tool({"pdfimages", "-list", path}).out;
  // The listing starts with two header lines, so two line breaks mean that neither the logo nor
  // the QR was embedded as an image.
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;  // header lines only

  // Without a digit there is nothing to verify, so the text line goes as well, unlike the case
  // above where just the QR fails.
  paper.verification_code = std::string("no digits");
  const std::string plain = pdf_text(write(paper, "80mm", "nocode.pdf"));
  EXPECT_EQ(plain.find("Verify at"), std::string::npos);
}

TEST_F(ReceiptPdfTest, LogoIsEmbeddedAboveTheHeading) {
  std::string ppm = "P6\n120 40\n255\n";
  // The length is passed explicitly because the pixel contains zero bytes, which would otherwise
  // end the literal after its first byte.
  for (int i = 0; i < 120 * 40; ++i) ppm.append("\xff\x00\x00", 3);
  SaleReceiptPaper paper = two_item_sale();
  paper.logo = ppm;
  const std::string path = write(paper, "80mm", "logo.pdf");
  const std::string images = run_tool({"pdfimages", "-list", path}).out;
  // Matches the width and height columns of the listing: the picture is embedded at its own 120 by
  // 40 pixels and scaled only when placed.
  EXPECT_NE(images.find("120    40"), std::string::npos) << images;
  // Scale = min(0.5 x 70 / 120, 14 / 40): 35 mm wide, centred, the heading below it.
  const auto words = pdf_words(path);
  const PdfWord* heading = find_word(words, "Island");
  ASSERT_NE(heading, nullptr);
  // At 35 mm wide the logo is 40/120 of that high, about 11.67 mm. With the 5 mm top margin, the
  // heading must start below 16.67 mm.
  EXPECT_GT(heading->y_min, (5 + 35.0 / 3) * kPointsPerMm);
}

TEST_F(ReceiptPdfTest, DhivehiTextIsDrawnInTheThaanaFaceRightToLeft) {
  SaleReceiptPaper paper = two_item_sale();
  paper.business_name = "\xde\x83\xde\xa6\xde\x81\xde\xaa \xde\x8a\xde\xa8\xde\x80\xde\xa7\xde\x83\xde\xa6";  // island shop
  const std::string eggs = "\xde\x86\xde\xaa\xde\x86\xde\xaa\xde\x85\xde\xaa";                            // chicken
  const std::string bis = "\xde\x84\xde\xa8\xde\x90\xde\xb0";                                            // eggs
  paper.items[0].name = eggs + " " + bis;
  paper.items[1].note = std::string("\xf0\x9f\x98\x80 Mind the box");  // an emoji: no face has it
  const std::string path = write(paper, "80mm", "dhivehi.pdf");

  const std::string fonts = run_tool({"pdffonts", path}).out;
  // A font embedded as a subset has a tag and a plus sign before its name, so the plus shows that
  // the face travels inside the PDF.
  EXPECT_NE(fonts.find("+NotoSansThaana-Regular"), std::string::npos) << fonts;

  const std::string text = pdf_text(path);
  // Letters are looked up one by one because a reader may return right-to-left text in another
  // order; the position check below covers the order on the page.
  for (char32_t c : to_u32(paper.business_name + eggs + bis))
    if (c != U' ') EXPECT_NE(text.find(to_utf8(std::u32string(1, c))), std::string::npos) << text;
  EXPECT_NE(text.find("Mind the box"), std::string::npos);
  // A character that no face can draw is left out, while the rest of its note still prints.
  EXPECT_EQ(text.find("\xf0\x9f\x98\x80"), std::string::npos);

  // The item's first word stands to the right of its second, on the amount's line, and both
  // are drawn in ink.
  const auto words = pdf_words(path);
  const PdfWord* amount = find_word(words, "190.00");
  ASSERT_NE(amount, nullptr);
  const PdfWord *first = nullptr, *second = nullptr;
  for (const auto& w : words) {
    // Keeps only words that overlap the amount vertically, which is the item's own line, so the
    // same letters elsewhere on the receipt cannot be picked up.
    if (w.y_max < amount->y_min || w.y_min > amount->y_max) continue;
    if (w.text.find("\xde\x85") != std::string::npos) first = &w;   // a letter of the first word
    if (w.text.find("\xde\x90") != std::string::npos) second = &w;  // a letter of the second
  }
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Reading right to left, the word that comes first in the string starts further right.
  EXPECT_GT(first->x_min, second->x_max);
  EXPECT_LT(first->x_max, amount->x_min);
  // Text extraction can succeed for glyphs that show nothing, so the page is also rendered and the
  // dark pixels inside each word's box are counted.
  const GreyPage page = pdf_grey_page(path, (dir / "dhivehi").string(), 150);
  ASSERT_GT(page.width, 0);
  EXPECT_GT(page.dark_in(first->x_min, first->y_min, first->x_max, first->y_max), 10);
  EXPECT_GT(page.dark_in(second->x_min, second->y_min, second->x_max, second->y_max), 10);
}

}  // namespace
}  // namespace pos::print
