// Receipt bytes for a fixed sale, written out from the layout rules rather than from the code.
#include <gtest/gtest.h>

#include <string>

#include "print/escpos.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print {
namespace {

using namespace std::literals;

// The gap is given by the caller instead of being computed from the paper width, so the expected
// rows do not repeat the arithmetic they are meant to check.
std::string pad(const std::string& left, std::size_t spaces, const std::string& right) {
  return left + std::string(spaces, ' ') + right + "\n";
}

// A PPM picture of one colour; the logo decoder takes it like any other format.
std::string ppm(unsigned w, unsigned h, unsigned char value) {
  // Each pixel takes three equal bytes, so the value is a grey level: 0 is black and 255 white.
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(w * h * 3, static_cast<char>(value));
}

// The amounts agree with each other: 1229.50 - 3 + 1.25 + 10 + 2.36 is 1240.11, and 1250 paid
// leaves 9.89. The renderer is given the total and change, so a new amount here must be carried
// through by hand.
ReceiptData fixed_sale() {
  ReceiptData r;
  r.name = "Island Mart";
  r.address = "Majeedhee Magu, Male";
  r.phone = "3301234";
  r.transaction_number = "S-0042";
  r.date_text = "17/12/2026, 14:05:09";
  r.cashier_name = "Aisha";
  r.customer_name = "Ali";
  // 2 x 612.50 is 1225.00 and 1.5 x 3.00 is 4.50, together the subtotal. The line break and spaces
  // inside the note shrink to one space in print.
  r.items = {{"Coconut milk", 2, 612.5, std::nullopt}, {"Rice 5kg", 1.5, 3, "no\n  bag"}};
  r.subtotal = 1229.5;
  // Includes the coupon's 2, which has a row of its own, so the discount row shows only -1.00.
  r.discount_amount = 3;
  r.coupon_code = "SAVE2";
  r.coupon_discount = 2;
  // The second fee is too small to print, so the expected bytes have no row for it.
  r.fee_lines = {{"Service", 1.25}, {"Ignored", 0.001}};
  r.delivery_fee = 10;
  r.tax_amount = 2.36;
  r.total = 1240.11;
  r.currency = "MVR";
  r.payments = {{"cash", 1250}};
  r.change_given = 9.89;
  r.verification_code = "INV-12345-67890";
  return r;
}

// Each gap is the paper width less both texts. For the subtotal on 80mm that is 42 - 8 - 7 = 27,
// and on 58mm 32 - 8 - 7 = 17. Changing an amount's number of digits changes its gap in both
// cases.
struct PaperCase {
  const char* paper;
  std::size_t width;
  // spaces between the two columns of each row, in the order they print
  std::size_t item1, item2, subtotal, discount, coupon, service, delivery, tax, total, cash, change;
  const char* words1;
  const char* words2;
};

class ReceiptBytes : public ::testing::TestWithParam<PaperCase> {};

TEST_P(ReceiptBytes, FixedSaleMatchesTheLayoutByteForByte) {
  const PaperCase& p = GetParam();
  const std::string dashes = std::string(p.width, '-') + "\n";
  // Literals holding a zero byte need the s suffix, because a plain literal would end at that byte
  // and silently shorten the expected text. In the QR data command the length byte 0x2f is 47: the
  // 44 characters of the address plus 3.
  std::string want = "\x1b\x40\x1b\x61\x01"s + "\x1b\x45\x01" + "Island Mart\n" + "\x1b\x45\x00"s +
                     "Majeedhee Magu, Male\n" + "Tel: 3301234\n" + "\n" + "\x1b\x61\x00"s + "Receipt: S-0042\n" +
                     "Date: 17/12/2026, 14:05:09\n" + "Cashier: Aisha\n" + "Customer: Ali\n" + dashes +
                     "Coconut milk\n" + pad("  2x  @ 612.50", p.item1, "1225.00") + "Rice 5kg\n" +
                     pad("  1.5x  @ 3.00", p.item2, "4.50") + "  no bag\n" + dashes +
                     pad("Subtotal", p.subtotal, "1229.50") + pad("Discount", p.discount, "-1.00") +
                     pad("Coupon SAVE2", p.coupon, "-2.00") + pad("Service", p.service, "1.25") +
                     pad("Delivery", p.delivery, "10.00") + pad("Tax", p.tax, "2.36") + "\x1b\x45\x01" +
                     pad("TOTAL", p.total, "MVR 1240.11") + "\x1b\x45\x00"s + p.words1 + "\n" + p.words2 + "\n" +
                     dashes + pad("CASH", p.cash, "1250.00") + pad("Change Due", p.change, "9.89") + "\n" +
                     "\x1b\x61\x01" + "Verify this document at\n" + "verify.radidev.app/verify\n" +
                     "Code 12345 67890\n" + "\x1d\x28\x6b\x04\x00\x31\x41\x32\x00"s +
                     "\x1d\x28\x6b\x03\x00\x31\x43\x04"s + "\x1d\x28\x6b\x03\x00\x31\x45\x30"s +
                     "\x1d\x28\x6b\x2f\x00\x31\x50\x30"s + "HTTPS://VERIFY.RADIDEV.APP/VERIFY/1234567890" +
                     "\x1d\x28\x6b\x03\x00\x31\x51\x30"s + "\n" + "\n" + "\x1b\x61\x01" +
                     "Thank you for your visit!\n" + "Powered by RADIDEV\n\n\n\n\n" + "\x1d\x56\x41\x03";
  EXPECT_EQ(render_receipt_escpos(fixed_sale(), p.paper), want);
}

// The amount in words is wrapped to the paper. Its first line fills the width exactly in both
// cases, 42 and 32 characters, so a wrap that is one column too strict would fail.
INSTANTIATE_TEST_SUITE_P(
    Papers, ReceiptBytes,
    ::testing::Values(PaperCase{"80mm", 42, 21, 24, 27, 29, 25, 31, 29, 35, 26, 31, 28,
                                "Rufiyaa One Thousand Two Hundred and Forty", "and 11 laari only"},
                      PaperCase{"58mm", 32, 11, 14, 17, 19, 15, 21, 19, 25, 16, 21, 18,
                                "Rufiyaa One Thousand Two Hundred", "and Forty and 11 laari only"}),
    [](const auto& info) { return std::string("Paper") + std::to_string(info.param.width); });

// The printed place to verify and the QR address both come from the deployment's setting.
TEST(ReceiptBytes, VerificationLinesFollowTheVerificationBaseSetting) {
  test::ScopedEnv base("RADIDEV_VERIFICATION_BASE", "docs.example.com/verify");
  const std::string url = "HTTPS://DOCS.EXAMPLE.COM/VERIFY/1234567890";
  // The length byte is computed here because this address is 42 characters long, giving 45. The
  // high byte stays zero, which holds while the address is under 253 characters.
  const std::string want = "\x1b\x61\x01"s + "Verify this document at\n" + "docs.example.com/verify\n" +
                           "Code 12345 67890\n" + "\x1d\x28\x6b\x04\x00\x31\x41\x32\x00"s +
                           "\x1d\x28\x6b\x03\x00\x31\x43\x04"s + "\x1d\x28\x6b\x03\x00\x31\x45\x30"s + "\x1d\x28\x6b"s +
                           static_cast<char>(url.size() + 3) + "\x00\x31\x50\x30"s + url +
                           "\x1d\x28\x6b\x03\x00\x31\x51\x30"s;
  const std::string out = render_receipt_escpos(fixed_sale(), "58mm");
  EXPECT_NE(out.find(want), std::string::npos);
  // Searches the whole output, so the default host may not remain in the printed lines either.
  EXPECT_EQ(out.find("radidev.app"), std::string::npos);
}

TEST(ReceiptBytes, SparseSaleFallsBackAndDropsOptionalLines) {
  ReceiptData r;
  r.transaction_number = "7";
  r.date_text = "d";
  r.currency = "USD";
  // An empty name is treated like a missing one: the store heading takes its place, while an empty
  // customer name simply drops its row.
  r.name = "";
  r.customer_name = "";
  r.coupon_code = "FREE";  // a coupon with no discount prints no coupon row
  // A code without digits removes both the text block and the QR commands.
  r.verification_code = "no digits";
  r.receipt_footer = "";
  std::string out = render_receipt_escpos(r, "58mm");
  EXPECT_NE(out.find("\x1b\x45\x01RADIDEV STORE\n"), std::string::npos);
  EXPECT_EQ(out.find("Customer"), std::string::npos);
  EXPECT_EQ(out.find("Coupon"), std::string::npos);
  EXPECT_EQ(out.find("Verify"), std::string::npos);
  EXPECT_EQ(out.find("\x1d\x28\x6b"), std::string::npos);
  // The total was left unset, and zero still gets its amount in words.
  EXPECT_NE(out.find("US Dollars Zero only\n"), std::string::npos);
  // An empty footer falls back to the default thanks, and the closing feed and cut follow even on
  // a sparse receipt.
  EXPECT_TRUE(out.ends_with("Thank you for your visit!\nPowered by RADIDEV\n\n\n\n\n\x1d\x56\x41\x03"));
}

TEST(ReceiptBytes, DiscountJustAtTheThresholdAndTinyFeesAreLeftOut) {
  ReceiptData r;
  // The row needs more than 0.005, so the limit itself prints nothing.
  r.discount_amount = 0.005;
  // The small positive fee is dropped, but the small negative one keeps its row and prints 0.00
  // without a minus sign.
  r.fee_lines = {{"Tiny", 0.001}, {"Neg", -0.002}};
  std::string out = render_receipt_escpos(r, "80mm");
  EXPECT_EQ(out.find("Discount"), std::string::npos);
  EXPECT_EQ(out.find("Tiny"), std::string::npos);
  EXPECT_NE(out.find(pad("Neg", 42 - 3 - 4, "0.00")), std::string::npos);
}

TEST(ReceiptBytes, ExtraDiscountJoinsTheDiscountLineAndAnOverridePriceReplacesThePrice) {
  ReceiptData r;
  // The fifth field is the override price. It takes the place of 25 in both the unit price and the
  // line amount, 2 x 20 = 40.00, and the second item shows that an unset override leaves the price
  // as it was.
  r.items = {{"Tuna", 2, 25, std::nullopt, 20}, {"Rice", 1, 18, std::nullopt, std::nullopt}};
  r.discount_amount = 3;
  r.extra_discount = 1.5;
  r.coupon_code = "SAVE2";
  r.coupon_discount = 2;
  const std::string out = render_receipt_escpos(r, "80mm");
  // 3 + 1.5 - 2 (the coupon has its own line)
  EXPECT_NE(out.find(pad("Discount", 42 - 8 - 5, "-2.50")), std::string::npos);
  EXPECT_NE(out.find(pad("  2x  @ 20.00", 42 - 13 - 5, "40.00")), std::string::npos);
  EXPECT_NE(out.find(pad("  1x  @ 18.00", 42 - 13 - 5, "18.00")), std::string::npos);
  // The replaced price must not show anywhere, not even beside the new one.
  EXPECT_EQ(out.find("25.00"), std::string::npos);

  // An extra discount alone makes the line appear.
  ReceiptData only_extra;
  // With discount_amount left unset, this shows that the row depends on the combined sum and not
  // on that field alone.
  only_extra.extra_discount = 0.75;
  EXPECT_NE(render_receipt_escpos(only_extra, "58mm").find(pad("Discount", 32 - 8 - 5, "-0.75")), std::string::npos);
}

TEST(ReceiptLogo, SolidLogoScalesIntoTheBoxAndPrintsEveryDot) {
  // 10 x 10 black on 80mm: scaled up to 160 x 160 dots, 20 bytes a row, all printing.
  RgbImage black{10, 10, std::vector<std::uint8_t>(300, 0)};
  std::string raster = logo_raster(black, "80mm");
  // Eight header bytes, then one bit per dot: 160 dots make 20 bytes, for each of 160 rows.
  ASSERT_EQ(raster.size(), 8u + 20u * 160u);
  // The header gives the size low byte first, the width in bytes and the height in dots: 0x14 is
  // 20 and 0xa0 is 160.
  EXPECT_EQ(raster.substr(0, 8), "\x1d\x76\x30\x00\x14\x00\xa0\x00"s);
  EXPECT_EQ(raster.substr(8), std::string(20 * 160, '\xff'));

  // 1000 x 100 on 58mm: 224 x 22 dots; white prints nothing.
  RgbImage white{1000, 100, std::vector<std::uint8_t>(300000, 255)};
  raster = logo_raster(white, "58mm");
  EXPECT_EQ(raster.substr(0, 8), "\x1d\x76\x30\x00\x1c\x00\x16\x00"s);
  EXPECT_EQ(raster.substr(8), std::string(28 * 22, '\0'));
}

TEST(ReceiptLogo, MidGreyIsDitheredToAboutHalfTheDots) {
  // Value 128 is about half way between black and white, so a plain threshold would print nearly
  // nothing or everything, while dithering sets about every second dot.
  RgbImage grey{40, 40, std::vector<std::uint8_t>(4800, 128)};
  std::string raster = logo_raster(grey, "80mm").substr(8);
  std::size_t dots = 0;
  // Reading each byte as unsigned matters: a negative char would be widened with ones and count
  // more than eight bits.
  for (unsigned char b : raster) dots += static_cast<std::size_t>(__builtin_popcount(b));
  double share = static_cast<double>(dots) / (raster.size() * 8);
  // The band is wide because the share depends on how the dithering spreads its error at the edges
  // of a small picture.
  EXPECT_GT(share, 0.4);
  EXPECT_LT(share, 0.6);
}

TEST(ReceiptLogo, DecodedLogoIsPrintedWithItsFeedAndABrokenOneIsLeftOut) {
  ReceiptData r;
  r.logo = ppm(10, 10, 0);
  std::string out = render_receipt_escpos(r, "80mm");
  // Reset, centring and the raster header for 160 x 160 dots, in the order the receipt must start
  // with.
  std::string head = "\x1b\x40\x1b\x61\x01\x1d\x76\x30\x00\x14\x00\xa0\x00"s;
  // Stops on failure, since the offset used next is only meaningful after this header.
  ASSERT_TRUE(out.starts_with(head));
  // Skips the 3200 raster bytes and expects the short feed that separates the logo from the bold
  // shop name.
  EXPECT_EQ(out.substr(head.size() + 20 * 160, 6), "\x1b\x4a\x10\x1b\x45\x01"s);

  r.logo = "not a picture";
  out = render_receipt_escpos(r, "80mm");
  // A logo that cannot be decoded takes its feed with it, so the name follows the centring
  // directly with no gap.
  EXPECT_TRUE(out.starts_with("\x1b\x40\x1b\x61\x01\x1b\x45\x01"s));
  EXPECT_EQ(out.find("\x1b\x4a\x10"), std::string::npos);
}

// Prints black, white, then black again, so a raster kept from one logo and wrongly reused for the
// next would show up in either direction.
TEST(ReceiptLogo, AnotherLogoPrintsItsOwnRasterAfterTheFirstWasKept) {
  ReceiptData r;
  r.logo = ppm(10, 10, 0);
  const std::string black = render_receipt_escpos(r, "80mm");
  r.logo = ppm(10, 10, 255);
  const std::string white = render_receipt_escpos(r, "80mm");
  EXPECT_NE(black, white);
  // The search covers the whole receipt, which works because nothing else printed here contains
  // the byte 0xff.
  EXPECT_EQ(white.find("\xff"s), std::string::npos) << "a white logo sets no dot";
  r.logo = ppm(10, 10, 0);
  EXPECT_EQ(render_receipt_escpos(r, "80mm"), black);
  EXPECT_NE(render_receipt_escpos(r, "58mm"), black) << "each paper has its own raster";
}

TEST(ReceiptLogo, TransparencyIsCompositedOverWhite) {
  // Two black pixels: fully transparent, then fully opaque (PAM with an alpha channel).
  const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"s +
                          std::string("\0\0\0\0\0\0\0\xff", 8);
  auto image = load_logo(pam);
  ASSERT_TRUE(image.has_value());
  // The transparent pixel turns white, the colour of the paper; ignoring alpha would print it as a
  // black dot.
  EXPECT_EQ(image->rgb, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0}));
  EXPECT_FALSE(load_logo("").has_value());
}

