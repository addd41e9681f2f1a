// The frame of the technical solar sheets and the symbol clean-up of their texts, read back from
// what the canvas recorded.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "solar/pdf/sheet_frame.hpp"
#include "tests/solar/solar_sheet_canvas.hpp"

namespace pos::solar {
namespace {

using test::SolarSheetTest;

// Every part of the frame has a value here, so a test can take parts away and see what goes with
// them. The en dash in the system line is there to be replaced when it is drawn.
ProjectSheetMeta framed_meta() {
  ProjectSheetMeta meta;
  meta.project_name = "Hulhumale Villa";
  meta.system_line = "5.00 kWp grid-tied – 12 panels";
  meta.date_label = "12 March 2026";
  meta.reference = "Q-2041";
  meta.site_address = "Lot 10, Hulhumale";
  meta.business_name = "Sun Isles";
  meta.verification_code = "1234567890";
  return meta;
}

TEST(SolarAsciiSymbols, SpellsOutTheSymbolsTheSheetFacesSetBadly) {
  // The degree sign with its C turns into " degC" with a space of its own, which is why "45 °C"
  // ends up with two. The squared sign is left as it is.
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"Voc \u2264 600 V", "Voc <= 600 V"},
      {"\u2265 4 mm\u00B2", ">= 4 mm\u00B2"},
      {"2 \u00D7 6 mm", "2 x 6 mm"},
      {"A \u00B7 B \u2014 C \u2013 D", "A - B - C - D"},
      {"3\u03A6 supply", "3ph supply"},
      {"45\u00B0C", "45 degC"},
      {"45 \u00B0C", "45  degC"},  // the space before the sign stays
      {"\u22125 %/C", "\u22125 %/C"},  // the minus sign is not a dash
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_symbols(c.in), c.out) << c.in;
}

TEST_F(SolarSheetTest, FrameOnALandscapeSheetWithACode) {
  solar_page_frame(*canvas, framed_meta(), "Yield Report \u2013 Overview", 1, 4, 297, 210);

  // The three strokes are told apart by drawing order: border, header rule, footer rule. Drawing
  // them in another order fails the checks below even if the sheet looks the same.
  const auto lines = strokes_in(kSheetRule);
  ASSERT_EQ(lines.size(), 3u);
  const auto border = box_of(lines[0].points);
  EXPECT_TRUE(lines[0].closed);
  // The border stands 8 mm in from each edge: 297 - 8 = 289 and 210 - 8 = 202. The footer rule at
  // 192 is 10 mm above its lower side.
  EXPECT_FLOAT_EQ(border.left, 8);
  EXPECT_FLOAT_EQ(border.top, 8);
  EXPECT_FLOAT_EQ(border.right, 289);
  EXPECT_FLOAT_EQ(border.bottom, 202);
  EXPECT_FLOAT_EQ(lines[1].points[0].y, 22);
  EXPECT_FLOAT_EQ(lines[2].points[0].y, 192);
  EXPECT_FLOAT_EQ(lines[2].points[1].x, 289);
  for (const auto& line : lines) EXPECT_FLOAT_EQ(line.width, 0.25f);

  // Looked up with a hyphen, since the en dash given in the title is replaced before drawing. Its
  // x of 12 is the border's 8 plus 4 mm.
  const auto title = text("Yield Report - Overview");
  EXPECT_FLOAT_EQ(title.x, 12);
  EXPECT_FLOAT_EQ(title.y, 14.5f);
  EXPECT_EQ(face_of(title), print::kBold);
  EXPECT_FLOAT_EQ(text("5.00 kWp grid-tied - 12 panels").y, 19.2f);
  // Right-aligned texts are checked by their end, 4 mm inside the border: 289 - 4 = 285. The start
  // would shift with the width of the words.
  EXPECT_NEAR(right_end(text("Hulhumale Villa")), 285, 1e-3);
  EXPECT_NEAR(right_end(text("Q-2041  -  Lot 10, Hulhumale  -  12 March 2026")), 285, 1e-3);
  const auto business = text("Sun Isles");
  EXPECT_FLOAT_EQ(business.x, 12);
  EXPECT_FLOAT_EQ(business.y, 198);
  EXPECT_EQ(face_of(business), print::kMedium);

  // The verification line at 0.35 W on the footer baseline, its QR 8 mm square left of W - 11.
  bool verification_line = false;
  // Only the grouped digits are searched for, so the words around them may change. The flag makes
  // the test fail when no text holds them, as the loop alone would then check nothing. 0.35 x 297
  // = 103.95.
  for (const auto& t : texts())
    if (t.text.find("12345 67890") != std::string::npos) {
      verification_line = true;
      EXPECT_NEAR(t.x, 103.95, 1e-3);
      EXPECT_FLOAT_EQ(t.y, 198);
    }
  EXPECT_TRUE(verification_line);
  // One box round all black fills, which works because the code is the only thing filled in black.
  // Its right side is 297 - 11 = 286 and its left 286 - 8 = 278; it leaves 1 mm to the footer rule
  // at 192 and to the border at 202.
  const auto qr = box_of([&] {
    std::vector<print::PdfPoint> points;
    for (const auto& f : fills_in(print::kBlack)) points.insert(points.end(), f.points.begin(), f.points.end());
    return points;
  }());
  EXPECT_NEAR(qr.left, 278, 0.01);
  EXPECT_NEAR(qr.right, 286, 0.05);
  EXPECT_NEAR(qr.top, 193, 0.01);
  EXPECT_NEAR(qr.bottom, 201, 0.05);

  const auto label = text("Sheet 1 of 4");
  // With a code present the sheet number ends 3 mm left of the QR: 278 - 3 = 275.
  EXPECT_NEAR(right_end(label), 275, 1e-3);
  EXPECT_FLOAT_EQ(label.y, 198);
  EXPECT_EQ(face_of(label), print::kSemiBold);
}

