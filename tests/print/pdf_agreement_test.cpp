// The agreement PDF: its blocks on the display list, then the file as qpdf, poppler and zbar read it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "print/pdf/agreement.hpp"
#include "print/verification.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::agreement_tests {
namespace {

using namespace pos::print::testing;

// Checks agreement PDFs at two levels. The drawing tests start from sample_agreement, change the
// fields under test, draw into an in-memory document and read texts, fills and pictures back from
// its display list. The file tests save a finished PDF to a temporary directory and let external
// readers extract its text, words, codes or pixels, skipping when those readers are not installed.
// Tests that loop over cases replace the document and then the canvas for each one, because the
// reading helpers look at the current document and would otherwise count earlier drawings too.
// Positions are in millimetres with y growing down the page, and the content runs from x = 15 to x
// = 195.
constexpr const char* kDvText = "މި އެއްބަސްވުމުގައި ވިއްކާ ފަރާތާއި ގަންނަ ފަރާތުގެ ޒިންމާތައް ބަޔާންކޮށްފައިވެއެވެ";

// Gives the tests one complete paper in which the first signer has signed and the second has not.
// The tests alter their own copy, but several also rely on values set here: the two numbered
// clauses, the ten-digit verification code and a body that fits on one page.
AgreementPaper sample_agreement() {
  AgreementPaper paper;
  paper.title = "Supply agreement";
  paper.pdf_title = "Supply agreement AG-0007";
  paper.reference_label = "Agreement";
  paper.reference = "AG-0007";
  paper.date = "7 March 2025";
  paper.business.name = "Reef Traders Pvt Ltd";
  paper.business.address = "H. Blue Lagoon, Male'";
  paper.intro = "This Supply Agreement is entered into by and between:";
  paper.parties = {{"Supplier", {{"Name", "Reef Traders Pvt Ltd"}, {"TIN", "1001234GST501"}}},
                   {"Buyer", {{"Name", "Aminath Ali"}, {"ID card", "A123456"}}}};
  paper.purchase_title = "The purchase";
  paper.purchase = {{"Total price", "MVR 48,000.00"}, {"Deposit", "MVR 8,000.00"}, {"Instalments", "10 x MVR 4,000.00"}};
  paper.terms = {{"General", {"1. Sale of Sourced Goods: The supplier sources and sells the goods listed.",
                              "2. Delivery: Within thirty days of the deposit."}}};
  paper.signers = {{"Supplier", AgreementSignature{"Ibrahim Hassan", "7 Mar 2025 10:02", {"IP 10.0.0.4"}},
                    ppm_picture(400, 80, 20), true},
                   {"Buyer", std::nullopt, std::nullopt, false}};
  paper.stamp = ppm_picture(200, 100, 60);
  paper.verification_code = "1234567890";
  return paper;
}

// Adds readers for rectangles and fonts to the canvas fixture. They look up the document at the
// time of the call, so replacing it in a test redirects them without further setup.
class AgreementTest : public CanvasTest {
 protected:
  std::vector<DrawnText> texts(std::size_t page = 0) const { return drawn_texts(*document, page); }
  // Fills of one colour on a page, in drawing order.
  std::vector<PdfFillOp> fills_of(Rgb colour, std::size_t page = 0) const {
    // Matching on exact colour is how the tests tell blocks apart: the full accent marks strips
    // and bars, while its tints at 0.93, 0.95 and 0.96 mark purchase bands, party cards, and
    // signature cards or identity boxes. Changing a tint in the drawing code empties the matching
    // list here.
    std::vector<PdfFillOp> out;
    for (const auto& f : drawn_fills(*document, page))
      if (f.colour == colour) out.push_back(f);
    return out;
  }
  // Points 0 and 2 are read as opposite corners, top left and bottom right, so the three measures
  // below hold only for upright rectangles listed in that corner order.
  static float left(const PdfFillOp& f) { return f.points.at(0).x; }
  static float width(const PdfFillOp& f) { return f.points.at(2).x - f.points.at(0).x; }
  static float height(const PdfFillOp& f) { return f.points.at(2).y - f.points.at(0).y; }
  // Drawn texts carry a pointer to their font, so fonts are compared by identity with the
  // fixture's loaded set rather than by name.
  const FontFace* face(FaceIndex i) const { return fonts->faces[i].get(); }
};

TEST_F(AgreementTest, PartyCardsPairThenRunFullWidth) {
  struct Case {
    std::size_t parties;
    std::vector<std::pair<float, float>> cards;  // x, width
  };
  // Two cards of 88 with a gap of 4 fill the 180 of content: 15 + 88 + 4 = 107, and 107 + 88 =
  // 195. A last odd card after a pair widens to 180, but a party on its own keeps the half width.
  const std::vector<Case> cases = {
      {0, {}}, {1, {{15, 88}}}, {3, {{15, 88}, {107, 88}, {15, 180}}}};
  for (const auto& c : cases) {
    // The canvas is built on the document, so the document has to be replaced first. Without a
    // fresh pair, the one-party case would be followed by a count of four cards for three parties.
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    AgreementPaper paper = sample_agreement();
    paper.parties.clear();
    for (std::size_t i = 0; i < c.parties; ++i) paper.parties.push_back({"Party " + std::to_string(i), {{"Name", "N"}}});
    draw_agreement(*canvas, paper);
    // The strip in the full accent marks each card; the section heading bars are narrower.
    std::vector<PdfFillOp> strips;
    for (const auto& f : fills_of(canvas->accent))
      if (std::abs(width(f) - 1) < 0.01f) strips.push_back(f);
    const auto cards = fills_of(tint_colour(canvas->accent, 0.95f));
    ASSERT_EQ(cards.size(), c.cards.size()) << c.parties;
    ASSERT_EQ(strips.size(), c.cards.size()) << c.parties;
    for (std::size_t i = 0; i < cards.size(); ++i) {
      EXPECT_NEAR(left(cards[i]), c.cards[i].first, 0.01) << c.parties << " card " << i;
      EXPECT_NEAR(width(cards[i]), c.cards[i].second, 0.01) << c.parties << " card " << i;
    }
    // The wide third card must start below the bottom edge of the first one, which shows that it
    // opened a new row instead of covering the pair.
    if (c.parties == 3) EXPECT_GT(cards[2].points[0].y, cards[0].points[2].y);
  }
}

TEST_F(AgreementTest, BlankPartyRowsAreLeftOutWithTheirLabels) {
  AgreementPaper paper = sample_agreement();
  // Values of spaces or tabs count as blank just as the empty string does. The Buyer ends up with
  // no printable row and the Guarantor with one, which makes the two natural heights differ.
  paper.parties = {{"Buyer", {{"Phone", "   "}, {"E-mail", ""}}},
                   {"Guarantor", {{"Name", "Hassan Ali"}, {"Phone", " \t "}}}};
  draw_agreement(*canvas, paper);
  const auto all = texts();
  EXPECT_EQ(find_drawn(all, "Phone"), nullptr);
  EXPECT_EQ(find_drawn(all, "E-mail"), nullptr);
  // Finding the one real value shows that the cards were drawn, so the missing labels above are
  // not just the result of an empty page.
  ASSERT_NE(find_drawn(all, "Hassan Ali"), nullptr);
  // The pair shares the taller height: one printed row of one line.
  const auto cards = fills_of(tint_colour(canvas->accent, 0.95f));
  ASSERT_EQ(cards.size(), 2u);
  // A card with no rows is 12.469444 high and one single-line row adds 4.347986, giving 16.81743.
  // The Buyer's card takes this height from its neighbour.
  EXPECT_NEAR(height(cards[0]), 12.469444 + 4.347986, 0.001);
  EXPECT_NEAR(height(cards[1]), height(cards[0]), 0.001);

  document = std::make_shared<PdfDocument>("Test");
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  // With no neighbour to match, a party whose rows are all blank still gets its card, at the bare
  // height without any row.
  paper.parties = {{"Buyer", {{"Phone", "   "}}}};
  draw_agreement(*canvas, paper);
  const auto lone = fills_of(tint_colour(canvas->accent, 0.95f));
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_NEAR(height(lone[0]), 12.469444, 0.001);
}

TEST_F(AgreementTest, FiveTilesMakeThreeFullWidthBands) {
  AgreementPaper paper = sample_agreement();
  // Tiles go two to a band, so five need three bands, and the last band keeps its full width with
  // only its left half used.
  paper.purchase = {{"Total", "A"}, {"Deposit", "B"}, {"Balance", "C"}, {"Term", "D"}, {"First due", "E"}};
  draw_agreement(*canvas, paper);
  const auto bands = fills_of(tint_colour(canvas->accent, 0.93f));
  ASSERT_EQ(bands.size(), 3u);
  for (const auto& band : bands) {
    EXPECT_NEAR(left(band), 15, 0.01);
    EXPECT_NEAR(width(band), 180, 0.01);
    EXPECT_NEAR(height(band), 4.859514 + 9.469444, 0.001);
  }
  // The list is kept in a variable because the pointer found in it is read on later lines; a
  // temporary list would be gone by then.
  const auto all = texts();
  const auto* fifth = find_drawn(all, "FIRST DUE");
  ASSERT_NE(fifth, nullptr);
  // Labels are printed in capitals, hence the search for FIRST DUE. The left tile's text starts 4
  // inside the band, at 15 + 4 = 19, and the right tile's starts half a band further on, at 19 +
  // 90 = 109.
  EXPECT_NEAR(fifth->x, 19, 0.01);
  EXPECT_NEAR(find_drawn(all, "DEPOSIT")->x, 109, 0.01);
}

TEST_F(AgreementTest, ClauseHeadingNeedsLeadingDigitAndAnEarlyColon) {
  // The two lengths lie on either side of the limit for a heading: a colon at byte 65 still ends
  // one, while a colon at byte 71 leaves the clause as plain text.
  const std::string long_head(62, 'x');  // "1. " + 62 + ":" puts the colon at byte 65
  const std::string longer_head(68, 'x');  // the colon at byte 71
  struct Case {
    std::string clause;
    // Left empty when the clause is too long to state its first printed line exactly; then only
    // the beginning of that line is compared, which keeps the wrapping point out of the test.
    std::string first;  // the first text drawn
    FaceIndex face;
  };
  // The first case also shows that outer blanks are trimmed before the digit is looked for. A
  // recognised heading loses its colon, and without a leading digit the whole clause, colon
  // included, is drawn in the regular face.
  const std::vector<Case> cases = {
      {"  1. Sale of Sourced Goods: The goods are sourced.  ", "1. Sale of Sourced Goods", kSemiBold},
      {"Sale of Sourced Goods: The goods are sourced.", "Sale of Sourced Goods: The goods are sourced.", kRegular},
      {"1. " + long_head + ": body", "1. " + long_head, kSemiBold},
      {"1. " + longer_head + ": body", "", kRegular},
      {"7. Heading only:", "7. Heading only", kSemiBold},
  };
  for (const auto& c : cases) {
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    draw_agreement_clause(*canvas, c.clause);
    const auto all = texts();
    ASSERT_FALSE(all.empty()) << c.clause;
    if (!c.first.empty()) EXPECT_EQ(all[0].text, c.first) << c.clause;
    else EXPECT_TRUE(all[0].text.starts_with("1. xxx")) << all[0].text;
    EXPECT_EQ(all[0].face, face(c.face)) << c.clause;
    // Looking for a colon followed by a space separates headings with a body from "7. Heading
    // only:", which has nothing after the colon and must yield a single text. Where there is a
    // body, it starts on a lower line in the regular face.
    if (c.face == kSemiBold && c.clause.find(": ") != std::string::npos) {
      ASSERT_GE(all.size(), 2u) << c.clause;
      EXPECT_EQ(all[1].face, face(kRegular));
      EXPECT_GT(all[1].y, all[0].y);
    }
    if (c.clause.starts_with("7.")) EXPECT_EQ(all.size(), 1u);
  }
}

TEST_F(AgreementTest, SectionNumbersFollowTheTermsPresent) {
  struct Case {
    bool english;
    std::optional<std::string> dv_intro;
    bool labelled;
    std::vector<std::string> headings;
  };
  // The signature section is number 4 in every case, even when there are no terms and 3 goes
  // unused. Dhivehi terms take 3A only when English terms hold 3; alone they take 3 itself. The
  // language suffix follows the labelled flag, not the presence of a second set.
  const std::vector<Case> cases = {
      {true, kDvText, true,
       {"1   PARTIES TO THE AGREEMENT", "2   THE PURCHASE", "3   STANDARD TERMS & CONDITIONS",
        "3A   STANDARD TERMS & CONDITIONS - DHIVEHI", "4   EXECUTION & SIGNATURES"}},
      {false, kDvText, false,
       {"1   PARTIES TO THE AGREEMENT", "2   THE PURCHASE", "3   STANDARD TERMS & CONDITIONS",
        "4   EXECUTION & SIGNATURES"}},
      {false, std::nullopt, false, {"1   PARTIES TO THE AGREEMENT", "2   THE PURCHASE", "4   EXECUTION & SIGNATURES"}},
      {true, std::nullopt, false,
       {"1   PARTIES TO THE AGREEMENT", "2   THE PURCHASE", "3   STANDARD TERMS & CONDITIONS",
        "4   EXECUTION & SIGNATURES"}},
  };
  for (const auto& c : cases) {
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    AgreementPaper paper = sample_agreement();
    if (!c.english) paper.terms.clear();
    paper.terms_dv_intro = c.dv_intro;
    // These terms are set in every case, including those without an introduction. There they must
    // not be printed, so it is the introduction that switches the Dhivehi section on. The flag on
    // the second clause marks it as English.
    paper.terms_dv = {{kDvText, {{kDvText, false}, {"3. Law: Maldivian law applies.", true}}}};
    paper.terms_dv_labelled = c.labelled;
    draw_agreement(*canvas, paper);
    std::vector<std::string> headings;
    // Section headings are recognised by the bold face at size 10 exactly, and all pages are
    // searched in order because the terms can push later sections onto a new page.
    for (std::size_t p = 0; p < canvas->pages.size(); ++p)
      for (const auto& t : texts(p))
        if (t.face == face(kBold) && t.size == 10) headings.push_back(t.text);
    EXPECT_EQ(headings, c.headings) << c.english << " " << c.dv_intro.has_value();
    // The English clause among the Dhivehi terms keeps its heading rule.
    bool law_heading = false;
    for (std::size_t p = 0; p < canvas->pages.size(); ++p) {
      const auto on_page = texts(p);
      if (const auto* t = find_drawn(on_page, "3. Law")) law_heading = t->face == face(kSemiBold);
    }
    // The clause has to be found in the heading face when the introduction is present and not at
    // all when it is absent, so this one comparison checks both the face and the switch.
    EXPECT_EQ(law_heading, c.dv_intro.has_value());
  }
}

TEST_F(AgreementTest, SignedAndUnsignedCardsShareARow) {
  AgreementPaper paper = sample_agreement();
  // The picture is given at 2000 x 400 so that it must be scaled down, and three audit lines are
  // used so that the lowest one tests the room at the foot of the card.
  paper.signers = {{"Supplier", AgreementSignature{"Ibrahim Hassan", "7 Mar 2025", {"a", "b", "c"}},
                    ppm_picture(2000, 400), false},
                   {"Buyer", std::nullopt, std::nullopt, false}};
  // Only the signature section is drawn, from a chosen height. Its heading comes before the cards,
  // so the later checks measure from the top of the first card and not from 30.
  canvas->cursor_y = 30;
  draw_execution_section(*canvas, paper);
  const auto cards = fills_of(tint_colour(canvas->accent, 0.96f));
  ASSERT_EQ(cards.size(), 2u);
  for (const auto& card : cards) {
    EXPECT_NEAR(height(card), 49.6, 0.001);
    EXPECT_NEAR(width(card), 88, 0.01);
  }
  EXPECT_NEAR(left(cards[1]), 107, 0.01);
  const float top = cards[0].points[0].y;
  // The cursor ends one gap of 4 below the row. Both cards are 49.6 high although one is signed
  // and the other is not, so a following block clears them both.
  EXPECT_NEAR(canvas->cursor_y, top + 49.6 + 4, 0.001);

  // The unsigned card: the three blank lines; the signed card: name, "Signed", audit lines.
  int names = 0, signatures = 0, dates = 0;
  // Each comparison adds 0 or 1. The Date label is counted only to the right of 107, inside the
  // unsigned card.
  for (const auto& t : texts()) {
    names += t.text == "Name";
    signatures += t.text == "Signature";
    dates += t.text == "Date" && t.x > 107;
  }
  EXPECT_EQ(names, 2);
  EXPECT_EQ(signatures, 2);
  EXPECT_EQ(dates, 1);
  const auto all = texts();
  const auto* audit = find_drawn(all, "c");
  ASSERT_NE(audit, nullptr);
  // The third audit line stands 46.6 below the card's top, which leaves 3 to the bottom edge at
  // 49.6.
  EXPECT_NEAR(audit->y, top + 40.2 + 6.4, 0.001);

  // 2000 x 400 px: reduced to 900 x 180 and drawn 55 x 11 mm, its foot on the signature line.
  std::vector<PdfImageOp> images;
  for (const auto& op : document->pages()[0].ops)
    if (const auto* i = std::get_if<PdfImageOp>(&op)) images.push_back(*i);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].image->width, 900u);
  EXPECT_EQ(images[0].image->height, 180u);
  EXPECT_NEAR(images[0].w, 55, 0.01);
  EXPECT_NEAR(images[0].h, 11, 0.01);
  EXPECT_NEAR(images[0].x, 34.5, 0.01);
  // A picture's y is its upper edge, so its foot is y + h. The 5:1 shape is kept through both
  // steps: 900 / 180 and 55 / 11.
  EXPECT_NEAR(images[0].y + images[0].h, top + 28.5, 0.01);
}

