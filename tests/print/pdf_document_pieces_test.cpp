// The pieces business documents are made of, checked on the canvas's display list: letterhead,
// party columns, footer, item table pieces, totals, payment block, stamp and report tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "print/pdf/item_table.hpp"
#include "print/pdf/layout_document.hpp"
#include "print/pdf/letterhead.hpp"
#include "print/pdf/report_table.hpp"
#include "print/pdf/totals.hpp"
#include "print/verification.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::print::document_pieces_tests {
namespace {

using namespace pos::print::testing;

// Draws single pieces on the fixture's canvas and reads back the recorded operations, without
// writing a file. Positions are in mm from the top left corner of the page.
class DocumentPiecesTest : public CanvasTest {
 protected:
  // The base set-up must come first, because it provides the canvas. English is set so that
  // headings print as passed; tests of translation change the language themselves.
  void SetUp() override {
    CanvasTest::SetUp();
    canvas->language = "en";
  }
  // `page` counts within the canvas's list of pages, whose entries are the document's page
  // numbers. An index past the list throws instead of reading a wrong page.
  std::vector<DrawnText> texts(std::size_t page = 0) const { return drawn_texts(*document, canvas->pages.at(page)); }
  // Empties the drawn operations but keeps the pages, the cursor, the language and the other
  // canvas settings. A test that depends on a position must set the cursor again after this.
  void clear() {
    for (std::size_t p : canvas->pages) document->page(p).ops.clear();
  }
};

TEST_F(DocumentPiecesTest, LetterheadFitsTheLogoInItsBoxAndStartsTheNameBesideIt) {
  struct Case {
    unsigned w, h;
    float drawn_w, drawn_h;
  };
  // The logo box is 38 x 18 mm. A 400 x 100 picture is limited by the width, giving 38 x 9.5; a
  // 100 x 400 picture by the height, giving 4.5 x 18.
  for (const Case& c : {Case{400, 100, 38, 9.5f}, Case{100, 400, 4.5f, 18}}) {
    clear();
    // clear() leaves the cursor where the last letterhead ended, so without this the second logo
    // would not start at 15 mm.
    canvas->cursor_y = 15;
    draw_letterhead(*canvas, PartyContact{"Reef Traders"}, ppm_picture(c.w, c.h), false, "Invoice", 22, {});
    const PdfImageOp* image = nullptr;
    for (const auto& op : document->page(canvas->layer).ops)
      if (const auto* i = std::get_if<PdfImageOp>(&op)) image = i;
    ASSERT_NE(image, nullptr) << c.w << "x" << c.h;
    EXPECT_NEAR(image->w, c.drawn_w, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(image->h, c.drawn_h, 1e-3) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(image->x, 15);
    EXPECT_FLOAT_EQ(image->y, 15);
    const auto drawn_name = texts();
    const DrawnText* name = find_drawn(drawn_name, "Reef Traders");
    ASSERT_NE(name, nullptr);
    // The name follows the drawn width of the logo, not the width of its box, with a 5 mm gap: 15
    // + 38 + 5 = 58 mm for the wide logo and 15 + 4.5 + 5 = 24.5 mm for the tall one.
    EXPECT_NEAR(name->x, 15 + c.drawn_w + 5, 1e-3);
  }

  // The name is hidden only behind a logo that is really drawn.
  clear();
  // The flag asks to hide the name, but these bytes give no logo. The name must then be printed at
  // the left margin, or the document would not say who issued it.
  draw_letterhead(*canvas, PartyContact{"Reef Traders"}, std::string("not a picture"), true, "Invoice", 22, {});
  const auto drawn_name = texts();
  const DrawnText* name = find_drawn(drawn_name, "Reef Traders");
  ASSERT_NE(name, nullptr);
  EXPECT_FLOAT_EQ(name->x, 15);
  clear();
  draw_letterhead(*canvas, PartyContact{"Reef Traders"}, ppm_picture(40, 10), true, "Invoice", 22, {});
  EXPECT_EQ(find_drawn(texts(), "Reef Traders"), nullptr);
}

TEST_F(DocumentPiecesTest, LetterheadNameShrinksToFitThenWrapsAtThirteenPoints) {
  // The name column is 195 - title width - 8 - 15 mm wide here (no logo, no rows); the title size
  // sets it to a chosen multiple of the name's width at 1 pt.
  const std::string name = "Island Hardware and Marine Supplies";
  // Text width grows in proportion to the size, so the width at 1 pt is enough to work out a
  // column or a title size for any case below.
  const float per_point = canvas->text_width(kBold, name, 1);
  const float title_per_point = canvas->text_width(kSemiBold, "Invoice", 1);
  struct Case {
    float column_in_points;  // the name column as the name's width at that many points
    std::size_t lines;
    float size;
  };
  // 14.2 gives 14 and 17.9 gives 17.5, the largest half-point sizes that fit. 12.8 lies below the
  // smallest size of 13, so the name stays at 13 and takes two lines.
  for (const Case& c : {Case{14.2f, 1, 14}, Case{17.9f, 1, 17.5f}, Case{12.8f, 2, 13}}) {
    clear();
    const float column = c.column_in_points * per_point;
    ASSERT_GT(column, 40);
    // The column formula above solved for the title: the title has to fill what remains of 195 - 8
    // - 15 = 172 mm once the wanted column is taken off.
    const float title_size = (195 - 8 - 15 - column) / title_per_point;
    draw_letterhead(*canvas, PartyContact{name}, std::nullopt, false, "Invoice", title_size, {});
    std::vector<DrawnText> name_lines;
    // Name lines start exactly at the left margin, which separates them from the title on the
    // right.
    for (const auto& t : texts())
      if (t.x == 15) name_lines.push_back(t);
    ASSERT_EQ(name_lines.size(), c.lines) << c.column_in_points;
    std::string joined;
    for (const auto& line : name_lines) {
      EXPECT_FLOAT_EQ(line.size, c.size) << line.text;
      EXPECT_LE(canvas->text_width(kBold, line.text, c.size), column + 1e-3) << line.text;
      joined += (joined.empty() ? "" : " ") + line.text;
    }
    // Joining the lines with spaces must give back the name, so wrapping may neither lose nor
    // repeat a word.
    EXPECT_EQ(joined, name);
  }
}

TEST_F(DocumentPiecesTest, LetterheadRowsStandUnderTheTitleAndTheCursorEndsBelowTheRule) {
  // Without rows the right column ends 3 mm under the title; a short name and no details leave
  // it the deepest, so the rule lies 6 mm under it and the cursor 8 mm under the rule.
  {
    // The start is remembered because the letterhead moves the cursor, and the second part of the
    // test has to begin from the same top.
    const float J = canvas->cursor_y;
    draw_letterhead(*canvas, PartyContact{"Reef"}, std::nullopt, false, "Bill", 22, {});
    const float bottom = J + pt_to_mm(22) + 3 + 6;
    bool rule = false;
    for (const auto& op : document->page(canvas->layer).ops)
      if (const auto* s = std::get_if<PdfStrokeOp>(&op))
        rule |= std::fabs(s->points[0].y - bottom) < 1e-4 && s->width == 1.2f && s->colour == canvas->accent;
    EXPECT_TRUE(rule);
    EXPECT_NEAR(canvas->cursor_y, bottom + 8, 1e-4);
    clear();
    canvas->cursor_y = J;
  }
  // In German the row labels No. and Date must appear as Nr. and Datum, while the values beside
  // them stay as they were passed in.
  canvas->language = "de";
  const float J = canvas->cursor_y;
  draw_letterhead(*canvas, PartyContact{"Reef"}, std::nullopt, false, "Quotation", 22,
                  {{"No.", "INV-0042"}, {"Date", "1 March 2025"}});
  const auto drawn = texts();
  const DrawnText* number = find_drawn(drawn, "INV-0042");
  const DrawnText* label = find_drawn(drawn, "Nr.");
  const DrawnText* date_label = find_drawn(drawn, "Datum");
  ASSERT_NE(number, nullptr);
  ASSERT_NE(label, nullptr);
  ASSERT_NE(date_label, nullptr);
  const float T = pt_to_mm(22);
  // The step of 4.859514 mm is 1.45 times 9.5 pt in mm. The first baseline lies one step below the
  // 3 mm gap under the title.
  EXPECT_NEAR(number->y, J + T + 3 + 4.859514f, 1e-4);
  EXPECT_NEAR(number->x + canvas->text_width(kMedium, "INV-0042", 9.5f), 195, 1e-3);
  // Values end at 195 mm and the label ends 3 mm before its own value, so a label's place depends
  // on how wide the value is.
  EXPECT_NEAR(label->x + canvas->text_width(kRegular, "Nr.", 9) + 3, number->x, 1e-3);
  EXPECT_NEAR(date_label->y, number->y + 4.859514f, 1e-4);
  // The right column is the deepest: two rows under the title, then 6 mm, the rule, 8 mm.
  EXPECT_NEAR(canvas->cursor_y, J + T + 3 + 2 * 4.859514f + 6 + 8, 1e-3);
}

// Covers how contact details are turned into lines, then how these are placed under a heading.
TEST_F(DocumentPiecesTest, PartyColumnsAndContactLines) {
  struct Case {
    PartyContact party;
    std::vector<std::string> lines;
  };
  // Address lines are split, trimmed and dropped when blank; phone and email share a line with a
  // middle dot between them. In the second case the email is blank, so no dot is left hanging
  // after the phone, and in the third the address disappears altogether.
  const std::vector<Case> cases = {
      {{"A", std::string(" 12 Orchid Magu \r\n\n Male' "), std::string(" 7771234 "), std::string("a@b.mv"),
        std::string("TIN1"), std::string("C-1")},
       {"12 Orchid Magu", "Male'", "7771234  \u00b7  a@b.mv", "TIN TIN1", "Reg. No. C-1"}},
      {{"A", std::nullopt, std::string("7771234"), std::string("  ")}, {"7771234"}},
      {{"A", std::string("  "), std::nullopt, std::string("a@b.mv")}, {"a@b.mv"}},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_lines(c.party), c.lines) << c.party.name;

  // Without a name, the details follow the heading directly.
  const float top = canvas->cursor_y;
  // A name of spaces counts as missing: it must not leave an empty line between the heading and
  // the details.
  draw_party_column(*canvas, "BILL TO", PartyContact{"  ", std::string("Hulhumale'")}, 15, 84);
  const auto drawn = texts();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].text, "BILL TO");
  EXPECT_NEAR(drawn[0].y, top + pt_to_mm(8), 1e-4);
  EXPECT_EQ(drawn[1].text, "Hulhumale'");
  // 4.60375 mm is 1.45 times 9 pt in mm, one line of details below the heading's baseline.
  EXPECT_NEAR(drawn[1].y, top + pt_to_mm(8) + 4.60375f, 1e-4);
  // The cursor ends on the last baseline, not below it, so whatever follows has to add its own
  // gap.
  EXPECT_FLOAT_EQ(canvas->cursor_y, drawn[1].y);
}