TEST(ReceiptHelpers, PaperColumnsAndDrawerKick) {
  EXPECT_EQ(paper_columns("58mm"), 32u);
  // Only the exact name "58mm" gives the narrow width; other spellings, unknown papers and the
  // empty name get 42 columns.
  for (const char* other : {"80mm", "58MM", "a4", ""}) EXPECT_EQ(paper_columns(other), 42u) << other;
  EXPECT_EQ(drawer_kick_bytes(), "\x1b\x70\x00\x19\xfa"s);
}

TEST(ReceiptHelpers, ReceiptAmountRoundsExactHalvesAwayFromZero) {
  // 0.125 is exact in binary, so it is a true half and rounds away from zero. 2.675 is stored
  // slightly below its written value, so it gives 2.67. A result that rounds to zero loses its
  // minus sign.
  const std::pair<double, const char*> cases[] = {{0.125, "0.13"},    {-0.125, "-0.13"}, {2.675, "2.67"},
                                                  {1234.5, "1234.50"}, {-0.004, "0.00"},  {-0.75, "-0.75"},
                                                  {1e6, "1000000.00"}};
  for (const auto& [amount, text] : cases) EXPECT_EQ(receipt_amount(amount), text) << amount;
}

TEST(ReceiptHelpers, TwoColumnLineCutsTheLeftTextNeverTheRight) {
  struct Case {
    std::size_t width;
    const char* left;
    const char* right;
    const char* line;
  };
  // One space always separates the columns. With width 12 and a right text of 9, the left keeps 12
  // - 9 - 1 = 2 characters, "Su". With width 10 and a right text of 13 it would lose 4, more than
  // "Ab" has, so only the space remains. The last row has three characters in six bytes, and 8 - 3
  // - 2 leaves 3 spaces.
  const Case cases[] = {
      {12, "Tea", "1.00", "Tea     1.00\n"},
      {12, "Subtotal", "123456789", "Su 123456789\n"},     // right fills all but 3 columns
      // A right text as wide as the line or wider: the left loses (right - width + 1) characters
      // from its end, down to nothing, and the right text stays whole.
      {10, "Subtotal", "0123456789", "Subtota 0123456789\n"},
      {10, "Left", "012345678901", "L 012345678901\n"},
      {10, "Ab", "0123456789abc", " 0123456789abc\n"},
      {8, "\xc3\xa9\xc3\xa9\xc3\xa9", "12", "\xc3\xa9\xc3\xa9\xc3\xa9   12\n"},  // counted in characters
  };
  for (const auto& c : cases) EXPECT_EQ(two_column_line(c.width, c.left, c.right), c.line) << c.left;
}