TEST_F(AgreementTest, SignedCardsKeepLongNamesInsideThemselves) {
  // Measuring text needs a font index while a drawn text holds only a font pointer, so the index
  // is searched for among four faces. An unknown face gives a huge right edge, which makes the
  // width check fail instead of passing unmeasured.
  auto right_of = [&](const DrawnText& t) {
    for (FaceIndex f : {kRegular, kMedium, kSemiBold, kBold})
      if (face(f) == t.face) return t.x + canvas->text_width(f, t.text, t.size);
    return 1e9f;
  };
  const std::string fits_smaller = "Aminath Shazna Mohamed Abdulla Ibrahim";
  const std::string two_lines = "Aminath Shazna Mohamed Abdulla Ibrahim Hassan Didi of Maafannu Kinbigasdhoshuge";
  const std::string too_long = two_lines + " " + two_lines + " " + two_lines;
  struct Case {
    std::string name;
    std::size_t lines;
    bool cut;
  };
  // The three names take the three outcomes in turn: shrinking is enough for one line, a second
  // line is needed, and even two lines are too few so the text is cut.
  const std::vector<Case> cases = {{fits_smaller, 1, false}, {two_lines, 2, false}, {too_long, 2, true}};
  for (const auto& c : cases) {
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    AgreementPaper paper = sample_agreement();
    // The long name also goes into the card's heading, so the width check covers the heading as
    // well as the name line.
    paper.signers = {{"For the customer - " + c.name, AgreementSignature{c.name, "7 March 2025, 10:02 AM", {"IP 10.0.0.4"}},
                      std::nullopt, false},
                     {"For the supplier", AgreementSignature{"Ibrahim Hassan", "7 March 2025", {}}, std::nullopt, false}};
    canvas->cursor_y = 30;
    draw_execution_section(*canvas, paper);
    // Nothing of the first card reaches the second, which starts at 107 mm.
    const auto cards = fills_of(tint_colour(canvas->accent, 0.96f));
    ASSERT_EQ(cards.size(), 2u);
    const float top = cards[0].points[0].y;
    std::vector<const DrawnText*> name_lines;
    const auto all = texts();
    for (const auto& t : all) {
      // Skips the second card and the section heading above the row, leaving the first card's own
      // texts to be held within 15 + 88 = 103.
      if (t.x >= 107 || t.y < top) continue;
      EXPECT_LE(right_of(t), 15 + 88) << t.text;
      // The signing date is set in the same medium face as the name, so it is excluded by its
      // text; otherwise it would be counted as another name line.
      if (t.face == face(kMedium) && t.text != "7 March 2025, 10:02 AM") name_lines.push_back(&t);
    }
    ASSERT_EQ(name_lines.size(), c.lines) << c.name;
    std::string shown;
    // Wrapping drops the space at the line break, so one is put back when the lines are joined for
    // comparison with the full name.
    for (const auto* t : name_lines) shown += (shown.empty() ? "" : " ") + t->text;
    if (c.cut) {
      EXPECT_TRUE(shown.ends_with("\u2026")) << shown;
      // The ellipsis takes three bytes in UTF-8. With those removed, what remains must be an
      // unbroken beginning of the name.
      EXPECT_TRUE(c.name.starts_with(shown.substr(0, shown.size() - 3))) << shown;
    } else {
      EXPECT_EQ(shown, c.name);
    }
    EXPECT_LT(name_lines.front()->size, 8.5f) << c.name;  // shrunk first
    // The last line keeps its place on the writing line, so a second line is added above it rather
    // than below. The next check makes sure that this upward growth stops short of the heading.
    EXPECT_NEAR(name_lines.back()->y, top + 13, 1e-3) << c.name;  // on the name's writing line
    EXPECT_GT(name_lines.front()->y, top + 5.969445f + 1) << c.name;  // under the card's heading
  }
}

