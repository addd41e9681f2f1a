// Text measured in the embedded faces, line breaking, value texts and the document language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "print/pdf/canvas.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/text_format.hpp"
#include "print/print_services.hpp"

namespace pos::print {
namespace {

// Pins down the text helpers that the PDF documents share, from measuring to wording. The fixture
// loads the fonts into a document of its own, and its tests measure and wrap text with the real
// faces, so expected widths are computed from the font instead of typed in. The plain tests need
// no fonts: they check how money, quantities, dates and colours are turned into text or values,
// including rounding, saturation and fallbacks. The language tests change a process-wide setting
// and therefore have a fixture that puts it back.
class PdfTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = pdf_fonts(document);
    // A fatal failure in SetUp keeps the test body from running, and the dereference below is
    // valid only once a value is known to be there.
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    fonts = *loaded;
  }
  const FontFace& regular() const { return fonts->face(kRegular); }
  float width(std::string_view text, float size = 10) const { return text_width(regular(), text, size); }

  PdfDocument document{"test"};
  std::shared_ptr<PdfFonts> fonts;
};

TEST_F(PdfTextTest, FacesAreTheFourPoppinsWeightsWithTheirOwnUnitsPerEm) {
  for (FaceIndex i = 0; i < 4; ++i) {
    EXPECT_GT(fonts->face(i).units_per_em(), 0u);
    // Glyph 0 is a font's missing-glyph entry, so a non-zero id means the face really has the
    // letter.
    EXPECT_NE(fonts->face(i).glyph(U'A'), 0u);
  }
  // The extra face is loaded on first use, and nothing here has asked for it.
  EXPECT_EQ(fonts->extra, nullptr);
  // Heavier weights are wider: the faces really differ.
  EXPECT_LT(text_width(fonts->face(kRegular), "Receipt", 10), text_width(fonts->face(kBold), "Receipt", 10));
}

TEST_F(PdfTextTest, BytesThatAreNoFontFailWithTheFontPrefix) {
  // Empty input and plain text must both come back as an error value; only the prefix of the
  // message is fixed.
  for (std::string_view bytes : {std::string_view(""), std::string_view("not a font at all")}) {
    auto face = load_font_face(document, bytes);
    ASSERT_FALSE(face.has_value());
    EXPECT_TRUE(face.error().starts_with("font: ")) << face.error();
  }
}

TEST_F(PdfTextTest, WidthAddsAdvancesWithoutKerningAndSkipsMissingGlyphs) {
  EXPECT_EQ(width(""), 0.0f);
  EXPECT_GT(width("W"), 0.0f);
  // No kerning: a pair that fonts usually kern measures as its two letters.
  EXPECT_FLOAT_EQ(width("AV"), width("A") + width("V"));
  // The literal is split before the b because a hex escape takes in every hex digit that follows,
  // and b is one.
  EXPECT_FLOAT_EQ(width("a\xf0\x9f\x98\x80" "b"), width("ab"));  // the emoji has no glyph
  EXPECT_NEAR(width("Total", 20), 2 * width("Total", 10), 1e-4);
  // Sizes are points, widths millimetres: one em of 10 pt is 3.5278 mm.
  const FontFace& f = regular();
  // The expected width is worked out in double from the font's own units: advance / units per em x
  // 10 pt x 25.4 / 72. An advance of half an em would give 1.7639 mm.
  const double m_units = static_cast<double>(f.advance(f.glyph(U'm')));
  EXPECT_NEAR(width("m"), m_units / f.units_per_em() * 10 * 25.4 / 72, 1e-5);
}

