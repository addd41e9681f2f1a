// The overlays of the utilities' application forms, read off the canvas's display list: which
// value lands where, in which face and size, and the ticks of STELCO's choice boxes; with the
// date and text-size helpers they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "print/pdf/thaana.hpp"
#include "solar/pdf/net_metering.hpp"
#include "solar/pdf/utility_overlays.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

using print::testing::drawn_texts;
using print::testing::find_drawn;

constexpr float kFenakaWidth = 612 * 25.4f / 72, kFenakaHeight = 792 * 25.4f / 72;
constexpr float kStelcoWidth = 595.276f * 25.4f / 72, kStelcoHeight = 841.89f * 25.4f / 72;
float mm(float points) { return points * 25.4f / 72; }

const std::string kAhmed = "\u0787\u07A6\u0780\u07AA\u0789\u07A6\u078B\u07AA";  // one Thaana word

class SolarUtilityOverlayTest : public print::testing::CanvasTest {
 protected:
  std::vector<print::PdfStrokeOp> strokes() const {
    std::vector<print::PdfStrokeOp> out;
    for (const auto& op : document->pages().at(0).ops)
      if (const auto* s = std::get_if<print::PdfStrokeOp>(&op)) out.push_back(*s);
    return out;
  }
  float width(const std::string& text, float size) { return print::text_width(*fonts, print::kRegular, text, size); }
};

TEST(SolarFormDates, DayFirstFromTheLeadingDate) {
  struct Case {
    std::string text;
    bool spaced;
    std::string shown;
  } const cases[] = {
      {"2025-03-07", false, "07/03/2025"},
      {"2025-03-07", true, "07   03   2025"},
      {"2025-03-07T10:30:00Z", false, "07/03/2025"},
      {"25-03-07", false, "25-03-07"},
      {"07/03/2025", false, "07/03/2025"},
      {"2025-3-7", false, "7/3/2025"},
      {"", true, ""},
      {"2025-03-0\u00E9x", false, "0\u00E9x/03/2025"},  // ten bytes would cut the é: the whole text is taken
      {"2025-03", false, "2025-03"},
  };
  for (const auto& c : cases) EXPECT_EQ(slashed_date(c.text, c.spaced), c.shown) << c.text;
}

TEST_F(SolarUtilityOverlayTest, FitTextSizeTakesTheFirstSizeThatFits) {
  const std::string text = "Ahmed " + kAhmed + " Manik";
  // Widths measured by the page's own measure: the text fits from 6.4 down when given its
  // width at 6.4.
  EXPECT_EQ(fit_text_size(*fonts, text, width(text, 8.5f)), 8.5f);
  EXPECT_EQ(fit_text_size(*fonts, text, width(text, 6.4f)), 6.4f);
  EXPECT_EQ(fit_text_size(*fonts, text, width(text, 5.7f) * 0.99f), 5.5f);
  EXPECT_EQ(fit_text_size(*fonts, "", 0), 8.5f);
}

TEST_F(SolarUtilityOverlayTest, FenakaValuesInTheirFieldBoxes) {
  // Text1 is a short box (under 15 pt), Text29 a tall one.
  const FieldRects rects{{"Text1", {100, 680, 120, 14}},  {"Text6", {300, 600, 80, 20}},
                         {"Text27", {50, 400, 150, 16}},  {"Text32", {50, 300, 150, 16}},
                         {"Text29", {200, 200, 150, 30}}, {"Text4", {10, 10, 100, 12}}};
  const OverlayValues values{{"applicantName", "Ahmed"},
                             {"meterNumber", "  M-1234 "},
                             {"estimatedStartDate", "2025-03-07T10:00:00Z"},
                             {"declarationDate", "2025-03-07"},
                             {"declarationName", kAhmed},
                             {"applicantAddress", "   "},
                             {"applicantIsland", "no box of its own"}};
  draw_fenaka_overlay(*canvas, values, rects, kFenakaHeight);
  const auto texts = drawn_texts(*document, 0);
  ASSERT_EQ(texts.size(), 5u);  // the blank address and the island without a box draw nothing

  const auto* name = find_drawn(texts, "Ahmed");  // a Latin value in a Thaana row ends at the right
  ASSERT_NE(name, nullptr);
  EXPECT_NEAR(name->x + width("Ahmed", name->size), mm(100 + 120 - 2), 0.01);
  EXPECT_NEAR(name->y, kFenakaHeight - mm(680 + 0.28f * 14), 0.01);
  EXPECT_EQ(name->size, 8.0f);
  EXPECT_EQ(name->colour, kOverlayInk);

  const auto* meter = find_drawn(texts, "M-1234");  // a Latin row starts 2 pt inside
  ASSERT_NE(meter, nullptr);
  EXPECT_NEAR(meter->x, mm(302), 0.01);
  EXPECT_NEAR(meter->y, kFenakaHeight - mm(600 + 0.28f * 20), 0.01);

  EXPECT_NE(find_drawn(texts, "07   03   2025"), nullptr);
  EXPECT_NE(find_drawn(texts, "07/03/2025"), nullptr);

  // A Thaana value in the Thaana face, ending 2 pt inside the right edge of its tall box.
  const auto thaana = std::ranges::find_if(texts, [&](const auto& t) { return t.face == fonts->extra.get(); });
  ASSERT_NE(thaana, texts.end());
  EXPECT_NEAR(thaana->y, kFenakaHeight - mm(200 + 0.28f * 30), 0.01);
  EXPECT_EQ(thaana->size, fit_text_size(*fonts, kAhmed, mm(146)));
  EXPECT_NEAR(thaana->x + print::thaana_line_width(*fonts, kAhmed, thaana->size), mm(348), 0.05);
}

