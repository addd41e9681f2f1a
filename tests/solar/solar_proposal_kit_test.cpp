// The proposal's page kit: whole figures, discs and rounded panels as tables of cases, section
// headings and paragraphs against their measures, and the page frame's header and footer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "print/verification.hpp"
#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/proposal_kit.hpp"
#include "tests/solar/solar_proposal_fixture.hpp"

namespace pos::solar {
namespace {

using print::testing::drawn_fills;
using print::testing::find_drawn;
using test::ProposalPageTest;
using test::read_proposal_request;

TEST(SolarProposalKit, WholeFiguresRoundHalfAwayAndGroup) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1234.5, "1,235"}, {999.4, "999"},   {-0.3, "0"},     {-1234.5, "-1,235"}, {0.5, "1"},
      {2.5, "3"},        {999.5, "1,000"}, {1e21, "9,223,372,036,854,775,808"},  // clamped to 64 bits, written as a double
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_figure_trimmed(c.value), c.text) << c.value;
  // The grouped format itself writes a huge value out in full.
  EXPECT_EQ(format_grouped_number(1e21, 0), "1,000,000,000,000,000,000,000");
}

TEST(SolarProposalKit, TintIsNinetyPerCentTowardsWhite) {
  struct Case {
    const char* accent;
    print::Rgb colour, tint;
  };
  const Case cases[] = {
      {"#e0262f", {0.878f, 0.149f, 0.184f}, {0.988f, 0.915f, 0.918f}},
      {"#00FF00", {0, 1, 0}, {0.9f, 1, 0.9f}},
      {"blue", {0.133f, 0.647f, 0.561f}, {0.913f, 0.965f, 0.956f}},  // not a colour: #22A58F
  };
  for (const auto& c : cases) {
    const auto colour = print::hex_colour(c.accent), tint = proposal_tint(colour);
    EXPECT_NEAR(colour.r, c.colour.r, 0.001) << c.accent;
    EXPECT_NEAR(colour.g, c.colour.g, 0.001) << c.accent;
    EXPECT_NEAR(colour.b, c.colour.b, 0.001) << c.accent;
    EXPECT_NEAR(tint.r, c.tint.r, 0.001) << c.accent;
    EXPECT_NEAR(tint.g, c.tint.g, 0.001) << c.accent;
    EXPECT_NEAR(tint.b, c.tint.b, 0.001) << c.accent;
  }
}

TEST(SolarProposalKit, RoundedPanelsHoldTheirRadiusToTheShorterSide) {
  struct Case {
    float w, h, radius;
    std::size_t points;
    float used_radius;  // the first point's distance right of the left edge, on the arc's start
  };
  const Case cases[] = {{50, 6, 4, 28, 3}, {50, 20, 4, 28, 4}, {50, 20, 0, 4, 0}, {50, 20, -2, 4, 0}, {50, 20, 0.01f, 4, 0}};
  for (const auto& c : cases) {
    const auto points = rounded_rect_points(10, 20, c.w, c.h, c.radius);
    ASSERT_EQ(points.size(), c.points) << c.radius;
    if (c.points == 4) {
      EXPECT_FLOAT_EQ(points[2].x, 10 + c.w);
      EXPECT_FLOAT_EQ(points[2].y, 20 + c.h);
      continue;
    }
    // The top-left arc starts at 180 degrees: on the left edge, one radius below the top.
    EXPECT_NEAR(points[0].x, 10, 1e-4);
    EXPECT_NEAR(points[0].y, 20 + c.used_radius, 1e-4);
    // The bottom-left arc's last point lies on the left edge again at the foot's radius.
    EXPECT_NEAR(points[27].x, 10, 1e-4);
    EXPECT_NEAR(points[27].y, 20 + c.h - c.used_radius, 1e-4);
  }
}

class SolarProposalPageKit : public ProposalPageTest {};

TEST_F(SolarProposalPageKit, CirclesRunClockwiseFromTheRightmostPoint) {
  circle_points(*canvas, 50, 60, 4, print::kBlack);
  circle_points(*canvas, 50, 60, -4, print::kBlack);
  const auto fills = drawn_fills(*document, 0);
  ASSERT_EQ(fills.size(), 2u);
  const auto& disc = fills[0].points;
  ASSERT_EQ(disc.size(), 24u);
  struct Vertex {
    std::size_t k;
    float x, y;
  };
  for (const auto& v : {Vertex{0, 54, 60}, Vertex{6, 50, 64}, Vertex{12, 46, 60}, Vertex{18, 50, 56}}) {
    EXPECT_NEAR(disc[v.k].x, v.x, 1e-4) << v.k;
    EXPECT_NEAR(disc[v.k].y, v.y, 1e-4) << v.k;
  }
  // A negative radius covers the same disc, from the other side.
  EXPECT_NEAR(fills[1].points[0].x, 46, 1e-4);
}