TEST_F(SolarSheetTest, FrameLeavesOutWhatTheMetaDoesNotHold) {
  struct Case {
    const char* what;
    std::optional<std::string> reference, address, business, code;
    const char* meta_line;
    float label_end;
    bool qr;
  } const cases[] = {
      {"blank reference, no address", "  ", std::nullopt, std::nullopt, std::nullopt, "12 March 2026", 285, false},
      {"code of spaces", std::nullopt, "Male", " ", "   ", "Male  -  12 March 2026", 285, false},
      // A code without digits gets no line and no QR, yet the number keeps its place left of it.
      {"code without digits", "R1", std::nullopt, std::nullopt, "ABC", "R1  -  12 March 2026", 275, false},
      {"code with digits", std::nullopt, std::nullopt, std::nullopt, "77", "12 March 2026", 275, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case draws on a page of its own, so that fills and texts of an earlier case cannot
    // count for it. Page 0, opened by the fixture, stays empty.
    canvas->new_page(297, 210);
    const std::size_t page = canvas->pages.size() - 1;
    ProjectSheetMeta meta = framed_meta();
    meta.reference = c.reference;
    meta.site_address = c.address;
    meta.business_name = c.business;
    meta.verification_code = c.code;
    solar_page_frame(*canvas, meta, "Bill of Materials", 2, 3, 297, 210);
    EXPECT_NEAR(right_end(text(c.meta_line, page)), 285, 1e-3);
    // The number moves out to 285 only when the code is absent or blank; "ABC" still keeps it at
    // 275.
    EXPECT_NEAR(right_end(text("Sheet 2 of 3", page)), c.label_end, 1e-3);
    EXPECT_EQ(!fills_in(print::kBlack, page).empty(), c.qr);
    // Checked by position, because the name is absent or blank here and has no words to look for.
    // Both 12 and 198 are exact as floats, so comparing with == is sound.
    for (const auto& t : texts(page)) EXPECT_FALSE(t.y == 198 && t.x == 12) << "business name drawn: " << t.text;
  }
}

}  // namespace
}  // namespace pos::solar