TEST_F(DocumentPiecesTest, LongPartyNamesWrapToTheirColumn) {
  // Where a drawn text ends, measured in the face it was drawn in.
  auto right_of = [&](const DrawnText& t) {
    for (FaceIndex f : {kRegular, kMedium, kSemiBold, kBold})
      if (fonts->faces[f].get() == t.face) return t.x + canvas->text_width(f, t.text, t.size);
    return 1e9f;
  };
  const std::string name = "Maldives Island Hardware and Building Materials Trading Company Private Limited";
  struct Case {
    const char* what;
    std::function<void(float x)> draw;
  };
  // Both ways of drawing a party go through the same checks, so a change to wrapping in one of
  // them can't leave the other behind.
  const std::vector<Case> cases = {
      {"fixed party column",
       [&](float x) { draw_party_column(*canvas, "DELIVER TO", PartyContact{name, std::string("Male'")}, x, 84); }},
      {"layout party block",
       [&](float x) { draw_party_block(*canvas, "DELIVER TO", PartyContact{name, std::string("Male'")}, x, 84, 1); }},
  };
  for (const auto& c : cases)
    for (float x : {15.0f, 105.0f}) {
      clear();
      canvas->cursor_y = 40;
      c.draw(x);
      std::string words;
      std::size_t lines = 0;
      for (const auto& t : texts()) {
        // The limit is the right edge of the column: 15 + 84 = 99 mm on the left side and 105 + 84
        // = 189 mm on the right. A left-hand name that ran on past 105 mm would print over the
        // other party.
        EXPECT_LE(right_of(t), x + 84 + 1e-3) << c.what << " at " << x << ": " << t.text;
        // The name is picked out by its semi-bold face. The heading and the address must be set in
        // other faces, or their words would be collected too and the comparison below would fail.
        if (t.face == fonts->faces[kSemiBold].get()) {
          words += (words.empty() ? "" : " ") + t.text;
          ++lines;
        }
      }
      EXPECT_EQ(words, name) << c.what;  // all of it, in lines of the column
      EXPECT_GT(lines, 1u) << c.what;
    }
}