TEST_F(SolarUtilityOverlayTest, FenakaThaanaInAShortBoxSitsLower) {
  draw_fenaka_overlay(*canvas, {{"applicantName", kAhmed}}, {{"Text1", {100, 680, 120, 10}}}, kFenakaHeight);
  const auto texts = drawn_texts(*document, 0);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NEAR(texts[0].y, kFenakaHeight - mm(680 - 3.5f + 0.28f * 17), 0.01);
}

TEST_F(SolarUtilityOverlayTest, LongLatinValuesShrinkToTheFloor) {
  const std::string long_value(200, 'W');
  const std::string fits_smaller = "WWWWWWWWWWWWWWWWWWWW";
  // A box as wide as the value at 7.3 pt (8.0 less two steps): the size stops there.
  const float box = width(fits_smaller, 7.3f) * 72 / 25.4f + 4;
  draw_fenaka_overlay(*canvas, {{"meterNumber", long_value}, {"panelModel", fits_smaller}},
                      {{"Text6", {10, 500, 40, 20}}, {"Text17", {10, 400, box + 0.01f, 20}}}, kFenakaHeight);
  const auto texts = drawn_texts(*document, 0);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(find_drawn(texts, long_value)->size, 5.5f);  // never cut: it runs past the box
  EXPECT_NEAR(find_drawn(texts, fits_smaller)->size, 7.3f, 1e-4);
}

TEST_F(SolarUtilityOverlayTest, StelcoTicksOnlyAnExactChoice) {
  draw_stelco_overlay(*canvas, {{"serviceType", "business"}, {"applicantRelation", "Owner"}}, kStelcoHeight);
  const auto ticks = strokes();
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].width, 1.3f);
  EXPECT_FALSE(ticks[0].closed);
  EXPECT_EQ(ticks[0].colour, kOverlayInk);
  const float x = 210.9f, y = 618.7f;
  const float expected[3][2] = {{x - 3.6f, y + 0.2f}, {x - 1, y - 2.6f}, {x + 4.2f, y + 3.4f}};
  ASSERT_EQ(ticks[0].points.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(ticks[0].points[i].x, mm(expected[i][0]), 0.01) << i;
    EXPECT_NEAR(ticks[0].points[i].y, kStelcoHeight - mm(expected[i][1]), 0.01) << i;
  }
  document->page(0).ops.clear();
  draw_stelco_overlay(*canvas, {{"serviceType", "Business"}}, kStelcoHeight);
  EXPECT_TRUE(document->pages().at(0).ops.empty());
}

TEST_F(SolarUtilityOverlayTest, StelcoValuesEndAtTheirLineEnd) {
  draw_stelco_overlay(*canvas, {{"meterNumber", "M-77"}, {"applicantIdCard", kAhmed}, {"completionDate", "2025-03-07"}},
                      kStelcoHeight);
  const auto texts = drawn_texts(*document, 0);
  ASSERT_EQ(texts.size(), 3u);
  const auto* meter = find_drawn(texts, "M-77");  // Latin right-aligned whatever the script column
  ASSERT_NE(meter, nullptr);
  EXPECT_NEAR(meter->x + width("M-77", meter->size), mm(27 + 82 - 2), 0.01);
  EXPECT_NEAR(meter->y, kStelcoHeight - mm(715.5f + 2.5f), 0.01);
  EXPECT_EQ(meter->size, 8.5f);
  EXPECT_NE(find_drawn(texts, "07/03/2025"), nullptr);
  // Thaana in a "latin" row is still set right to left in the Thaana face.
  const auto thaana = std::ranges::find_if(texts, [&](const auto& t) { return t.face == fonts->extra.get(); });
  ASSERT_NE(thaana, texts.end());
  EXPECT_NEAR(thaana->x + print::thaana_line_width(*fonts, kAhmed, thaana->size), mm(349 + 161 - 2), 0.05);
}

TEST(SolarUtilityOverlayPdf, EmptyValuesGiveABlankPageOfTheFormSize) {
  if (!print::testing::pdf_readers_installed()) GTEST_SKIP() << "poppler-utils are needed";
  pos::test::TempDir dir;
  const auto fenaka = fenaka_form_overlay(kFenakaWidth, kFenakaHeight, {}, {}, kFenakaHeight);
  const auto stelco = stelco_form_overlay(kStelcoWidth, kStelcoHeight, {{"meterNumber", " "}}, kStelcoHeight);
  ASSERT_TRUE(fenaka.has_value()) << fenaka.error();
  ASSERT_TRUE(stelco.has_value()) << stelco.error();
  struct Case {
    const std::string& bytes;
    double width, height;
  } const cases[] = {{*fenaka, 612, 792}, {*stelco, 595.276, 841.89}};
  for (const auto& c : cases) {
    const auto path = (dir / "overlay.pdf").string();
    print::testing::write_bytes(path, c.bytes);
    const auto size = print::testing::pdf_page_size(path);
    EXPECT_EQ(size.pages, 1);
    EXPECT_NEAR(size.width_pt, c.width, 0.05);
    EXPECT_NEAR(size.height_pt, c.height, 0.05);
    const auto text = print::testing::pdf_text(path);
    EXPECT_TRUE(std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c); })) << text;
  }
}

}  // namespace
}  // namespace pos::solar