TEST_F(AgreementTest, StampOnlyWhereAskedAndPresent) {
  struct Case {
    bool asked;
    std::optional<std::string> stamp;
    std::size_t images;
  };
  // A stamp needs both the signer's request and a picture that can be decoded. Bytes that are no
  // picture behave like a missing stamp and do not stop the drawing. The signer has no signature
  // picture, so an image found here can only be the stamp.
  const std::vector<Case> cases = {
      {true, ppm_picture(200, 100), 1}, {false, ppm_picture(200, 100), 0}, {true, std::nullopt, 0},
      {true, std::string("not a picture"), 0}};
  for (const auto& c : cases) {
    document = std::make_shared<PdfDocument>("Test");
    canvas = std::make_unique<PdfCanvas>(document, fonts);
    AgreementPaper paper = sample_agreement();
    paper.signers = {{"Supplier", std::nullopt, std::nullopt, c.asked}};
    paper.stamp = c.stamp;
    draw_execution_section(*canvas, paper);
    std::vector<PdfImageOp> images;
    for (const auto& op : document->pages()[0].ops)
      if (const auto* i = std::get_if<PdfImageOp>(&op)) images.push_back(*i);
    ASSERT_EQ(images.size(), c.images);
    if (!images.empty()) {
      // Wider than tall: 22 mm wide, its right edge at x0 + 84.5.
      EXPECT_NEAR(images[0].w, 22, 0.01);
      EXPECT_NEAR(images[0].h, 11, 0.01);
      // The card starts at 15, so the right edge is 15 + 84.5 = 99.5. At 2:1 the stamp is 22 wide
      // and 11 high.
      EXPECT_NEAR(images[0].x + images[0].w, 99.5, 0.01);
    }
  }
}

