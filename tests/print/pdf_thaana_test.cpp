// Thaana text on the PDF canvas: shaped in the Thaana face, set right to left, measured and
// wrapped as drawn, and read back from the written file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "print/pdf/canvas.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"
#include "print/pdf/thaana_invoice.hpp"
#include "print/print_text.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::thaana_tests {
namespace {

using namespace pos::print::testing;

// "Dhivehi" and "language": letters each carrying a vowel sign (one below, one above).
constexpr std::string_view kDhivehi = "\xde\x8b\xde\xa8\xde\x88\xde\xac\xde\x80\xde\xa8";
constexpr std::string_view kBas = "\xde\x84\xde\xa6\xde\x90\xde\xb0";
constexpr std::string_view kEmoji = "\xf0\x9f\x98\x80";

class PdfThaanaTest : public CanvasTest {
 protected:
  // The text objects drawn so far, left to right: where each starts and the text it carries.
  std::vector<std::pair<float, std::string>> texts_left_to_right() const {
    std::vector<std::pair<float, std::string>> out;
    for (const auto& op : document->page(canvas->layer).ops) {
      const auto* text = std::get_if<PdfTextOp>(&op);
      if (text == nullptr || text->glyphs.empty()) continue;
      std::string carried;
      for (const auto& g : text->glyphs) carried += g.text;
      out.emplace_back(text->x, carried);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

};

TEST_F(PdfThaanaTest, VowelSignsSitOnTheirLettersAndWhatTheFaceLacksIsLeftOut) {
  EXPECT_EQ(fonts->extra, nullptr);  // loaded on first use only
  auto face = thaana_face_check(*fonts);
  ASSERT_TRUE(face.has_value()) << face.error();
  EXPECT_EQ(fonts->extra, *face);
  EXPECT_EQ(thaana_face_check(*fonts).value(), *face);

  const ShapedText shaped = (*face)->shape(kDhivehi, true);
  ASSERT_EQ(shaped.glyphs.size(), 6u);
  // Visual order: the last letter (haa) leftmost, the first (dhaalu) rightmost, each followed by
  // its sign, which the shaper moved over or under the letter rather than after it.
  const std::u32string letters = U"\u0780\u0788\u078B", signs = U"\u07A8\u07AC\u07A8";
  for (std::size_t i = 0; i < 3; ++i) {
    const PlacedGlyph& letter = shaped.glyphs[2 * i];
    const PlacedGlyph& sign = shaped.glyphs[2 * i + 1];
    EXPECT_EQ(to_u32(letter.text), letters.substr(i, 1));
    EXPECT_EQ(to_u32(sign.text), signs.substr(i, 1));
    EXPECT_NE(letter.id, 0u);
    EXPECT_NE(sign.id, 0u);
    EXPECT_GT(sign.x_units, letter.x_units) << i;
    EXPECT_LT(sign.x_units, letter.x_units + (*face)->advance(letter.id)) << i;
    if (i > 0) {
      EXPECT_GT(letter.x_units, shaped.glyphs[2 * i - 2].x_units);
    }
  }
  EXPECT_NE(shaped.glyphs[3].y_units, 0);  // the sign above is raised

  // An emoji inside a Thaana word or standing alone draws nothing and takes no room.
  const WordRun with_emoji = shape_text(*fonts, std::string(kDhivehi) + std::string(kEmoji), 10);
  ASSERT_EQ(with_emoji.pieces.size(), 1u);
  EXPECT_EQ(with_emoji.pieces[0].glyphs.size(), shaped.glyphs.size());
  EXPECT_FLOAT_EQ(with_emoji.width, shape_text(*fonts, kDhivehi, 10).width);
  const float alone = canvas->text_width(kRegular, kDhivehi, 10);
  EXPECT_GT(alone, 0);
  for (const std::string& text : {std::string(kDhivehi) + std::string(kEmoji),
                                  std::string(kDhivehi) + " " + std::string(kEmoji),
                                  std::string(kEmoji) + "  " + std::string(kDhivehi)})
    EXPECT_FLOAT_EQ(canvas->text_width(kRegular, text, 10), alone) << text;
  EXPECT_NEAR(canvas->text_width(kRegular, kDhivehi, 20), 2 * alone, 1e-4);
}

TEST_F(PdfThaanaTest, CanvasLinesReadLeftToRightWithThaanaWordsInPlace) {
  const std::string dhivehi(kDhivehi), bas(kBas);
  const std::string coke = "\xde\x86\xde\xaf\xde\x86\xde\xb0";  // "coke", one Dhivehi word
  struct Case {
    std::string text;
    std::vector<std::string> left_to_right;  // a piece of each text object, as they stand
  };
  const Case cases[] = {
      // An English line with one Dhivehi word: its words in their own order, the word in place.
      {"Coca Cola " + coke + " 1.5L bottle", {"Coca", "Cola", "\xde\x86", "1.5L", "bottle"}},
      {"Total " + dhivehi, {"Total", "\xde\x8b"}},
      {dhivehi + " INV-0042 " + bas, {"\xde\x8b", "INV-0042", "\xde\x90"}},
      {dhivehi + " Island Hardware " + bas, {"\xde\x8b", "Island", "Hardware", "\xde\x90"}},
      // Thaana words standing together read from their stretch's right end, the first rightmost.
      {dhivehi + " " + bas, {"\xde\x90", "\xde\x8b"}},
      {"Deliver to " + dhivehi + " " + bas + " today", {"Deliver", "to", "\xde\x90", "\xde\x8b", "today"}},
      // Digits inside a Thaana word are Latin; they stand where the word starts, at its right.
      {"42" + bas, {"\xde\x90", "42"}},
  };
  for (const auto& c : cases) {
    document->page(canvas->layer).ops.clear();
    canvas->draw_text(c.text, kRegular, 10, 20, 30, kInk);
    const auto texts = texts_left_to_right();
    ASSERT_EQ(texts.size(), c.left_to_right.size()) << c.text;
    for (std::size_t i = 0; i < texts.size(); ++i)
      EXPECT_NE(texts[i].second.find(c.left_to_right[i]), std::string::npos) << c.text << " #" << i;
    EXPECT_NEAR(texts.front().first, 20, 1e-4) << c.text;  // the line starts where it was put
    // Measured as drawn: the last piece ends where the width says.
    const auto& ops = document->page(canvas->layer).ops;
    float right = 0;
    for (const auto& op : ops) {
      const auto& t = std::get<PdfTextOp>(op);
      for (const auto& g : t.glyphs)
        right = std::max(right, t.x + float(g.x_units + t.face->advance(g.id)) / t.face->units_per_em() * pt_to_mm(t.size));
    }
    EXPECT_NEAR(right, 20 + canvas->text_width(kRegular, c.text, 10), 0.05) << c.text;
  }
}

TEST_F(PdfThaanaTest, ALatinWordWithTheArabicCommaReadsLeftToRight) {
  // "Lagoon\u060C": Latin letters carrying Dhivehi's comma, as Dhivehi addresses are joined.
  const WordRun word = shape_word(*fonts, "Lagoon\xd8\x8c", 10, {});
  EXPECT_FALSE(word.rtl);
  ASSERT_EQ(word.pieces.size(), 2u);
  EXPECT_EQ(word.pieces[0].text, "Lagoon");
  EXPECT_TRUE(word.pieces[1].shaped);  // the comma, which only the Thaana face has, in its place
  EXPECT_NEAR(word.width, word.pieces[0].width + word.pieces[1].width, 1e-5);
  EXPECT_TRUE(shape_word(*fonts, "\xd8\x8c\xd8\x9f", 10, {}).rtl);  // only the Arabic marks

  // On a Dhivehi line the Latin address keeps its order: "H. Blue Lagoon\u060C Male'" from the left.
  draw_thaana_text(*canvas, "H. Blue Lagoon\xd8\x8c Male'", 10, 195, 30, kInk);
  const auto texts = texts_left_to_right();
  std::vector<std::string> order;
  for (const auto& [x, text] : texts) order.push_back(text);
  EXPECT_EQ(order, (std::vector<std::string>{"H.", "Blue", "Lagoon", "\xd8\x8c", "Male'"}));
}

TEST_F(PdfThaanaTest, ThaanaLineEndsAtItsRightEdgeWithLatinWordsSmallerAndASpaceApart) {
  const std::string dhivehi(kDhivehi);
  draw_thaana_text(*canvas, dhivehi + " 1,250.00", 10, 195, 30, kInk);
  const auto& ops = document->page(canvas->layer).ops;
  ASSERT_EQ(ops.size(), 2u);
  const auto& word = std::get<PdfTextOp>(ops[0]);
  const auto& amount = std::get<PdfTextOp>(ops[1]);
  EXPECT_EQ(word.face, fonts->extra);
  EXPECT_NEAR(word.x + shape_text(*fonts, dhivehi, 10).width, 195, 1e-4);
  EXPECT_EQ(amount.face, fonts->faces[kRegular]);
  EXPECT_FLOAT_EQ(amount.size, 9.2f);
  EXPECT_NEAR(amount.x + text_width(fonts->face(kRegular), "1,250.00", 9.2f) + thaana_space_width(*fonts, 10), word.x,
              1e-4);
  EXPECT_NEAR(thaana_line_width(*fonts, dhivehi + " 1,250.00", 10), 195 - amount.x, 1e-4);
}

TEST_F(PdfThaanaTest, WrappingMeasuresThaanaAndNeverCutsASignFromItsLetter) {
  const std::string dhivehi(kDhivehi), bas(kBas);
  const float one_word = canvas->text_width(kRegular, dhivehi, 10);
  const float wider_word = std::max(one_word, canvas->text_width(kRegular, bas, 10));
  EXPECT_EQ(wrap_text(*fonts, kRegular, dhivehi + " " + bas, 10, wider_word + 0.1f),
            (std::vector<std::string>{dhivehi, bas}));
  EXPECT_EQ(wrap_text(*fonts, kRegular, dhivehi + " " + bas, 10, 100), (std::vector<std::string>{dhivehi + " " + bas}));

  // A word too long for the column is cut between letters, each keeping its sign.
  const auto lines = wrap_text(*fonts, kRegular, dhivehi, 10, one_word / 2);
  ASSERT_GT(lines.size(), 1u);
  std::string joined;
  for (const auto& line : lines) {
    ASSERT_FALSE(line.empty());
    const char32_t first = to_u32(line).front();
    EXPECT_FALSE(first >= 0x07A6 && first <= 0x07B0) << line;
    joined += line;
  }
  EXPECT_EQ(joined, dhivehi);
}

TEST_F(PdfThaanaTest, WrittenFileEmbedsTheThaanaFaceOnceAndReadsBackInPlace) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  const std::string dhivehi(kDhivehi), bas(kBas);
  const std::string line = dhivehi + " " + bas + " " + std::string(kEmoji);
  canvas->draw_text(line, kRegular, 12, 20, 30, kInk);
  canvas->draw_text("Latin only", kRegular, 12, 20, 50, kInk);
  canvas->new_page(kA4Width, kA4Height);
  canvas->draw_text(bas, kBold, 12, 20, 30, kInk);
  auto bytes = document->save();
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "thaana.pdf").string();
  write_bytes(path, *bytes);