// Goes through the footer with a QR code, with a code but no QR, and with neither, because the
// text start and the baselines differ between them.
TEST_F(DocumentPiecesTest, PageFooterPlacesTheVerificationLineBesideItsQr) {
  const auto qr = draw_verification_qr("1234567890");
  ASSERT_TRUE(qr.has_value());
  draw_page_footer(*canvas, "Thank you", std::string("1234567890"), qr, 2, 3, true);
  auto drawn = texts();
  const DrawnText* verify = nullptr;
  for (const auto& t : drawn)
    if (t.text.starts_with("Verify this document at ")) verify = &t;
  ASSERT_NE(verify, nullptr);
  // The ten digits are printed in two groups of five, which are easier to copy by hand.
  EXPECT_NE(verify->text.find("Code 12345 67890"), std::string::npos) << verify->text;
  // Text starts at 15 + 8 + 3 = 26 mm: the margin, the width of the QR code and a gap. The footer
  // text below keeps to the same start.
  EXPECT_FLOAT_EQ(verify->x, 26);
  EXPECT_NEAR(verify->y, 275.82224f, 1e-4);
  const DrawnText* page = find_drawn(drawn, "Page 2 of 3");
  ASSERT_NE(page, nullptr);
  EXPECT_NEAR(page->x + canvas->text_width(kRegular, "Page 2 of 3", 8), 195, 1e-3);
  const DrawnText* footer = find_drawn(drawn, "Thank you");
  ASSERT_NE(footer, nullptr);
  EXPECT_FLOAT_EQ(footer->x, 26);
  // One line of 8 pt text at 1.45 spacing is 4.09222 mm, so the footer stands at 275.82224 +
  // 4.09222 = 279.91446 mm.
  EXPECT_NEAR(footer->y, 279.91446f, 1e-4);
  const auto fills = drawn_fills(*document, canvas->layer);
  ASSERT_FALSE(fills.empty());
  for (const auto& f : fills) {
    EXPECT_GE(f.points[0].x, 15 - 1e-4);
    EXPECT_GE(f.points[0].y, 272.5f - 1e-4);
    // Filled runs of modules are drawn slightly larger than their modules so that neighbours
    // overlap, hence the small allowance beyond the 8 mm square.
    EXPECT_LE(f.points[2].x, 15 + 8 + 0.03f);
  }

  // A code without a QR: the line starts at 15 mm; a long footer is cut after its second line.
  clear();
  std::string spaced;
  // Sixty repeats are far more than two lines can hold, so the cut has to take effect.
  for (int i = 0; i < 60; ++i) spaced += "Goods remain ours until paid in full. ";
  draw_page_footer(*canvas, spaced, std::string("1234567890"), std::nullopt, 1, 1, true);
  // Assigning a new list invalidates the pointers taken from the old one; verify, page and footer
  // must not be used from here on.
  drawn = texts();
  std::vector<const DrawnText*> footer_lines;
  const DrawnText* bare_verify = nullptr;
  for (const auto& t : drawn) {
    if (t.text.starts_with("Verify this document at ")) bare_verify = &t;
    if (t.text.starts_with("Goods")) footer_lines.push_back(&t);
  }
  ASSERT_NE(bare_verify, nullptr);
  EXPECT_FLOAT_EQ(bare_verify->x, 15);
  ASSERT_EQ(footer_lines.size(), 2u);
  // The second footer line is the third baseline of the block: 275.82224 + 2 x 4.09222 = 284.00668
  // mm.
  EXPECT_NEAR(footer_lines[1]->y, 284.00668f, 1e-4);
  const float page_width = canvas->text_width(kRegular, "Page 1 of 1", 8);
  for (const auto* line : footer_lines) {
    EXPECT_FLOAT_EQ(line->x, 15);
    // Footer lines end at least 6 mm before the page number, which is right-aligned at 195 mm, so
    // the two can't touch on a shared baseline.
    EXPECT_LE(15 + canvas->text_width(kRegular, line->text, 8), 195 - page_width - 6 + 1e-3);
  }

  // No code, no page numbers: the rule and the footer centred, nothing else.
  clear();
  draw_page_footer(*canvas, "Thank you", std::nullopt, std::nullopt, 1, 1, false);
  drawn = texts();
  ASSERT_EQ(drawn.size(), 1u);
  // 105 mm is the middle of an A4 page 210 mm wide. With no verification line, the footer also
  // moves up to the first baseline.
  EXPECT_NEAR(drawn[0].x + canvas->text_width(kRegular, "Thank you", 8) / 2, 105, 1e-3);
  EXPECT_NEAR(drawn[0].y, 275.82224f, 1e-4);
  EXPECT_TRUE(drawn_fills(*document, canvas->layer).empty());
}

// Covers the height of a head band, when a row moves to a new page, and shading.
TEST_F(DocumentPiecesTest, HeadBandOfTwoLinesAndRowsThatBreakUnderARepeatedBand) {
  const std::vector<ColumnHead> heads = {{"Item", 15, 100, false}, {"Unit price\n(excl.)", 115, 80, true}};
  canvas->cursor_y = 40;
  // The return value is the bottom of the band: 40 + 11.5 = 51.5 mm. A band with one-line heads is
  // 8 mm high, so the second line adds 3.5 mm.
  EXPECT_FLOAT_EQ(draw_table_head(*canvas, heads), 51.5f);
  auto fills = drawn_fills(*document, canvas->layer);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_FLOAT_EQ(fills[0].points[2].y - fills[0].points[0].y, 11.5f);
  EXPECT_EQ(fills[0].colour, canvas->accent);
  const auto drawn = texts();
  const DrawnText* first = find_drawn(drawn, "Unit price");
  const DrawnText* second = find_drawn(drawn, "(excl.)");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NEAR(second->y - first->y, 4.373563f, 1e-4);
  // The pair of lines is centred as a whole: the mean of the baselines lies 1.11125 mm, 0.35 of
  // the 9 pt size, below the middle of the band.
  EXPECT_NEAR((first->y + second->y) / 2, 40 + 11.5f / 2 + 1.11125f, 1e-4);
  // The right-aligned head ends at 115 + 80 = 195 mm less a 2.5 mm pad, and the left-aligned one
  // starts with the same pad at 15 + 2.5 mm.
  EXPECT_NEAR(second->x + canvas->text_width(kMedium, "(excl.)", 9), 195 - 2.5f, 1e-3);
  EXPECT_FLOAT_EQ(find_drawn(drawn, "Item")->x, 17.5f);

  // A row ending exactly at the flow bottom stays; one a hair lower moves under a new band.
  clear();
  canvas->cursor_y = 254;
  begin_table_row(*canvas, true, 10, heads);
  EXPECT_EQ(canvas->pages.size(), 1u);
  ASSERT_EQ(drawn_fills(*document, canvas->layer).size(), 1u);  // the shade
  EXPECT_EQ(drawn_fills(*document, canvas->layer)[0].colour, kShade);
  begin_table_row(*canvas, false, 10.01f, heads);
  ASSERT_EQ(canvas->pages.size(), 2u);
  // The row starts below the repeated band: page top 15 + band 11.5 = 26.5 mm. Starting at 15
  // would print the row over the heads.
  EXPECT_FLOAT_EQ(canvas->cursor_y, 15 + 11.5f);
  fills = drawn_fills(*document, canvas->layer);
  // The moved row asked for no shade, so the band is the one fill on the new page.
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].colour, canvas->accent);

  // Banded documents shade no row.
  canvas->banded = true;
  clear();
  // The shade is asked for here, so an empty list shows that the banded setting takes precedence.
  begin_table_row(*canvas, true, 10, heads);
  EXPECT_TRUE(drawn_fills(*document, canvas->layer).empty());
}