TEST_F(PdfTextTest, WrapTextPacksWordsCutsLongOnesAndKeepsLineFeeds) {
  // Measured at 8 points, the size passed to wrap_text below. The two must match, or the case that
  // fills its column exactly no longer does.
  const float aaa = width("aaa", 8);
  struct Case {
    std::string text;
    float width;
    std::vector<std::string> lines;
  };
  // Columns are given as measured widths, so the cases do not depend on the font's exact metrics.
  // The last case has four two-byte characters in a column two wide: cuts fall between characters,
  // never inside their bytes.
  const std::vector<Case> cases = {
      {"", 50, {""}},
      {"  one   two  ", 50, {"one two"}},
      {"one\xc2\xa0two", 50, {"one two"}},  // no-break space separates words too
      {"one\n\ntwo", 50, {"one", "", "two"}},
      {"one\n", 50, {"one", ""}},
      {"aa aa aa", width("aa aa", 8), {"aa aa", "aa"}},
      {"aaa", aaa, {"aaa"}},               // exactly as wide as the column: stays whole
      {"aaa a", aaa, {"aaa", "a"}},
      {"aaaaaaa", aaa, {"aaa", "aaa", "a"}},  // cut between characters
      {"a aaaaaa", aaa, {"a", "aaa", "aaa"}},  // the short line goes out before the cut word
      {"aaaa a", std::max(aaa, width("a a", 8)), {"aaa", "a a"}},  // the cut word's tail packs on
      {"WW", 0.1f, {"W", "W"}},               // a character wider than the column stands alone
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", width("\xc3\xa9\xc3\xa9", 8), {"\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wrap_text(*fonts, kRegular, c.text, 8, c.width), c.lines) << '"' << c.text << "\" in " << c.width;
}

TEST(PdfValueText, FormatMoney) {
  struct Case {
    double amount;
    std::string code, text;
  };
  // An amount that rounds to zero loses its sign, and NaN prints as zero. The minus stands before
  // the currency code. 0.125 is exact in binary and so a true tie. Infinity stops at the largest
  // unsigned 64-bit count of hundredths.
  const std::vector<Case> cases = {
      {-0.004, "MVR", "MVR 0.00"},
      {-12.345, "", "-12.35"},
      {1234567.891, "USD", "USD 1,234,567.89"},
      {1000, "", "1,000.00"},
      {-1234.5, "MVR", "-MVR 1,234.50"},
      {0.125, "", "0.13"},  // half away from zero
      {std::nan(""), "USD", "USD 0.00"},
      {std::numeric_limits<double>::infinity(), "", "184,467,440,737,095,516.15"},  // saturates
      {12, " MVR", " MVR 12.00"},  // the code is printed untrimmed
  };
  for (const auto& c : cases) EXPECT_EQ(format_money(c.amount, c.code), c.text) << c.amount;
}

TEST(PdfValueText, QuantityAndDate) {
  // Quantities keep at most three decimals and drop trailing zeros, so 1.0004 prints as 1. Unlike
  // a currency code, the unit is trimmed, and a blank unit adds nothing.
  EXPECT_EQ(format_quantity_unit(2.5, std::string("kg")), "2.5 kg");
  EXPECT_EQ(format_quantity_unit(3, std::string("  pcs ")), "3 pcs");
  EXPECT_EQ(format_quantity_unit(3, std::string("  ")), "3");
  EXPECT_EQ(format_quantity_unit(1.0004, std::nullopt), "1");
  EXPECT_EQ(format_quantity_unit(0.3333, std::nullopt), "0.333");
  EXPECT_EQ(format_quantity_unit(0.0004, std::nullopt), "0");
  EXPECT_EQ(format_quantity_unit(-4, std::nullopt), "-4");
  // A value too large for a 64-bit integer prints as the largest signed one instead of
  // overflowing.
  EXPECT_EQ(format_quantity_unit(1e300, std::nullopt), "9223372036854775807");

  // The date is read from the start of the text and a time after it is ignored. What is not a real
  // date in this form comes back as it was, only trimmed.
  EXPECT_EQ(format_doc_date("2024-12-01"), "1 December 2024");
  EXPECT_EQ(format_doc_date("2025-03-05T10:00:00Z"), "5 March 2025");
  EXPECT_EQ(format_doc_date("01/12/2024"), "01/12/2024");
  EXPECT_EQ(format_doc_date("  2024-13-01  "), "2024-13-01");
  EXPECT_EQ(format_doc_date("2023-02-29"), "2023-02-29");  // no such day
  EXPECT_EQ(format_doc_date("   "), "");
}

