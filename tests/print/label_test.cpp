// Product labels in ZPL and TSPL and the bar patterns they carry.
#include <gtest/gtest.h>

#include <functional>

#include "print/labels.hpp"
#include "print/shipping_label.hpp"
#include "tests/print/zbar_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print {
namespace {

LabelItem juice() {
  LabelItem item;
  item.name = "Fresh Orange Juice One Litre Bottle";
  item.business_name = "Island Mart";
  item.sku = "OJ-1L";
  item.price = 25;
  item.currency = "MVR";
  item.unit = "each";
  item.barcode = "590123412345";
  item.copies = 2;
  return item;
}

// 50 x 30 mm at 203 dpi: 400 x 240 dots, margins 16, name at 34 with 27-dot lines, price row at
// 88, a 72-dot EAN-13 at (57, 134) with 3-dot modules.
TEST(LabelProduct, ZplForAFixedProduct) {
  const std::string want =
      "^XA\n^CI28\n^PW400\n^LL240\n^LH0,0\n"
      "^FO16,12^A0N,16,16^FH^FDIsland Mart^FS\n"
      "^FO16,12^A0N,16,16^FB368,1,0,R^FH^FDOJ-1L^FS\n"
      "^FO16,34^A0N,23,23^FB368,2,4,L^FH^FDFresh Orange Juice One\\&Litre Bottle^FS\n"
      "^FO16,88^A0N,40,40^FH^FDMVR 25.00^FS\n"
      "^FO242,112^A0N,16,16^FH^FDeach^FS\n"
      "^BY3\n^FO57,134^BEN,72,Y,N^FD590123412345^FS\n"
      "^PQ2\n^XZ\n";
  EXPECT_EQ(render_product_labels({juice()}, 50, 30, 2, LabelLanguage::Zpl, 203), want);
  // dpi 0 is read as 203
  EXPECT_EQ(render_product_labels({juice()}, 50, 30, 2, LabelLanguage::Zpl, 0), want);
}

TEST(LabelProduct, TsplForAFixedProduct) {
  const std::string label =
      "CLS\r\n"
      "TEXT 16,12,\"2\",0,1,1,\"Island Mart\"\r\n"
      "TEXT 324,12,\"2\",0,1,1,\"OJ-1L\"\r\n"
      "TEXT 16,38,\"3\",0,1,1,\"Fresh Orange Juice One\"\r\n"
      "TEXT 16,66,\"3\",0,1,1,\"Litre Bottle\"\r\n"
      "TEXT 16,94,\"4\",0,1,1,\"MVR 25.00\"\r\n"
      "TEXT 244,106,\"2\",0,1,1,\"each\"\r\n"
      "BARCODE 57,132,\"EAN13\",74,1,0,3,3,\"590123412345\"\r\n"
      "PRINT 1,2\r\n";
  const std::string head = "SIZE 50 mm,30 mm\r\nGAP 2 mm,0\r\nDIRECTION 1\r\nREFERENCE 0,0\r\n";
  LabelItem skipped = juice();
  skipped.copies = 0;
  // One head for the whole job; items without copies are left out.
  EXPECT_EQ(render_product_labels({juice(), skipped, juice()}, 50, 30, 2, LabelLanguage::Tspl, 203),
            head + label + label);
  EXPECT_EQ(render_product_labels({skipped}, 50, 30, 2, LabelLanguage::Tspl, 203), "");
}

TEST(LabelProduct, HighResolutionTsplUsesTheLargerFonts) {
  std::string out = render_product_labels({juice()}, 50, 30, 2, LabelLanguage::Tspl, 300);
  EXPECT_NE(out.find(",\"3\",0,1,1,\"Fresh"), std::string::npos);
  EXPECT_NE(out.find("TEXT 24,"), std::string::npos);  // margin dots(2) at 300 dpi
}

TEST(LabelProduct, CrowdedLabelDropsToOneNameLineThenLosesTheHeader) {
  LabelItem item = juice();
  item.name = "Extremely Long Product Name That Surely Needs Two Full Lines Of Text";
  // At 15 mm high (120 dots, scale 0.6) the barcode gets 9 dots with two name lines and 25 with
  // one; only without the header row does it reach its 32-dot minimum (39 dots).
  std::string out = render_product_labels({item}, 50, 15, 2, LabelLanguage::Zpl, 203);
  EXPECT_NE(out.find("^FO16,12^A0N,14,14^FB368,1,2,L"), std::string::npos);
  EXPECT_NE(out.find("^BEN,39,Y,N"), std::string::npos);
  EXPECT_EQ(out.find("Island Mart"), std::string::npos);
}

TEST(LabelProduct, PrinterTextEscapes) {
  EXPECT_EQ(zpl_field_text("a^b_c~d\xc3\xa9"), "a_5Eb_5Fc_7Ed\xc3\xa9");
  EXPECT_EQ(tspl_text("say \"hi\" \xc3\xa9"), "say 'hi' ?");
  LabelItem item;
  item.name = "x";
  item.sku = "A^B";
  EXPECT_NE(render_product_labels({item}, 50, 30, 2, LabelLanguage::Zpl, 203).find("^FDA_5EB^FS"), std::string::npos);
}

// Texts of a label job reach the printer as field text whatever they hold: control characters
// are taken out (a tab becomes a space), and ZPL's "^", "~" and "_" are written as hexadecimal
// escapes in every field, the order number's QR code included, so no product or order text ends
// a label or starts a command. The job for the dirty texts is the job for the clean ones.
TEST(LabelProduct, StoredTextsStayFieldText) {
  const std::string dirty = "Tea\x1bp0\x19 Box\x1dV\x01\x10\x14\x01\x07\x7f\r ^XZ^XA~JA_";
  const std::string clean = "Teap0 BoxV ^XZ^XA~JA_";
  using Texts = std::function<std::string(const char*)>;
  const auto product = [](const Texts& t) {
    LabelItem item = juice();
    item.name = t("Fresh Orange Juice");
    item.business_name = t("Island Mart");
    item.sku = t("OJ-1L");
    item.unit = t("each");
    item.currency = "MVR";
    return item;
  };
  const auto shipping = [](const Texts& t) {
    DeliveryFacts facts{t("DO-7"), t("05 Mar 2025"), t("TRK-1"), t("Island Post"), std::nullopt};
    const Json data = {{"recipientName", t("Mariyam Ali")}, {"senderName", t("Reef Mart")},
                       {"islandCode", t("K")}, {"specialInstructions", t("Call first")},
                       {"packageWeight", t("2 kg")}};
    return read_shipping_label(data, facts);
  };
  struct Case {
    const char* name;
    LabelLanguage language;
    std::function<std::string(const Texts&)> job;
  };
  const std::vector<Case> cases = {
      {"ZPL price label", LabelLanguage::Zpl,
       [&](const Texts& t) { return render_product_labels({product(t)}, 50, 30, 2, LabelLanguage::Zpl, 203); }},
      {"TSPL price label", LabelLanguage::Tspl,
       [&](const Texts& t) { return render_product_labels({product(t)}, 50, 30, 2, LabelLanguage::Tspl, 203); }},
      {"ZPL shipping label", LabelLanguage::Zpl,
       [&](const Texts& t) { return render_shipping_label_zpl(shipping(t), 100, 75, 2, LabelLanguage::Zpl, 203); }},
      {"TSPL shipping label", LabelLanguage::Tspl,
       [&](const Texts& t) { return render_shipping_label_zpl(shipping(t), 100, 75, 2, LabelLanguage::Tspl, 203); }},
  };
  const auto count = [](const std::string& text, std::string_view piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    const std::string got = c.job([&](const char* text) { return text + dirty; });
    EXPECT_EQ(got, c.job([&](const char* text) { return text + clean; })) << c.name;
    // The only control bytes are the job's own line ends.
    for (const char ch : got) {
      if (ch == '\n' || (ch == '\r' && c.language == LabelLanguage::Tspl)) continue;
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
          << c.name << ": byte " << static_cast<int>(static_cast<unsigned char>(ch));
    }
    if (c.language == LabelLanguage::Zpl) {
      EXPECT_EQ(count(got, "^XA"), 1u) << c.name;
      EXPECT_EQ(count(got, "^XZ"), 1u) << c.name;
      EXPECT_EQ(count(got, "~"), 0u) << c.name;
      EXPECT_NE(got.find("_5EXZ_5EXA_7EJA_5F"), std::string::npos) << c.name;
    }
    EXPECT_EQ(c.job([&](const char* text) { return std::string("Mug\t") + text; }),
              c.job([&](const char* text) { return std::string("Mug ") + text; }))
        << c.name;
  }
  // The QR field of the order number is escaped like any other.
  const std::string zpl = render_shipping_label_zpl(shipping([](const char* t) { return std::string(t) + "^XZ"; }), 100,
                                                    75, 2, LabelLanguage::Zpl, 203);
  EXPECT_NE(zpl.find("^FH^FDMA,DO-7_5EXZ^FS"), std::string::npos) << zpl;
}

TEST(LabelBarcode, ValueChoosesEan13OrCode128) {
  using K = BarcodeValue::Kind;
  const std::pair<const char*, std::optional<BarcodeValue>> cases[] = {
      {"036000291452", BarcodeValue{K::Ean13, "0036000291452"}},  // valid UPC-A check digit
      {"590123412345", BarcodeValue{K::Ean13, "5901234123457"}},
      {" 5901234123457 ", BarcodeValue{K::Ean13, "5901234123457"}},
      {"5901234123458", BarcodeValue{K::Code128, "5901234123458"}},  // wrong check digit
      {"12345678", BarcodeValue{K::Code128, "12345678"}},
      {"AB-12", BarcodeValue{K::Code128, "AB-12"}},
      {" AB 12 ~", BarcodeValue{K::Code128, "AB 12 ~"}},
      // No symbol stands in "?" for what it cannot carry.
      {"caf\xc3\xa9", std::nullopt},
      {"AB\t12", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ean13_value(std::string(in)), want) << in;
  EXPECT_EQ(ean13_value(std::nullopt), std::nullopt);

  // A selling unit's code is Code 128 of the code as it stands, 12 digits or not.
  LabelItem unit;
  unit.code128 = true;
  for (const char* code : {"590123412345", "5901234123457", "BOX-12"}) {
    unit.barcode = code;
    EXPECT_EQ(label_barcode(unit), (BarcodeValue{K::Code128, code})) << code;
  }
  unit.barcode = "caf\xc3\xa9";
  EXPECT_EQ(label_barcode(unit), std::nullopt);
}

TEST(LabelBarcode, Code128SwitchesBetweenSetsBAndC) {
  const std::pair<const char*, std::vector<unsigned>> cases[] = {
      {"12345678", {105, 12, 34, 56, 78}},
      {"12345", {105, 12, 34, 100, '5' - 32}},
      {"AB123456", {104, 'A' - 32, 'B' - 32, 99, 12, 34, 56}},
      {"A1234", {104, 'A' - 32, 99, 12, 34}},
      {"A1234B", {104, 'A' - 32, '1' - 32, '2' - 32, '3' - 32, '4' - 32, 'B' - 32}},
      {"12", {105, 12}},
      {"", {104}},
  };
  for (const auto& [text, symbols] : cases) {
    auto got = code128_symbols(text);
    ASSERT_FALSE(got.empty());
    unsigned check = got.back();
    got.pop_back();
    EXPECT_EQ(got, symbols) << text;
    unsigned sum = symbols[0];
    for (std::size_t i = 1; i < symbols.size(); ++i) sum += static_cast<unsigned>(i) * symbols[i];
    EXPECT_EQ(check, sum % 103) << text;
    EXPECT_EQ(code128_pattern(text).size(), 11 * (symbols.size() + 1) + 13) << text;
  }
}

TEST(LabelBarcode, Ean13ModulesAreTheStandardSymbol) {
  auto m = ean13_modules("590123412345");
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 95u);
  std::string bits;
  for (auto b : *m) bits.push_back(static_cast<char>('0' + b));
  EXPECT_EQ(bits.substr(0, 3), "101");
  EXPECT_EQ(bits.substr(45, 5), "01010");
  EXPECT_EQ(bits.substr(92), "101");
  EXPECT_EQ(bits.substr(3, 7), "0001011");  // digit 9, L code (first digit 5: parity LGGLLG)
  EXPECT_EQ(bits.substr(10, 7), "0100111");  // digit 0, G code
  EXPECT_FALSE(ean13_modules("5901234123458").has_value());
  EXPECT_FALSE(ean13_modules("12AB").has_value());
}

TEST(LabelBarcode, RenderedBarsDecodeBack) {
  if (!testing::zbarimg_installed()) GTEST_SKIP() << "zbarimg is not installed (zbar-tools); decoding not checked";
  test::TempDir dir;
  const std::string ean = (dir / "ean.pgm").string();
  testing::write_bars(ean, *ean13_modules("590123412345"));
  EXPECT_EQ(testing::zbar_decode(ean), "EAN-13:5901234123457");
  for (const char* text : {"AB123456", "12345", "Juice-1L x", "A1234B"}) {
    const std::string path = (dir / "c128.pgm").string();
    testing::write_bars(path, code128_pattern(text));
    EXPECT_EQ(testing::zbar_decode(path), std::string("CODE-128:") + text) << text;
  }
}

TEST(LabelText, FitLabelLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(fit_label_lines("Fresh Orange Juice 1 Litre Bottle", 10, 2), (V{"Fresh", "Orange..."}));
  EXPECT_EQ(fit_label_lines("abcdefghijklmnopqrstuvwxy", 10, 2), (V{"abcdefghij", "klmnopq..."}));
  EXPECT_EQ(fit_label_lines("abcd efgh", 0, 3), (V{"abcd", "efgh"}));  // limit at least 4
  EXPECT_EQ(fit_label_lines("one two", 10, 1), (V{"one two"}));  // fits exactly: no ellipsis
  EXPECT_TRUE(fit_label_lines("  ", 10, 2).empty());
}

TEST(LabelText, SheetPresetsAndNumbers) {
  auto p = label_sheet_preset_table(" 4\xc3\x97" "10 ");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->columns, 4u);
  EXPECT_EQ(p->rows, 10u);
  EXPECT_NEAR(p->margin_top_mm, 21.5, 0.01);
  EXPECT_NEAR(p->margin_left_mm, 8, 0.01);
  auto two = label_sheet_preset_table("2X7");
  ASSERT_TRUE(two.has_value());
  EXPECT_NEAR(two->margin_left_mm, 4.65, 0.01);
  EXPECT_NEAR(two->margin_top_mm, 15.15, 0.01);
  EXPECT_FALSE(label_sheet_preset_table("A4").has_value());
  // An inner space reads as the "x"; spaces around a letter make it another name.
  struct Name {
    const char* name;
    std::optional<std::uint32_t> rows;
  };
  for (const Name& n : std::vector<Name>{{"3\xc3\x97" "8", 8u}, {"3X8", 8u}, {"3 8", 8u}, {" 3x7 ", 7u},
                                         {"3 x 8", std::nullopt}, {"3  8", std::nullopt}, {"5 13", 13u},
                                         {"4\xc3\x97" "10", 10u}, {"3\t8", std::nullopt}, {"", std::nullopt}}) {
    const auto p = label_sheet_preset_table(n.name);
    EXPECT_EQ(p ? std::optional(p->rows) : std::nullopt, n.rows) << n.name;
  }
  // Every preset fills the A4 page across and down.
  for (std::string_view name : kLabelSheetPresetNames) {
    const auto p = label_sheet_preset_table(name);
    ASSERT_TRUE(p.has_value()) << name;
    const float across = 2 * p->margin_left_mm + static_cast<float>(p->columns) * p->label_width_mm +
                         static_cast<float>(p->columns - 1) * p->gap_x_mm;
    const float down = 2 * p->margin_top_mm + static_cast<float>(p->rows) * p->label_height_mm;
    EXPECT_NEAR(across, 210.0f, 0.01f) << name;
    EXPECT_NEAR(down, 297.0f, 0.01f) << name;
  }
  EXPECT_EQ(trim_number(50), "50");
  EXPECT_EQ(trim_number(40.5f), "40.5");
  EXPECT_EQ(trim_number(2.5f), "2.5");
  EXPECT_EQ(trim_number(0), "0");
}

}  // namespace
}  // namespace pos::print