// A row can be taller than a page. The test checks where it is cut, on which page each part lands
// and where drawing continues.
TEST_F(DocumentPiecesTest, RowsStayMoveWholeOrGoOnOverPagesCutBetweenLines) {
  const std::vector<ColumnHead> heads = {{"Item", 15, 180, false}};
  std::vector<float> every_line;  // a line every 4 mm below a 2.5 mm pad
  // The offsets run from 6.5 mm to 798.5 mm, well past the 500 mm rows below, so a place to cut
  // can be found in any part.
  for (int k = 1; k < 200; ++k) every_line.push_back(2.5f + 4.0f * static_cast<float>(k));
  struct Case {
    const char* what;
    // `keep` is the stretch at the top of the row that must stay in one piece; 6.5 mm reaches the
    // first line.
    float cursor, height, keep;
    std::size_t parts;
    bool starts_here;  // the first part on the page the cursor was on
  };
  // 200 + 60 = 260 mm ends above the flow bottom, 220 + 60 = 280 does not, though 60 mm easily
  // fits a new page. A 500 mm row fits no page, so it is cut; at 250 its first 30 mm would reach
  // 280, so it starts on the next page instead of leaving a torn top behind.
  const std::vector<Case> cases = {
      {"fits where it is", 200, 60, 6.5f, 1, true},
      {"fits a fresh page: moves whole", 220, 60, 6.5f, 1, false},
      {"taller than a page: goes on from where it is", 200, 500, 6.5f, 3, true},
      {"taller, its kept stretch not fitting here: starts on a fresh page", 250, 500, 30, 3, false},
  };
  for (const auto& c : cases) {
    // A new document per case, since clear() would leave the pages of the case before and the page
    // numbers checked below start from 0.
    document = std::make_shared<PdfDocument>("Rows");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    canvas->cursor_y = c.cursor;
    // The parts are planned here, before anything of the row is drawn; the checks on them need no
    // content.
    RowFlow flow = begin_flowing_table_row(*canvas, true, c.height, every_line, c.keep, heads);
    const auto& parts = flow.parts();
    ASSERT_EQ(parts.size(), c.parts) << c.what;
    EXPECT_EQ(parts.front().page == 0, c.starts_here) << c.what;
    EXPECT_FLOAT_EQ(parts.front().from, 0) << c.what;
    EXPECT_FLOAT_EQ(parts.back().to, c.height) << c.what;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_LE(parts[i].bottom, kFlowBottom + 1e-3) << c.what << " part " << i;
      if (i == 0) continue;
      // Each part goes on where the last stopped, at a line, under the band of a page of its own.
      EXPECT_FLOAT_EQ(parts[i].from, parts[i - 1].to) << c.what;
      // An exact comparison is meant: a cut has to be one of the offsets passed in, as a cut
      // anywhere else could go through a line of text.
      EXPECT_NE(std::find(every_line.begin(), every_line.end(), parts[i].from), every_line.end()) << c.what;
      EXPECT_EQ(parts[i].page, parts[i - 1].page + 1) << c.what;
      // 15 + 8 = 23 mm is the bottom of a band with one-line heads at the top of a page.
      EXPECT_FLOAT_EQ(parts[i].band_top, 15 + 8) << c.what;
      EXPECT_FLOAT_EQ(parts[i].top, parts[i].band_top + RowFlow::kContinuedPad) << c.what;
    }
    EXPECT_GE(parts.front().to, c.keep) << c.what;
    // Something of the row is drawn on its part's page, at its place there.
    const float y = flow.y(parts.back().from + 1);
    EXPECT_EQ(canvas->layer, canvas->pages[parts.back().page]) << c.what;
    EXPECT_FLOAT_EQ(y, parts.back().top + 1) << c.what;
    // Content may have been drawn on several pages, so finish() is what puts the cursor below the
    // last part, ready for the next row.
    flow.finish();
    EXPECT_FLOAT_EQ(canvas->cursor_y, parts.back().bottom) << c.what;
    // Each part is shaded on its own page; every new page has the band.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::size_t shades = 0, bands = 0;
      for (const auto& f : drawn_fills(*document, canvas->pages[parts[i].page])) {
        shades += f.colour == kShade;
        bands += f.colour == canvas->accent;
      }
      EXPECT_EQ(shades, 1u) << c.what << " part " << i;
      // Page 0 has no band because the test draws no table head there; the bands counted come from
      // page breaks alone.
      EXPECT_EQ(bands, parts[i].page == 0 ? 0u : 1u) << c.what << " part " << i;
    }
  }
}

// Checks the texts that column widths are measured from, then the widths themselves. A text that
// differs from the printed one would give a column too narrow for its content.
TEST_F(DocumentPiecesTest, ItemCellsPricesAndColumnWidths) {
  DocumentLine zero_quantity{"Service"};
  // The quantity is left unset, so a unit price worked out as total / quantity has to cope with 0.
  zero_quantity.line_total = 250;
  DocumentLine taxed{"Drill"};
  taxed.quantity = 1;
  taxed.line_total = 115;
  taxed.tax_rate = 15;
  DocumentLine discounted{"Saw", std::string(" SAW-1 ")};
  discounted.quantity = 2;
  discounted.unit_price = 60;
  // 2 x 60 - 20 = 100, which makes 50 per piece after the discount.
  discounted.discount = 20;
  discounted.line_total = 100;
  discounted.unit = "pcs";
  const std::vector<DocumentLine> lines{zero_quantity, taxed, discounted};
  const std::vector<double> taxes{0, 15, 0};

  const auto plain = item_column_cells(lines, "price", {}, taxes, 9, 7.5f);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].text, "250.00");  // a quantity of 0 counts as 1
  EXPECT_EQ(plain[1].text, "115.00");
  // With the tax taken out, the drill costs 115 - 15 = 100. The saw costs 100 / 2 = 50 and adds a
  // fourth cell for its price before discount, since that is printed in the same column and needs
  // room too.
  const auto net = item_column_cells(lines, "price", {false, true, true}, taxes, 9, 7.5f);
  ASSERT_EQ(net.size(), 4u);
  EXPECT_EQ(net[1].text, "100.00");
  EXPECT_EQ(net[2].text, "50.00");
  EXPECT_EQ(net[3].text, "60.00");  // the struck price before discount, small
  EXPECT_FLOAT_EQ(net[3].size, 7.5f);

  const auto qty = item_column_cells(lines, "qty", {true, false, false}, taxes, 9, 7.5f);
  EXPECT_EQ(qty[2].text, "2 pcs");
  const auto sku = item_column_cells(lines, "sku", {}, taxes, 9, 7.5f);
  // Lines without a SKU give no cell, so positions in this list don't match positions in `lines`.
  // The spaces around the SKU are trimmed.
  ASSERT_EQ(sku.size(), 1u);
  EXPECT_EQ(sku[0].text, "SAW-1");
  EXPECT_EQ(item_column_cells(lines, "discount", {}, taxes, 9, 7.5f).size(), 1u);
  // The numbering column has no texts to measure, so its width comes from the head and the
  // minimum.
  EXPECT_TRUE(item_column_cells(lines, "no", {}, taxes, 9, 7.5f).empty());
  const auto amount = item_column_cells(lines, "amount", {}, taxes, 9, 7.5f);
  EXPECT_EQ(amount[0].face, kMedium);

  PdfFonts& fonts = *canvas->fonts;
  float widest = 0;
  for (const auto& cell : amount) widest = std::max(widest, canvas->text_width(kMedium, cell.text, 9));
  // The widest of the cells and the head decides, with 5.6 mm added for padding. Both are measured
  // in the medium face at 9 pt.
  EXPECT_NEAR(fit_column_width(fonts, amount, "Amount", 60),
              std::max(widest, canvas->text_width(kMedium, "Amount", 9)) + 5.6f, 1e-3);
  EXPECT_FLOAT_EQ(fit_column_width(fonts, {}, "#", 60), 10);      // never under 10 mm
  EXPECT_FLOAT_EQ(fit_column_width(fonts, amount, "Amount", 12), 12);  // nor over the maximum
  // Each head line counts on its own.
  EXPECT_NEAR(fit_column_width(fonts, {}, "Unit price\n(excl.)", 60),
              canvas->text_width(kMedium, "Unit price", 9) + 5.6f, 1e-3);
}