TEST(PdfColour, HexColourReadsLooseFormsAndFallsBackToTheAccent) {
  // Built by the same division by 255 as the channels, so exact float comparison holds.
  const Rgb accent{0x22 / 255.0f, 0xA5 / 255.0f, 0x8F / 255.0f};
  EXPECT_EQ(hex_colour("#22A58F"), accent);
  for (const char* same : {"22a58f", "##22A58F", "  #22a58F "}) EXPECT_EQ(hex_colour(same), accent) << same;
  // Five digits, a letter that is not hex, nothing at all, and seven digits: each gives the
  // accent.
  for (const char* bad : {"#22A58", "#22A58G", "", "#22A58F0"}) EXPECT_EQ(hex_colour(bad), accent) << bad;
  // The one colour here that differs from the fallback, so it shows that the digits are read: ff
  // is 255 / 255 = 1.
  EXPECT_EQ(hex_colour("#ff0000"), (Rgb{1, 0, 0}));
}

// The language is process-wide; every test leaves it at English.
class DocumentLanguageTest : public ::testing::Test {
 protected:
  // No code stores English. TearDown also runs after a failed assertion, so a failing test does
  // not pass its language on to the next.
  void TearDown() override { paper_language(std::nullopt); }
};

TEST_F(DocumentLanguageTest, PaperLanguageNormalisesTheCode) {
  struct Case {
    std::optional<std::string> code;
    std::string stored;
  };
  // Codes are trimmed but compared with case, so " fr " is accepted and "FR" is not.
  const std::vector<Case> cases = {
      {std::string(" fr "), "fr"}, {std::string("FR"), "en"}, {std::string("zh"), "en"},
      {std::string("dv"), "en"},   {std::string(""), "en"},   {std::nullopt, "en"},
      {std::string("de"), "de"},
  };
  // The language is not reset between cases. After "fr" is stored, "FR" must bring it back to
  // "en", which shows that an unknown code replaces the old setting rather than being ignored.
  for (const auto& c : cases) {
    paper_language(c.code);
    EXPECT_EQ(current_language(), c.stored) << c.code.value_or("(none)");
  }
}

TEST_F(DocumentLanguageTest, TranslateUsesTheTablesAndTheCompositeLabels) {
  EXPECT_EQ(translate("en", "Date"), "Date");
  EXPECT_EQ(translate("de", "Date"), "Datum");
  EXPECT_EQ(translate("fr", "BILL TO"), "FACTURER \xc3\x80");
  EXPECT_EQ(translate("de", "Not a label we have"), "Not a label we have");
  EXPECT_EQ(translate("xx", "Date"), "Date");
  // A label with a bracketed tax note is translated in two parts, and the tax name stays as it is.
  // With an unknown base, as in "Unknown (incl.)", the note alone is translated.
  EXPECT_EQ(translate("ms", "Subtotal (excl. VAT)"), "Subjumlah (tidak termasuk VAT)");
  EXPECT_EQ(translate("de", "Subtotal (excl. GST)"), "Zwischensumme (exkl. GST)");
  EXPECT_EQ(translate("de", "Total (incl.)"), "Gesamt (inkl.)");
  EXPECT_EQ(translate("de", "Unknown (incl.)"), "Unknown (inkl.)");
  // Receipt labels follow the same tables.
  paper_language(std::string("de"));
  EXPECT_EQ(translate(current_language(), "Receipt"), "Beleg");
}

}  // namespace
}  // namespace pos::print