TEST_F(AgreementTest, IdentityBlocksThreeToAPage) {
  AgreementPaper paper = sample_agreement();
  // The four blocks cover a readable front, an empty name with a broken back, and two without
  // pictures. The fourth is there to overflow the limit of three.
  paper.identities = {{"Aminath Ali", "Buyer", ppm_picture(800, 500), std::nullopt},
                      {"", "Supplier, Reef Traders Pvt Ltd", std::nullopt, std::string("broken")},
                      {"Hassan", "Guarantor", std::nullopt, std::nullopt},
                      {"Mariyam", "Witness", std::nullopt, std::nullopt}};
  draw_identity_pages(*canvas, paper);
  ASSERT_EQ(canvas->pages.size(), 3u);  // the first page stays for the agreement itself
  const auto first = texts(1);
  EXPECT_NE(find_drawn(first, "SIGNATORY IDENTIFICATION"), nullptr);
  EXPECT_NE(find_drawn(first, "Aminath Ali  \u00B7  Buyer"), nullptr);
  // With no name, the caption is the role alone, without the separating dot.
  EXPECT_NE(find_drawn(first, "Supplier, Reef Traders Pvt Ltd"), nullptr);
  EXPECT_NE(find_drawn(first, "Hassan  \u00B7  Guarantor"), nullptr);
  EXPECT_EQ(find_drawn(first, "Mariyam  \u00B7  Witness"), nullptr);
  EXPECT_NE(find_drawn(texts(2), "Mariyam  \u00B7  Witness"), nullptr);
  // Three blocks with a front and a back box each make six. Missing and undecodable pictures keep
  // their boxes, so the layout does not depend on which photographs exist.
  EXPECT_EQ(fills_of(tint_colour(canvas->accent, 0.96f), 1).size(), 6u);
  int backs = 0;
  for (const auto& t : first) backs += t.text == "Back";
  EXPECT_EQ(backs, 3);
  // Only the readable front photograph is placed, centred in its 87 x 54.375 box.
  std::vector<PdfImageOp> images;
  for (const auto& op : document->pages()[1].ops)
    if (const auto* i = std::get_if<PdfImageOp>(&op)) images.push_back(*i);
  ASSERT_EQ(images.size(), 1u);
  // The picture area is the box less 1 on each side. At 1.6:1 the full width of 85 would need a
  // height of 53.125, more than 52.375, so the height decides: 52.375 x 1.6 = 83.8. The remaining
  // 3.2 is split, which puts x at 16.6.
  EXPECT_NEAR(images[0].w, 83.8, 0.01);  // 800 x 500 px in 85 x 52.375 mm: height-bound
  EXPECT_NEAR(images[0].h, 52.375, 0.01);
  EXPECT_NEAR(images[0].x, 15 + (87 - 83.8) / 2, 0.01);
}