  const std::string fonts_listed = run_tool({"pdffonts", path}).out;
  std::size_t thaana_fonts = 0;
  for (std::size_t at = fonts_listed.find("+NotoSansThaana-Regular"); at != std::string::npos;
       at = fonts_listed.find("+NotoSansThaana-Regular", at + 1))
    ++thaana_fonts;
  EXPECT_EQ(thaana_fonts, 1u) << fonts_listed;

  // Every letter and sign is in the text layer; the emoji is not.
  const std::string text = pdf_text(path, 1);
  for (char32_t c : to_u32(dhivehi + bas)) EXPECT_NE(text.find(to_utf8(std::u32string(1, c))), std::string::npos) << text;
  EXPECT_EQ(text.find(kEmoji), std::string::npos);

  // Poppler places the glyphs from the embedded face where our measure says: the line spans
  // from 20 mm to 20 mm plus its width, the first word at its right end.
  const auto words = pdf_words(path);
  double left = 1e9, right = 0, first_word = -1, second_word = -1;
  for (const auto& w : words) {
    if (w.y_min > 40 * kPointsPerMm) continue;  // the first line only
    left = std::min(left, w.x_min);
    right = std::max(right, w.x_max);
    if (w.text.find("\xde\x8b") != std::string::npos) first_word = w.x_min;
    if (w.text.find("\xde\x90") != std::string::npos) second_word = w.x_max;
  }
  EXPECT_NEAR(left, 20 * kPointsPerMm, 0.1);
  EXPECT_NEAR(right, (20 + canvas->text_width(kRegular, line, 12)) * kPointsPerMm, 0.1);
  ASSERT_GE(first_word, 0);
  ASSERT_GE(second_word, 0);
  EXPECT_GT(first_word, second_word);
}

TEST_F(PdfThaanaTest, LatinRunsStandBetweenThaanaWordsWhereTheLineReachesThem) {
  const std::string dhivehi(kDhivehi), bas(kBas);
  const float space = thaana_space_width(*fonts, 10);
  const float first = shape_text(*fonts, dhivehi, 10).width;
  const float number = text_width(fonts->face(kRegular), "INV-0042", 9.2f);
  draw_thaana_text(*canvas, dhivehi + " INV-0042 " + bas, 10, 195, 30, kInk);
  const auto& ops = document->page(canvas->layer).ops;
  ASSERT_EQ(ops.size(), 3u);
  const auto& word1 = std::get<PdfTextOp>(ops[0]);
  const auto& latin = std::get<PdfTextOp>(ops[1]);
  const auto& word2 = std::get<PdfTextOp>(ops[2]);
  EXPECT_EQ(word1.face, fonts->extra);
  EXPECT_NEAR(word1.x, 195 - first, 1e-4);
  EXPECT_EQ(latin.face, fonts->faces[kRegular]);
  EXPECT_NEAR(latin.x, 195 - first - space - number, 1e-4);
  EXPECT_NEAR(word2.x + shape_text(*fonts, bas, 10).width, latin.x - space, 1e-4);

  // A word of Arabic commas is Thaana punctuation: shaped and set right to left.
  const WordRun comma = shape_word(*fonts, "\xd8\x8c", 10, {});
  EXPECT_TRUE(comma.rtl);
  ASSERT_EQ(comma.pieces.size(), 1u);
  EXPECT_TRUE(comma.pieces[0].shaped);
}

TEST_F(PdfThaanaTest, ShapeAllSetsLatinWordsInTheThaanaFaceWhereItHasTheirCharacters) {
  const std::string line = std::string(kDhivehi) + " 1,250.00";
  // The Thaana word is drawn first; the amount's pieces follow.
  auto amount = [&] {
    std::vector<const PdfTextOp*> pieces;
    const auto& ops = document->page(canvas->layer).ops;
    for (std::size_t i = 1; i < ops.size(); ++i) pieces.push_back(&std::get<PdfTextOp>(ops[i]));
    return pieces;
  };
  draw_thaana_text(*canvas, line, 10, 195, 30, kInk);
  ASSERT_EQ(amount().size(), 1u);
  EXPECT_EQ(amount()[0]->face, fonts->faces[kRegular]);

  document->page(canvas->layer).ops.clear();
  canvas->shape_all = true;
  draw_thaana_text(*canvas, line, 10, 195, 30, kInk);
  // The digits stay Latin (the Thaana face has none); the comma and the point are shaped, and
  // the pieces run left to right in reading order.
  const auto pieces = amount();
  ASSERT_EQ(pieces.size(), 5u);
  const std::vector<std::string> texts{"1", ",", "250", ".", "00"};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string carried;
    for (const auto& g : pieces[i]->glyphs) carried += g.text;
    EXPECT_EQ(carried, texts[i]);
    EXPECT_EQ(pieces[i]->face, i % 2 == 1 ? fonts->extra : fonts->faces[kRegular]) << i;
    if (i > 0) {
      EXPECT_GT(pieces[i]->x, pieces[i - 1]->x);
    }
  }
}