// A line's tax comes from its own amount, else from its rate, else from a share of the document's
// tax; the cases cover these and the rounding.
TEST(ItemTaxAmounts, OwnAmountsTaxInsideTotalsOrTheTotalSpreadByCents) {
  struct Case {
    std::vector<std::pair<double, double>> lines;  // line total, tax rate
    std::vector<double> own_tax;
    double tax_total;
    std::vector<double> expected;
  };
  // Sharing 10 over three equal lines gives 3.33 twice and 3.34 last, so the cents add up to the
  // total. 115 at 15% contains 115 x 15 / 115 = 15 of tax, while the line beside it keeps its own
  // 7. Lines of 100 and -100 share by size without sign, 5 each, as their plain sum is 0; lines of
  // 0 get nothing instead of a division by zero.
  const std::vector<Case> cases = {
      {{{1, 0}, {1, 0}, {1, 0}}, {0, 0, 0}, 10, {3.33, 3.33, 3.34}},
      {{{115, 15}, {50, 0}}, {0, 7}, 0, {15, 7}},
      {{{100, 0}, {-100, 0}}, {0, 0}, 10, {5, 5}},
      {{{0, 0}, {0, 0}}, {0, 0}, 10, {0, 0}},
      {{{80, 0}}, {0}, 9.99, {9.99}},
  };
  for (const auto& c : cases) {
    DocumentPaper paper;
    paper.tax_total = c.tax_total;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      DocumentLine line{"x"};
      line.line_total = c.lines[i].first;
      line.tax_rate = c.lines[i].second;
      line.tax_amount = c.own_tax[i];
      paper.items.push_back(line);
    }
    const auto taxes = item_tax_amounts(paper);
    ASSERT_EQ(taxes.size(), c.expected.size());
    for (std::size_t i = 0; i < taxes.size(); ++i) EXPECT_NEAR(taxes[i], c.expected[i], 1e-9) << c.tax_total << " #" << i;
  }
}

TEST(GroupItemsByCategory, GroupsInFirstAppearanceOrderWithMemberTexts) {
  // Gives all lines a tax rate and a SKU, so the checks below can show that a group does not take
  // these over from its members.
  auto line = [](std::string name, double qty, std::optional<std::string> unit, double total) {
    DocumentLine l{std::move(name)};
    l.quantity = qty;
    l.unit = std::move(unit);
    l.line_total = total;
    l.tax_rate = 8;
    l.sku = "S";
    return l;
  };
  // The units "unit" and "base" say nothing to a customer and must not be printed, unlike "kg".
  // The last line has a blank name, which is shown as Item.
  const std::vector<DocumentLine> lines = {line("Rice", 2, std::string("  kg "), 30), line("Tea", 1.5, std::string("unit"), 9),
                                           line(" Sugar ", 1, std::string("base"), 12), line("  ", 3, std::nullopt, 4)};
  // One entry fewer than there are lines, so the last line has to be handled without reading past
  // the end.
  const std::vector<std::optional<std::string>> categories = {std::string("B"), std::string(" A "), std::string("B")};
  const auto groups = group_items_by_category(lines, categories);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].name, "B");
  EXPECT_EQ(groups[0].description.value_or(""), "2 kg \u00d7 Rice \u00b7 1 \u00d7 Sugar");
  // 30 + 12 = 42. The group counts as quantity 1, so its unit price is also 42 and quantity times
  // price still gives the line total.
  EXPECT_DOUBLE_EQ(groups[0].line_total, 42);
  EXPECT_DOUBLE_EQ(groups[0].unit_price, 42);
  EXPECT_DOUBLE_EQ(groups[0].quantity, 1);
  // Members may be taxed at different rates, so the group carries none, even though here they all
  // have 8.
  EXPECT_DOUBLE_EQ(groups[0].tax_rate, 0);
  EXPECT_FALSE(groups[0].sku.has_value());
  EXPECT_EQ(groups[1].name, "A");
  EXPECT_EQ(groups[1].description.value_or(""), "1.5 \u00d7 Tea");
  EXPECT_EQ(groups[2].name, "Others");  // no category, and past the end of the list
  EXPECT_EQ(groups[2].description.value_or(""), "3 \u00d7 Item");
}

// Checks that the block is not split over two pages, then the spacing around an emphasised row and
// a row with a note.
TEST_F(DocumentPiecesTest, TotalsBlockMovesWholeAndEmphasisedRowsSitLower) {
  const std::vector<TotalsRow> six(6, TotalsRow{"Subtotal", "1.00"});
  struct Case {
    float start;
    std::size_t pages;
    float top;
  };
  // Six rows take 6 x 6.359514 = 38.16 mm, and 8 mm follow. From 220 the rows alone would end at
  // 258.16 but the whole reaches 266.16, past the flow bottom, so the block starts again at 15.
  // From 205 it ends at 251.16 and stays.
  for (const Case& c : {Case{220, 2, 15}, Case{205, 1, 205}}) {
    while (canvas->pages.size() > 1) canvas->pages.pop_back();
    // The pages were taken off the canvas's list just above; the canvas must be set back to a page
    // still on it before drawing goes on.
    canvas->use_page(0);
    canvas->cursor_y = c.start;
    EXPECT_FLOAT_EQ(draw_total_rows(*canvas, six), c.top) << c.start;
    EXPECT_EQ(canvas->pages.size(), c.pages) << c.start;
    EXPECT_NEAR(canvas->cursor_y, c.top + 6 * 6.359514f + 8, 1e-3) << c.start;
  }

  clear();
  canvas->language = "de";
  canvas->cursor_y = 100;
  // A label can have a second line, which is a note in smaller type under the row. Just the first
  // line is looked up for translation.
  draw_total_rows(*canvas, {{"Total", "MVR 10.00", true}, {"Total\nafter the deposit", "5.00"}});
  const auto drawn = texts(canvas->pages.size() - 1);
  const DrawnText* strong = find_drawn(drawn, "Gesamt");
  ASSERT_NE(strong, nullptr);
  // An emphasised row has 2.5 mm of extra space above it, and its baseline is 4.351389 mm further
  // down: 9.5 pt in mm plus 1.
  EXPECT_NEAR(strong->y, 100 + 2.5f + 4.351389f, 1e-4);
  EXPECT_FLOAT_EQ(strong->size, 11);
  const DrawnText* amount = find_drawn(drawn, "MVR 10.00");
  ASSERT_NE(amount, nullptr);
  EXPECT_NEAR(amount->x + canvas->text_width(kBold, "MVR 10.00", 11), 195, 1e-3);
  // The second row starts after the 2.5 mm above the total, the row itself and 1.5 mm below it:
  // 110.359514 mm.
  const float second_top = 100 + 2.5f + 6.359514f + 1.5f;
  std::vector<DrawnText> plain;
  // Both labels read Gesamt, so the size tells the plain row at 9.5 pt from the emphasised one at
  // 11.
  for (const auto& t : drawn)
    if (t.text == "Gesamt" && t.size == 9.5f) plain.push_back(t);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_NEAR(plain[0].y, second_top + 4.351389f, 1e-4);
  const DrawnText* note = find_drawn(drawn, "after the deposit");  // the note is not translated
  ASSERT_NE(note, nullptr);
  // 3.8364584 mm is 1.45 times 7.5 pt in mm. The same amount is added to the height of the block,
  // so what follows does not cover the note.
  EXPECT_NEAR(note->y, plain[0].y + 3.8364584f, 1e-4);
  EXPECT_NEAR(canvas->cursor_y, second_top + 6.359514f + 3.8364584f + 8, 1e-3);
  // The accent line of the total 1 mm below its top.
  bool accent_line = false;
  for (const auto& op : document->page(canvas->layer).ops)
    if (const auto* s = std::get_if<PdfStrokeOp>(&op))
      accent_line |= s->colour == canvas->accent && std::fabs(s->points[0].y - 101) < 1e-4 && s->points[0].x == 117;
  EXPECT_TRUE(accent_line);
}