// A schedule of an agreement that lists nothing says so in an agreement's words, not a report's.
TEST_F(AgreementTest, AnEmptyScheduleSaysItListsNothing) {
  AgreementPaper paper = sample_agreement();
  paper.schedules = {ReportTable{"Schedule 1 - Goods & services purchase scope",
                                 {{"Item", std::nullopt}, {"Total", "money"}}, {}, std::nullopt, false}};
  draw_agreement(*canvas, paper);
  std::vector<DrawnText> all;
  // Texts from all pages are gathered because the test does not depend on the page where the
  // schedule lands.
  for (std::size_t p = 0; p < canvas->pages.size(); ++p)
    for (auto& t : texts(p)) all.push_back(std::move(t));
  EXPECT_NE(find_drawn(all, "Schedule 1 - Goods & services purchase scope"), nullptr);
  EXPECT_NE(find_drawn(all, "None listed."), nullptr);
  EXPECT_EQ(find_drawn(all, "Nothing in this period."), nullptr);
}

TEST(AgreementPdf, FileReadsBackWithSectionsFootersAndQr) {
  if (!pdf_readers_installed() || !tool_installed("qpdf") || !tool_installed("zbarimg"))
    GTEST_SKIP() << "qpdf, poppler-utils and zbar-tools are needed";
  AgreementPaper paper = sample_agreement();
  paper.terms_dv_intro = kDvText;
  // Numbering goes on from the sample's two clauses, giving 3 to 42. The bulk makes the terms run
  // over a page, so the footers and the section order are checked across page breaks.
  for (int i = 0; i < 40; ++i) paper.terms[0].clauses.push_back(std::to_string(i + 3) + ". Clause: words words words.");
  paper.schedules = {ReportTable{"Schedule A - Payments", {{"Due", std::nullopt}, {"Amount", "money"}},
                                 {{std::string("2025-04-01"), 4000.0}}, std::nullopt, false}};
  paper.closing_note = "Keep a copy of this agreement.";
  paper.identities = {{"Aminath Ali", "Buyer", ppm_picture(400, 250), ppm_picture(400, 250)}};
  auto bytes = agreement_pdf(paper);
  // The error text is evaluated only when the assertion fails, which matters because asking an
  // expected for its error while it holds a value is undefined.
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "agreement.pdf").string();
  write_bytes(path, *bytes);

  expect_sound_pdf(path, "Supply agreement AG-0007");
  const int pages = pdf_page_size(path).pages;
  ASSERT_GE(pages, 3);
  const std::string text = pdf_layout_text(path);
  std::size_t at = 0;
  for (const char* piece : {"SUPPLY AGREEMENT", "AG-0007", "1 PARTIES TO THE AGREEMENT", "Aminath Ali",
                            "2 THE PURCHASE", "MVR 48,000.00", "3 STANDARD TERMS & CONDITIONS",
                            "1. Sale of Sourced Goods", "3A STANDARD TERMS & CONDITIONS", "4 EXECUTION & SIGNATURES",
                            "Ibrahim Hassan", "Schedule A - Payments", "4,000.00", "Keep a copy of this agreement.",
                            "SIGNATORY IDENTIFICATION", "Front", "Back"}) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after byte " << at << "\n" << text;
    // Each search starts just after the start of the previous match, so the pieces must occur in
    // this order. This is also what makes a repeated text such as a name count at its place in the
    // document and not at an earlier one.
    at = found + 1;
  }
  // The footer carries the total, so every page is checked against the final count, including the
  // identity page at the end.
  for (int n = 1; n <= pages; ++n)
    EXPECT_NE(pdf_layout_text(path, n).find("Page " + std::to_string(n) + " of " + std::to_string(pages)),
              std::string::npos)
        << n;
  // The whole result is compared, so a code with another address fails as surely as no code.
  EXPECT_EQ(pdf_qr_codes_at(path, (dir / "page").string(), 150, 2), "QR-Code:" + verification_url("1234567890"));
}