TEST_F(PdfThaanaTest, WrappingIntoLinesBoxesAndParagraphs) {
  const std::string dhivehi(kDhivehi), bas(kBas);
  const float word = shape_text(*fonts, dhivehi, 10).width;
  const float space = thaana_space_width(*fonts, 10);
  // Two words fit exactly; a third goes to the next line; a word wider than the column stands alone.
  auto lines = wrap_thaana(*canvas, dhivehi + " " + dhivehi + " " + dhivehi, 10, 2 * word + space);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 2u);
  EXPECT_EQ(lines[1].size(), 1u);
  lines = wrap_thaana(*canvas, dhivehi + " " + bas, 10, word / 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 1u);
  lines = wrap_thaana(*canvas, dhivehi + "\n\n" + bas, 10, 100);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].empty());
  ASSERT_EQ(wrap_thaana(*canvas, "", 10, 50).size(), 1u);

  const float s = pt_to_mm(10);
  EXPECT_NEAR(draw_thaana_box(*canvas, "", 10, 195, 50, 40, kInk), 1.6f * s, 1e-5);
  EXPECT_NEAR(draw_thaana_box(*canvas, dhivehi + " " + bas, 10, 150, word / 2, 40, kInk), 2 * 1.6f * s, 1e-5);
  const auto& ops = document->page(canvas->layer).ops;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_NEAR(std::get<PdfTextOp>(ops[0]).y, 40 + 1.1f * s, 1e-4);
  EXPECT_NEAR(std::get<PdfTextOp>(ops[1]).y, 40 + 1.1f * s + 1.6f * s, 1e-4);
  EXPECT_NEAR(std::get<PdfTextOp>(ops[0]).x + word, 150, 1e-4);

  // 260 + 1.75 x 10 pt passes the flow bottom: the first line already opens a new page.
  canvas->cursor_y = 260;
  draw_thaana_paragraph(*canvas, dhivehi, 10, kInk);
  ASSERT_EQ(canvas->pages.size(), 2u);
  const auto& first = std::get<PdfTextOp>(document->page(canvas->layer).ops.at(0));
  EXPECT_NEAR(first.y, 15 + 1.2f * s, 1e-4);
  EXPECT_NEAR(first.x + word, 195, 1e-4);
  EXPECT_NEAR(canvas->cursor_y, 15 + 1.75f * s, 1e-4);
}