TEST(TaxLabel, NamesGstVatOrTax) {
  struct Case {
    std::optional<std::string> name;
    std::string label;
  };
  // The label is looked for inside the name, in any letter case. "St" must give Tax: it is a part
  // of "GST", but "GST" is not a part of it.
  const std::vector<Case> cases = {{std::string("GST 8%"), "GST"}, {std::string(" vat"), "VAT"}, {std::string("St"), "Tax"},
                                   {std::nullopt, "Tax"},         {std::string("Sales tax"), "Tax"}};
  for (const auto& c : cases) {
    DocumentPaper paper;
    paper.tax_name = c.name;
    EXPECT_EQ(tax_label(paper), c.label) << c.name.value_or("(none)");
  }
  DocumentPaper paper;
  paper.currency = "MVR";
  paper.tax_total = 23;
  // Without a breakdown the tax total makes a single row under the label passed in.
  EXPECT_EQ(tax_rows(paper, "GST").size(), 1u);
  EXPECT_EQ(tax_rows(paper, "GST")[0].amount, "MVR 23.00");
  // With a breakdown, its entries replace that row and bring their own labels. The total of 23
  // must not appear as well, as 8 + 15 already make it up.
  paper.tax_breakdown = {{"GST 8%", 8}, {"TGST 17%", 15}};
  const auto rows = tax_rows(paper, "GST");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].label, "TGST 17%");
  EXPECT_EQ(rows[1].amount, "MVR 15.00");
}

TEST_F(DocumentPiecesTest, AmountInWordsOnlyInEnglish) {
  canvas->language = "de";
  canvas->cursor_y = 100;
  // In another language nothing is drawn and the cursor stays, so no empty gap is left where the
  // sentence would be.
  draw_amount_in_words(*canvas, 1250.5, "MVR", 15, 180, 8.5f);
  EXPECT_TRUE(texts().empty());
  EXPECT_FLOAT_EQ(canvas->cursor_y, 100);

  canvas->language = "en";
  draw_amount_in_words(*canvas, 1250.5, "MVR", 15, 180, 8.5f);
  const auto drawn = texts();
  ASSERT_FALSE(drawn.empty());
  EXPECT_TRUE(drawn[0].text.starts_with("Amount in words: ")) << drawn[0].text;
  // The sentence starts 4 mm above the cursor, using part of the space that the block before it
  // left: 100 - 4 = 96 mm.
  EXPECT_NEAR(drawn[0].y, 96 + pt_to_mm(8.5f), 1e-4);
  // The height follows the number of wrapped lines, at 1.45 times the size each, plus 6 mm after
  // the last.
  EXPECT_NEAR(canvas->cursor_y, 96 + drawn.size() * 1.45f * pt_to_mm(8.5f) + 6, 1e-3);
}