TEST(ReceiptHelpers, WrapPacksWordsAndNeverBreaksOne) {
  // Runs of spaces, tabs and the no-break space all separate words. "a bb ccc" would be 8 wide and
  // breaks, while "dddd e" is exactly 6 and fits. The literal is split before the e because the
  // hex escape would otherwise take it as another digit.
  EXPECT_EQ(wrap_to_width("a bb  ccc\tdddd\xc2\xa0" "e", 6), (std::vector<std::string>{"a bb", "ccc", "dddd e"}));
  // A word wider than the line gets a line to itself and overruns it.
  EXPECT_EQ(wrap_to_width("extraordinary day", 5), (std::vector<std::string>{"extraordinary", "day"}));
  // Blank text gives no lines at all, not one empty line.
  EXPECT_TRUE(wrap_to_width(" \n ", 5).empty());
}

TEST(ReceiptHelpers, UpperCaseUsesTheFullMapping) {
  // Several of these grow when converted, so the result can have more characters than the input
  // and must be measured afterwards.
  const std::pair<const char*, const char*> cases[] = {
      {"cash", "CASH"},
      {"stra\xc3\x9f" "e", "STRASSE"},                     // sharp s becomes two letters
      {"\xef\xac\x81nance", "FINANCE"},                     // the fi ligature too
      {"\xc5\x89", "\xca\xbcN"},                           // n preceded by apostrophe
      {"\xe1\xbe\xb3", "\xce\x91\xce\x99"},                // alpha with ypogegrammeni
      {"caf\xc3\xa9 \xd0\xb4", "CAF\xc3\x89 \xd0\x94"},    // one to one where that is the rule
      {"\xde\x8b\xde\xa8", "\xde\x8b\xde\xa8"},              // Thaana has no case
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(unicode_upper(text), upper) << text;

  // The payment row is laid out on the characters printed.
  ReceiptData r;
  r.transaction_number = "1";
  r.currency = "EUR";
  r.payments = {{"stra\xc3\x9f" "e", 5}};
  // The upper-case text has 7 characters against 6 before conversion, so the gap is 32 - 7 - 4 =
  // 21. Measuring the original would push the amount one column past the edge.
  EXPECT_NE(render_receipt_escpos(r, "58mm").find("\n" + pad("STRASSE", 32 - 7 - 4, "5.00")), std::string::npos);
}

TEST(ReceiptHelpers, NonAsciiTranslationsPrintTheEnglishLabel) {
  // The label falls back one by one: a translation in plain ASCII is used, as in the next line,
  // and a language that is not set gives English.
  EXPECT_EQ(printer_label("dv", "Receipt"), "Receipt");
  EXPECT_EQ(printer_label("fr", "Subtotal"), "Sous-total");
  EXPECT_EQ(printer_label("", "Subtotal"), "Subtotal");
}

// The receipt prints in its own language whatever another paper set last.
TEST(ReceiptHelpers, TheReceiptsLabelsAreItsOwnLanguage) {
  ReceiptData r = fixed_sale();
  r.language = "fr";
  // A different language is set process-wide first, so French labels can only have come from the
  // receipt itself.
  set_printing_language("de");
  const std::string french = render_receipt_escpos(r, "80mm");
  EXPECT_NE(french.find("Sous-total"), std::string::npos);
  // An empty language means English, not whatever was set last, so the "fr" set next must have no
  // effect.
  r.language.clear();
  set_printing_language("fr");
  const std::string english = render_receipt_escpos(r, "80mm");
  EXPECT_EQ(english.find("Sous-total"), std::string::npos);
  EXPECT_NE(english.find("Subtotal"), std::string::npos);
  // Clears the process-wide setting so that tests run later in the same process do not inherit
  // French.
  set_printing_language("");
}

}  // namespace
}  // namespace pos::print