TEST(AgreementPdf, AnEnglishClauseWithADhivehiPlaceNameReadsInItsOwnOrder) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  AgreementPaper paper = sample_agreement();
  const std::string hulhumale = "\xde\x80\xde\xaa\xde\x85\xde\xaa\xde\x89\xde\xa7\xde\x8d\xde\xac";
  // The clause is English but for one right-to-left word in the middle, which tests that such a
  // word does not turn the direction of the whole line.
  paper.terms = {{"Delivery",
                  {"3.1 Delivery Period: The Supplier shall deliver the Products to " + hulhumale +
                   " within 45 to 70 days of the date on which this Agreement makes despatch conditional."}}};
  auto bytes = agreement_pdf(paper);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "clause.pdf").string();
  write_bytes(path, *bytes);
  // Read back in reading order, where poppler places each word: the clause reads on from the
  // Dhivehi name, which stands where it is written; the line was laid right to left before.
  EXPECT_EQ(phrase_left_to_right(pdf_words(path), "Products"),
            "The Supplier shall deliver the Products to <dv> within 45 to 70 days of the date on which this "
            "Agreement makes despatch");
}

// The Dhivehi terms rendered and compared with a picture reviewed by eye.
TEST_F(AgreementTest, DhivehiTermsLookAsReviewed) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  AgreementPaper paper = sample_agreement();
  paper.terms.clear();
  paper.terms_dv_intro = kDvText;
  // An English clause stands between two Dhivehi ones, so the picture shows both directions
  // meeting on one page.
  paper.terms_dv = {{"ފުރަތަމަ ބައި", {{kDvText, false}, {"2. Law: Maldivian law applies.", true}, {kDvText, false}}}};
  paper.terms_dv_labelled = true;
  paper.signers.clear();
  draw_agreement(*canvas, paper);
  // The fixture's document is saved directly, without agreement_pdf. The whole first page is
  // compared, so a visible change to the sample's title, parties or purchase affects this picture
  // too, not just a change to the terms.
  auto bytes = document->save();
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "terms.pdf").string();
  write_bytes(path, *bytes);
  expect_page_as_golden(path, 1, "agreement_dhivehi_terms.png", (dir / "page").string());
}