// The labels depend on the kind of method: a bank account shows an account name and number, a
// wallet the words Wallet and Number.
TEST_F(DocumentPiecesTest, HowToPayRowsForBanksAndWallets) {
  PaymentMethodsBlock block;
  block.methods.push_back({"BML", std::nullopt, std::nullopt, std::string(" Reef Traders "), std::string(" 7730000123 "),
                           std::string("Put the invoice number in the remarks")});
  block.methods.push_back({"MIB MVR", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  block.methods.push_back({"mFaisaa", std::string("wallet"), std::nullopt, std::nullopt, std::string("7771234"), std::nullopt});
  canvas->cursor_y = 40;
  draw_how_to_pay(*canvas, block, "MVR", true);
  const auto drawn = texts();
  ASSERT_NE(find_drawn(drawn, "HOW TO PAY"), nullptr);
  // BML gets the currency after a middle dot, whereas the text expected for MIB MVR, which already
  // names it, has nothing added. The holder's name is looked up without the spaces it was given
  // with.
  for (const char* text : {"BML \u00b7 MVR", "MIB MVR", "mFaisaa", "Reef Traders", "Wallet", "Number",
                           "Put the invoice number in the remarks"})
    EXPECT_NE(find_drawn(drawn, text), nullptr) << text;
  const DrawnText* account = find_drawn(drawn, "7730000123");
  ASSERT_NE(account, nullptr);
  // The account number stands out in the medium face; its label and the holder's name stay
  // regular.
  EXPECT_EQ(account->face, canvas->fonts->faces[kMedium].get());
  EXPECT_FLOAT_EQ(account->x, 43);
  EXPECT_EQ(find_drawn(drawn, "Account name")->face, canvas->fonts->faces[kRegular].get());
  EXPECT_EQ(find_drawn(drawn, "Reef Traders")->face, canvas->fonts->faces[kRegular].get());

  // The last argument selects the heading; false gives PAYMENT INSTRUCTIONS.
  clear();
  draw_how_to_pay(*canvas, block, "MVR", false);
  EXPECT_NE(find_drawn(texts(), "PAYMENT INSTRUCTIONS"), nullptr);
  clear();
  // With no methods the heading is left out too, so it never stands over an empty block.
  draw_how_to_pay(*canvas, PaymentMethodsBlock{}, "MVR", true);
  EXPECT_TRUE(texts().empty());
}

TEST_F(DocumentPiecesTest, StatusStampIsTranslatedUpperCasedAndTurned) {
  struct Case {
    std::string language, text, printed;
  };
  // The text is trimmed, translated and put in capitals: " paid " prints as PAID, and the Malay
  // word replaces it under "ms".
  for (const Case& c : {Case{"en", "PAID", "PAID"}, Case{"ms", "PAID", "DIBAYAR"}, Case{"en", " paid ", "PAID"}}) {
    clear();
    canvas->language = c.language;
    draw_status_stamp(*canvas, c.text, 61, 200);
    const auto drawn = texts();
    ASSERT_EQ(drawn.size(), 1u) << c.language;
    EXPECT_EQ(drawn[0].text, c.printed);
    EXPECT_FLOAT_EQ(drawn[0].angle, 10);
    EXPECT_EQ(drawn[0].colour, kStampRed);
    EXPECT_FLOAT_EQ(drawn[0].size, 30);
    // The text box is centred on the point: its origin lies half its width back along the turn.
    const float w = canvas->text_width(kBold, c.printed, 30);
    // The turn in radians. Heights grow downwards on the page, so a text rising to the right has
    // its origin below the centre, which is why the sine is added in the check on y.
    const float t = 10 * 3.14159265f / 180;
    EXPECT_NEAR(drawn[0].x, 61 - w / 2 * std::cos(t) + 3.81f * std::sin(t), 1e-3);
    EXPECT_NEAR(drawn[0].y, 200 + w / 2 * std::sin(t) + 3.81f * std::cos(t), 1e-3);
  }
  // Two red frames, the outer one heavier, both turned.
  std::vector<const PdfStrokeOp*> frames;
  // clear() runs at the start of each case, so the operations left here are those of the last
  // stamp alone.
  for (const auto& op : document->page(canvas->layer).ops)
    if (const auto* s = std::get_if<PdfStrokeOp>(&op)) frames.push_back(s);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FLOAT_EQ(frames[0]->width, 2.2f);
  EXPECT_FLOAT_EQ(frames[1]->width, 0.6f);
  EXPECT_TRUE(frames[0]->closed);
  EXPECT_NE(frames[0]->points[0].y, frames[0]->points[1].y);  // not level
}

// Fixed columns take 27 mm for money and 18 for counts and quantities; the others divide the rest
// of the 180 mm. The second half checks how cells are printed.
TEST_F(DocumentPiecesTest, ReportTableColumnsShareWhatTheFixedOnesLeave) {
  auto columns = [](std::initializer_list<const char*> kinds) {
    std::vector<ReportColumn> out;
    // An empty string stands for a column without a kind, which is not the same as the kind
    // "text".
    for (const char* k : kinds) out.push_back({"c", k[0] ? std::optional<std::string>(k) : std::nullopt});
    return out;
  };
  struct Case {
    std::vector<ReportColumn> columns;
    std::vector<float> widths;
    std::vector<float> needed = {};  // what the widest figures need
  };
  // What is left for flexible columns next to one money and one count column: 135 mm.
  const float r = 180 - 27 - 18;
  // The first flexible column gets twice the share of the others: 67.5, 33.75 and 33.75 mm of 135.
  // Seven money columns would need 189 mm, so they get 180 / 7. A figure needing 40 mm takes 40 -
  // 27 = 13 from the text, leaving 122. Two that need 200 share the 160 mm left beside the 20 mm
  // minimum, 80 each.
  const std::vector<Case> cases = {
      {columns({"", "money", "count"}), {r, 27, 18}},
      {columns({"", "text", "money", "", "quantity"}), {r / 2, r / 4, 27, r / 4, 18}},
      // Seven money columns would pass the page: they share its width.
      {columns({"money", "money", "money", "money", "money", "money", "money"}), std::vector<float>(7, 180.0f / 7)},
      // The flexible column keeps its 20 mm; the money columns share the other 160.
      {columns({"", "money", "money", "money", "money", "money", "money"}), {20, 160.0f / 6, 160.0f / 6, 160.0f / 6,
                                                                            160.0f / 6, 160.0f / 6, 160.0f / 6}},
      // A figure wider than its column widens it, taking room from the flexible ones.
      {columns({"", "money", "count"}), {r - 13, 40, 18}, {0, 40, 10}},
      // Wider than there is room for: the widening is shared out, down to 20 mm for the text.
      {columns({"", "money", "money"}), {20, 27 + 53, 27 + 53}, {0, 200, 200}},
  };
  for (const auto& c : cases) {
    const auto widths = report_column_widths(c.columns, c.needed);
    ASSERT_EQ(widths.size(), c.widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], c.widths[i], 1e-3) << i;
  }

  const ReportColumn number{"n", std::nullopt}, money{"m", std::string("money")}, count{"c", std::string("count")};
  struct CellCase {
    ReportCell cell;
    const ReportColumn* column;
    std::string text;
  };
  // Plain numbers keep up to three decimals without trailing zeros, so 2.0004 becomes 2 and 2.0006
  // becomes 2.001. Counts are rounded to whole numbers with halves away from zero: -2.5 gives -3.
  // Text in a money column is printed as it is, and an empty cell gives an empty string.
  const std::vector<CellCase> cells = {
      {1.0, &number, "1"},         {2.0004, &number, "2"},      {2.0006, &number, "2.001"},
      {0.125, &number, "0.125"},   {-2.5, &count, "-3"},        {1234.5, &money, "MVR 1,234.50"},
      {std::string("x"), &money, "x"}, {std::monostate{}, &money, ""},
  };
  for (const auto& c : cells) EXPECT_EQ(report_cell_text(c.cell, c.column, "MVR"), c.text) << c.text;
}

TEST_F(DocumentPiecesTest, ReportTableDrawsItsRowsHeadsAndTotalAcrossPages) {
  ReportTable table{"Sales by channel", {{"Channel", std::nullopt}, {"Sales", std::string("money")}}, {}, std::nullopt};
  canvas->cursor_y = 30;
  // The table has no rows yet: title and heads are still drawn, with a sentence below them, so an
  // empty period does not look like a failed report.
  draw_table_rows(*canvas, table, "MVR");
  auto drawn = texts();
  ASSERT_NE(find_drawn(drawn, "Sales by channel"), nullptr);
  const DrawnText* nothing = find_drawn(drawn, "Nothing in this period.");
  ASSERT_NE(nothing, nullptr);
  // From the cursor down: the 11 pt title, a 3 mm gap, the 7.5 mm head, a 2.5 mm pad and 8.5 pt in
  // mm to the baseline, which comes to about 49.88 mm.
  EXPECT_NEAR(nothing->y, 30 + pt_to_mm(11) + 3 + 7.5f + 2.5f + 2.998611f, 1e-3);

  clear();
  // Forty rows don't fit on one page, so the table has to break before its total.
  for (int i = 0; i < 40; ++i) table.rows.push_back({std::string("Row " + std::to_string(i)), double(i)});
  table.foot = std::vector<ReportCell>{std::string("Total"), 780.0};
  canvas->cursor_y = 30;
  draw_table_rows(*canvas, table, "MVR");
  ASSERT_EQ(canvas->pages.size(), 2u);
  const auto second = texts(1);
  EXPECT_NE(find_drawn(second, "Channel"), nullptr);  // the head row again, not the title
  EXPECT_EQ(find_drawn(second, "Sales by channel"), nullptr);
  const DrawnText* total = find_drawn(second, "Total");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->face, canvas->fonts->faces[kBold].get());
  const DrawnText* amount = find_drawn(second, "MVR 780.00");
  ASSERT_NE(amount, nullptr);
  EXPECT_NEAR(amount->x + canvas->text_width(kBold, "MVR 780.00", 8.5f), 195 - 2.5f, 1e-3);
  // Every row stays above the flow bottom; odd rows are shaded, the total on a pale tint.
  const Rgb& a = canvas->accent;
  // The accent colour mixed nine tenths of the way to white, worked out here per channel so the
  // total's fill can be recognised.
  const Rgb tint{a.r + (1 - a.r) * 0.9f, a.g + (1 - a.g) * 0.9f, a.b + (1 - a.b) * 0.9f};
  std::size_t tinted = 0, shaded = 0;
  // Fills are added up over both pages, since the shaded rows are spread across them while the
  // total stands on one.
  for (std::size_t p = 0; p < 2; ++p)
    for (const auto& f : drawn_fills(*document, canvas->pages[p])) {
      EXPECT_LE(f.points[2].y, kFlowBottom + 1e-3);
      tinted += f.colour == tint;
      shaded += f.colour == kShade;
    }
  EXPECT_EQ(tinted, 1u);
  // Forty rows, every second one shaded. The count would change if shading started afresh on the
  // second page in a way that broke the alternation.
  EXPECT_EQ(shaded, 20u);
}