TEST_F(PdfThaanaTest, DhivehiInvoiceHeadsAndDates) {
  canvas->cursor_y = 50;
  thaana_invoice_heads(*canvas);
  EXPECT_FLOAT_EQ(canvas->cursor_y, 58);
  const auto& ops = document->page(canvas->layer).ops;
  ASSERT_EQ(ops.size(), 5u);
  const auto& band = std::get<PdfFillOp>(ops[0]);
  EXPECT_EQ(band.colour, canvas->accent);
  EXPECT_FLOAT_EQ(band.points[0].x, 15);
  EXPECT_FLOAT_EQ(band.points[2].x, 195);
  EXPECT_FLOAT_EQ(band.points[2].y, 58);
  const float rights[] = {192.5f, 92.5f, 74.5f, 44.5f};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& head = std::get<PdfTextOp>(ops[i + 1]);
    EXPECT_EQ(head.colour, kWhite);
    EXPECT_EQ(head.face, fonts->extra);
    float right = head.x;
    for (const auto& g : head.glyphs) right = std::max(right, head.x + float(g.x_units + fonts->extra->advance(g.id)) /
                                                                          fonts->extra->units_per_em() * pt_to_mm(8.5f));
    EXPECT_NEAR(right, rights[i], 0.05) << i;
    EXPECT_NEAR(head.y, 54 + 1.0495f, 1e-4);
  }

  struct Case {
    std::string text, printed;
  };
  const std::string march = "\xde\x89\xde\xa7\xde\x83\xde\xa8\xde\x97\xde\xaa";
  const std::vector<Case> cases = {
      {"2025-03-07", "7 " + march + " 2025"},
      {"2025-03-07T10:00:00", "7 " + march + " 2025"},
      {"2025-12-31", "31 \xde\x91\xde\xa8\xde\x90\xde\xac\xde\x89\xde\xb0\xde\x84\xde\xa6\xde\x83\xde\xaa 2025"},
      {"2025-13-01", "2025-13-01"},
      {"07/03/2025", "07/03/2025"},
      {"2025-03", "2025-03"},
  };
  for (const auto& c : cases) EXPECT_EQ(thaana_invoice_date(c.text), c.printed) << c.text;
}