TEST(AgreementPdf, CodeWithoutDigitsLeavesPageNumbersOnly) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  AgreementPaper paper = sample_agreement();
  // A verification code with no digits removes the verification text but must not take the page
  // number with it.
  paper.verification_code = "no-digits";
  auto bytes = agreement_pdf(paper);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "agreement.pdf").string();
  write_bytes(path, *bytes);
  const std::string text = pdf_layout_text(path);
  EXPECT_NE(text.find("Page 1 of 1"), std::string::npos);
  EXPECT_EQ(text.find("Verify this document"), std::string::npos);
}

// Stands in for the font loader with the same signature and fails at once, so the error path can
// be reached without damaging a font.
std::expected<std::shared_ptr<PdfFonts>, std::string> missing_faces(PdfDocument&) {
  return std::unexpected("font: Poppins Bold is damaged");
}
std::expected<std::string, std::string> full_disk(const PdfDocument&) { return std::unexpected("pdf: out of space"); }

TEST(AgreementPdf, FaceAndWriterFailuresAreTheResult) {
  // Each call pairs one failing step with one real step, so the error can come from only one
  // place. Both messages must reach the caller unchanged.
  auto no_faces = agreement_pdf(sample_agreement(), {&missing_faces, &save_pdf_document});
  ASSERT_FALSE(no_faces.has_value());
  EXPECT_EQ(no_faces.error(), "font: Poppins Bold is damaged");
  auto no_disk = agreement_pdf(sample_agreement(), {&pdf_fonts, &full_disk});
  ASSERT_FALSE(no_disk.has_value());
  EXPECT_EQ(no_disk.error(), "pdf: out of space");
  // Pictures that do not decode are left out; the document is still made.
  AgreementPaper paper = sample_agreement();
  paper.logo = std::string("not a logo");
  paper.signers[0].picture = std::string("");
  // Starts like a PNG signature and then breaks off, so recognising the format by its first bytes
  // is not enough. With the empty signature picture and the plain-text logo, it covers three ways
  // of being undecodable in one paper.
  paper.stamp = std::string("\x89PNG broken");
  EXPECT_TRUE(agreement_pdf(paper).has_value());
}

}  // namespace
}  // namespace pos::print::agreement_tests