TEST_F(DocumentPiecesTest, ReportFiguresNeverRunIntoTheNextColumn) {
  // Measures in the face the text was drawn in; a face that is none of these four gives a value
  // that fails the checks.
  auto right_of = [&](const DrawnText& t) {
    for (FaceIndex f : {kRegular, kMedium, kSemiBold, kBold})
      if (fonts->faces[f].get() == t.face) return t.x + canvas->text_width(f, t.text, t.size);
    return 1e9f;
  };
  const ReportColumn text{"Product", std::nullopt}, money{"Sales", std::string("money")},
      count{"Sold", std::string("count")};
  struct Case {
    const char* what;
    std::vector<ReportColumn> columns;
    std::vector<ReportCell> row, foot;
    bool shrunk;  // no room left to widen: the figures shrink to their column
  };
  // Large amounts in the first two cases fit once their columns take room from the text column.
  // Seven money columns have no text column to take from, so at 180 / 7 = 25.7 mm each their
  // figures must be set smaller instead.
  const std::vector<Case> cases = {
      {"ten millions", {text, count, money}, {std::string("Cement"), 44.0, 54320987.2}, {std::string("Total"), 44.0, 54320987.2}, false},
      {"a count past its column", {text, count, money}, {std::string("Nails"), 9.2e18, 10.0}, {std::string("Total"), 9.2e18, 10.0}, false},
      {"seven money columns", std::vector<ReportColumn>(7, money), std::vector<ReportCell>(7, 987654321.99),
       std::vector<ReportCell>(7, 9876543210.99), true},
  };
  for (const auto& c : cases) {
    clear();
    canvas->cursor_y = 30;
    draw_table_rows(*canvas, ReportTable{"Sales", c.columns, {c.row}, c.foot}, "MVR");
    // Texts on one baseline, left to right: each ends before the next begins.
    std::map<int, std::vector<DrawnText>> lines;
    // The bold table title is left out. The money column is headed Sales too, but in another face,
    // and that one has to stay in the check.
    for (const auto& t : texts())
      if (t.text != "Sales" || t.face != fonts->faces[kBold].get()) lines[static_cast<int>(std::lround(t.y * 100))].push_back(t);
    std::size_t figures = 0;
    bool smaller = false;
    for (auto& [y, line] : lines) {
      std::sort(line.begin(), line.end(), [](const DrawnText& a, const DrawnText& b) { return a.x < b.x; });
      // Written as i + 1 < size because size - 1 on an unsigned zero would wrap round to a huge
      // number.
      for (std::size_t i = 0; i + 1 < line.size(); ++i)
        EXPECT_LT(right_of(line[i]), line[i + 1].x) << c.what << ": " << line[i].text << " runs into " << line[i + 1].text;
      EXPECT_LE(right_of(line.back()), 195) << c.what;
      EXPECT_GE(line.front().x, 15) << c.what;
      for (const auto& t : line) {
        figures += t.text.starts_with("MVR ");
        smaller = smaller || (t.text.starts_with("MVR ") && t.size < 8.5f);
      }
    }
    // One row and one total: 7 + 7 = 14 amounts in the wide table and 1 + 1 = 2 in the others.
    // Without this count, missing figures would pass the overlap checks.
    EXPECT_EQ(figures, c.columns.size() == 7 ? 14u : 2u) << c.what;
    // Shrinking is the last resort, so it must not happen in the tables where widening was enough.
    EXPECT_EQ(smaller, c.shrunk) << c.what;
  }
}

TEST(LogoPicture, DecodedPicturesAreLaidOverWhiteAndUndecodableOnesLeftOutWithAWarning) {
  // A PAM picture with an alpha channel: half-transparent black, fully transparent, opaque.
  const std::string pam = "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                          std::string("\x00\x00\x00\x80\x0a\x14\x1e\x00\xc8\x64\x32\xff", 12);
  // A GIF of 0 x 0 pixels: the decoder refuses it, so it is left out like any undecodable picture.
  const std::string empty_gif("GIF89a\0\0\0\0\x80\0\0\0\0\0\xff\xff\xff,\0\0\0\0\0\0\0\0\0\x02\x02\x44\x01\0;", 35);
  struct Case {
    std::string name, bytes;
    std::optional<std::vector<std::uint8_t>> rgb;
    // Part of the expected log line; empty for pictures that decode, which must log nothing about
    // the logo.
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"alpha", pam, std::vector<std::uint8_t>{127, 127, 127, 255, 255, 255, 200, 100, 50}, ""},
      {"opaque", ppm_picture(2, 1, 90), std::vector<std::uint8_t>(6, 90), ""},
      {"text", "This is a text file, not a picture.\n", std::nullopt, "logo: could not decode ("},
      {"no pixels", empty_gif, std::nullopt, "; printing without it"},
  };
  for (const auto& c : cases) {
    // A capture of its own for each case, so a warning from an earlier picture can't satisfy or
    // spoil the check for a later one.
    pos::test::LogCapture log;
    const auto logo = load_logo(c.bytes);
    // Stops here on a mismatch, because the comparison below reads c.rgb, which has no value for
    // undecodable pictures.
    ASSERT_EQ(logo.has_value(), c.rgb.has_value()) << c.name;
    if (logo) {
      EXPECT_EQ(logo->rgb, *c.rgb) << c.name;
      EXPECT_FALSE(log.contains("logo: ")) << c.name;
    } else {
      // A picture that can't be decoded is no error for the caller: it gets no value, and the
      // reason is found in the log.
      EXPECT_TRUE(log.contains(c.warning)) << c.name;
    }
  }
}

TEST(LogoPicture, TransparencyIsLaidOverWhite) {
  const RgbaImage image{4, 1, {0, 0, 0, 0, 0, 0, 0, 128, 200, 100, 50, 255, 255, 0, 0, 51}};
  const RgbImage flat = logo_rgb(image);
  EXPECT_EQ(flat.width, 4u);
  // Each channel becomes (value x alpha + 255 x (255 - alpha)) / 255. Black at alpha 128 gives
  // 127, and red at alpha 51 keeps 255 in red and gets 204 in the other two. Alpha 0 gives white
  // whatever the colour, and alpha 255 leaves the colour unchanged.
  EXPECT_EQ(flat.rgb, (std::vector<std::uint8_t>{255, 255, 255, 127, 127, 127, 200, 100, 50, 255, 204, 204}));
}

}  // namespace
}  // namespace pos::print::document_pieces_tests