// A page of Dhivehi rendered and compared with pictures reviewed by eye (tests/print/golden). Run
// with RADIDEV_WRITE_GOLDEN=1 to make them again after a deliberate change, then look at them.
TEST_F(PdfThaanaTest, DhivehiPageLooksAsReviewed) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  const std::string dhivehi(kDhivehi), bas(kBas);
  canvas->cursor_y = 20;
  draw_thaana_text(*canvas, thaana_invoice_date("2025-03-07"), 11, 195, canvas->cursor_y, kInk);
  canvas->cursor_y += 8;
  thaana_invoice_heads(*canvas);
  canvas->cursor_y += 6;
  draw_thaana_text(*canvas, dhivehi + " INV-0042 " + bas + " 1,250.00", 11, 195, canvas->cursor_y, kInk);
  canvas->cursor_y = 230;
  std::string paragraph;
  for (int i = 0; i < 150; ++i) paragraph += (i % 3 == 2 ? bas : dhivehi) + (i % 7 == 6 ? " MVR " : " ");
  draw_thaana_paragraph(*canvas, paragraph, 12, kInk);
  ASSERT_EQ(canvas->pages.size(), 2u);
  auto bytes = document->save();
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "dhivehi.pdf").string();
  write_bytes(path, *bytes);

  for (int page = 1; page <= 2; ++page)
    expect_page_as_golden(path, page, "dhivehi_page" + std::to_string(page) + ".png", (dir / "page").string());
}

}  // namespace
}  // namespace pos::print::thaana_tests