TEST_F(SolarProposalPageKit, HeadingsAndParagraphsAgreeWithTheirMeasures) {
  const auto req = read_proposal_request("{}");
  auto& page = state_for(req);
  EXPECT_NEAR(proposal_section_heading(page, "Label", "Short title", std::nullopt), 56, 1e-3);
  EXPECT_NEAR(proposal_section_heading(page, "Label", "Short title", std::string_view("   ")), 56, 1e-3);
  EXPECT_NEAR(proposal_section_heading(page, "Label", "Short title", std::string_view("One line of subtitle.")), 61.69,
              0.005);
  EXPECT_NEAR(measure_section_heading(*canvas, "Short title", "One line of subtitle."), 61.69, 0.005);
  EXPECT_NEAR(measure_section_heading(*canvas, "Short title", ""), 61.69, 0.005);
  const std::string long_title(60, 'W');  // wraps: each further line 9 mm lower
  const std::string long_subtitle =
      "A subtitle long enough to run over the width of the heading column, so that it takes a second line below the first.";
  const float drawn = proposal_section_heading(page, "Label", long_title, std::string_view(long_subtitle));
  EXPECT_NEAR(measure_section_heading(*canvas, long_title, long_subtitle), drawn, 1e-3);
  EXPECT_GT(drawn, 61.69 + 9);

  EXPECT_NEAR(proposal_paragraph(*canvas, "one\ntwo\nthree", 18, 100, 150, 9.5f, kProposalBody), 114.08, 0.005);
  EXPECT_NEAR(proposal_paragraph(*canvas, "", 18, 100, 150, 8.2f, kProposalBody), 104.05, 0.005);
  const auto drawn_texts = texts(0);
  const auto* third = find_drawn(drawn_texts, "three");
  ASSERT_NE(third, nullptr);
  EXPECT_NEAR(third->y, 100 + 2 * 4.6919, 0.005);
  // The caps label: a to z in capitals only.
  proposal_text(*canvas, "Net metering · 3ph é", 18, 30, kProposalMuted);
  EXPECT_NE(find_drawn(texts(0), "NET METERING · 3PH é"), nullptr);
}

TEST_F(SolarProposalPageKit, TheFrameNumbersThePageAndPlacesTheFooter) {
  struct Case {
    const char* members;
    const char* running_title;
    bool reference, code;
    float number_end;
  };
  const Case cases[] = {
      {R"("code": "1234567890", "proposal": {"businessName": "Sun Isles", "reference": "P-1"})", "Sun Isles", true, true,
       180.5f},
      {R"("proposal": {"businessName": "", "reference": ""})", "Solar PV Proposal", false, false, 192},
      // A code without a digit shows no verification line, so the number keeps the right edge.
      {R"("code": "n/a", "proposal": {"businessName": "Sun Isles"})", "Sun Isles", false, false, 192},
  };
  for (const auto& c : cases) {
    document = std::make_shared<print::PdfDocument>("Frame");
    SetUp();
    const auto req = read_proposal_request(std::string("{") + c.members + "}");
    auto& page = state_for(req);
    page.page_total = 14;
    proposal_new_page(page);
    EXPECT_EQ(page.page_number, 2u);
    ASSERT_EQ(page_count(), 2u);
    const auto t = texts(1);
    const auto* title = find_drawn(t, c.running_title);
    ASSERT_NE(title, nullptr) << c.members;
    EXPECT_FLOAT_EQ(title->x, 26.5f);
    EXPECT_EQ(find_drawn(t, "P-1") != nullptr, c.reference) << c.members;
    const auto* number = find_drawn(t, "2  of  14");
    ASSERT_NE(number, nullptr) << c.members;
    EXPECT_NEAR(number->x + canvas->text_width(print::kMedium, "2  of  14", 7.5f), c.number_end, 1e-3) << c.members;
    const std::string verify = "Verify this document at " + print::verification_base() + "  ·  Code 12345 67890";
    const auto* line = find_drawn(t, verify);
    EXPECT_EQ(line != nullptr, c.code) << c.members;
    if (line) {
      EXPECT_FLOAT_EQ(line->x, 18);
      EXPECT_FLOAT_EQ(line->y, 286.5f);
    }
    // The QR's modules are black rectangles inside the 9 mm square ending at x 192, from y 283.
    std::size_t black = 0;
    for (const auto& fill : drawn_fills(*document, 1))
      if (fill.colour == print::kBlack) {
        ++black;
        EXPECT_GE(fill.points[0].x, 183 - 1e-3);
        EXPECT_LE(fill.points[2].x, 192 + 0.03);
        EXPECT_GE(fill.points[0].y, 283 - 1e-3);
      }
    EXPECT_EQ(black > 0, c.code) << c.members;
  }
}

}  // namespace
}  // namespace pos::solar
