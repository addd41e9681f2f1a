// The quota request letter: its lines composed from the customer's details (defaults for what is
// missing), and the page read off the canvas's display list: each line's baseline and the edge it
// ends at, measured with the embedded Thaana face; the justified request paragraph; the written
// file read back by poppler and compared with the reviewed picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "print/pdf/thaana.hpp"
#include "solar/bridge.hpp"
#include "solar/documents.hpp"
#include "solar/pdf/quota_letter.hpp"
#include "solar/pdf/quota_letter_page.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/solar/solar_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

using print::testing::drawn_texts;

// The expected wording is written out here instead of being taken from the letter's code, so a
// changed name or signature word there fails these tests.
constexpr std::string_view kStelcoName = "ސްޓޭޓް އިލެކްޓްރިކް ކޮމްޕެނީ ލިމިޓެޑްގެ";
constexpr std::string_view kFenakaName = "ފެނަކަ ކޯޕަރޭޝަން";
constexpr std::string_view kMasculine = "ޚާދިމްކުމް";
constexpr std::string_view kFeminine = "ޚާދިމަތުކުމް";
const std::string kWord = "ހުއްދަ";  // one Thaana word

// The baseline, in mm from the top, of a line set at the letter's running position m (points).
float at_12(float m) { return (m + 11.13f) * 25.4f / 72; }
// The same for the 11-point lines. Both offsets are 0.9275 of the size: 12 gives 11.13 and 11
// gives 10.2025. For example, 617.4 becomes 627.6025 pt, or about 221.4 mm.
float at_11(float m) { return (m + 10.2025f) * 25.4f / 72; }

// The texts drawn on one baseline: where the line starts and where each of its pieces does.
struct SetLine {
  // While the pieces are gathered, left becomes the smallest start among them and size the largest
  // size.
  float baseline = 0, left = 0, size = 0;
  std::vector<float> xs;  // the pieces' left ends, from the right
  bool all_black = true;
  bool thaana_face = false;  // some piece shaped with the Thaana face
};

// Draws on a real document and canvas but reads the display list, so these tests need no PDF
// tools. The fonts belong to the fixture and can serve a second document within one test.
class SolarQuotaLetterPageTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here keeps the test body from running, so the tests may use fonts and
  // canvas without checking them.
  void SetUp() override {
    auto loaded = print::pdf_fonts(*document);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    fonts = *loaded;
    // The expected widths are measured with this face, so a face that fails its check has to stop
    // the test before anything is compared.
    ASSERT_TRUE(print::thaana_face_check(*fonts).has_value());
    canvas = std::make_unique<print::PdfCanvas>(document, fonts, kQuotaLetterWidth, kQuotaLetterHeight);
  }

  // Draws the letter and rebuilds its lines from the texts of page 0. Texts whose baselines lie
  // within 0.001 mm of each other form one line; the lines are then sorted from the top down,
  // which lets the tests address them by index.
  std::vector<SetLine> draw(const QuotaLetterLines& lines) {
    draw_quota_letter(*canvas, lines);
    std::vector<SetLine> out;
    for (const auto& t : drawn_texts(*document, 0)) {
      auto line = std::find_if(out.begin(), out.end(), [&](const SetLine& l) { return std::abs(l.baseline - t.y) < 1e-3f; });
      // A new line starts with its first piece's own x. Left at the default 0, left would win
      // every later std::min and the line would seem to begin at the page's edge.
      if (line == out.end()) line = out.insert(out.end(), SetLine{t.y, t.x, t.size, {}});
      line->left = std::min(line->left, t.x);
      line->size = std::max(line->size, t.size);
      line->xs.push_back(t.x);
      line->all_black = line->all_black && t.colour.r == 0 && t.colour.g == 0 && t.colour.b == 0;
      line->thaana_face = line->thaana_face || t.face == fonts->extra.get();
    }
    std::sort(out.begin(), out.end(), [](const SetLine& a, const SetLine& b) { return a.baseline < b.baseline; });
    // Sorting through reverse iterators puts the largest x first. Thaana runs from right to left,
    // so xs.front() is the first word read and the last entry is the line's left end.
    for (auto& l : out) std::sort(l.xs.rbegin(), l.xs.rend());
    return out;
  }
  // The width of a line as the letter sets it: Thaana shaping of the whole line.
  float width(std::string_view text, float size) {
    // The Latin style has to match the one the letter draws with, or the expected left end of a
    // line with digits in it, such as the number line, would be off.
    return print::thaana_line_width(*fonts, text, size, print::LatinStyle{print::kRegular, 0.92f, true});
  }
  float word_width(const std::string& word) {
    return print::shape_word(*fonts, word, 12, print::LatinStyle{print::kRegular, 0.92f, true}).width;
  }
  float space() { return print::thaana_space_width(*fonts, 12); }

  std::shared_ptr<print::PdfDocument> document = std::make_shared<print::PdfDocument>("Letter");
  std::shared_ptr<print::PdfFonts> fonts;
  std::unique_ptr<print::PdfCanvas> canvas;
};

// Gives a text for each of the eleven lines that depend on the customer; with the three fixed
// phrases the page has fourteen. The body is a single word, so the paragraph is one line long.
QuotaLetterLines full_lines() {
  return QuotaLetterLines{.address = "މާފަންނު ހިނގުން",
                          .island = "ކ. މާލެ",
                          .manager = std::string(kStelcoName) + " ބްރާންޗް މެނޭޖަރަށް،",
                          .body = kWord,
                          .number = "އެކައުންޓް ނަންބަރު: 40721",
                          .date = "01 މޭ 2024",
                          .signature_label = std::string(kMasculine),
                          .name = "އަޙްމަދު ޢަލީ",
                          .phone = "ފޯނު: 7771234",
                          .office = "ސްޓެލްކޯ އޮފީސް",
                          .office_island = "މާލެ"};
}

TEST_F(SolarQuotaLetterPageTest, EveryLineOnItsBaselineAndEdge) {
  const QuotaLetterLines lines = full_lines();
  // For right, the edge is where the line ends; for centred, it is the line's middle. The
  // invocation's 107.95 is half the page width of 215.9 mm.
  enum Align { right, centred };
  struct Want {
    std::string text;
    float baseline, size, edge;
    Align align;
  } const want[] = {
      {"\uFDFD", 30.635f, 16, 107.95f, centred},
      {lines.address + " \u060C", at_12(113.4f), 12, 190.5f, right},
      {lines.island, at_12(133.8f), 12, 190.5f, right},
      {lines.manager, at_12(195.7f), 12, 165.1f, right},
      {"ވެދުން ސަލާމަށްފަހު ދަންނަވަމެވެ.", at_12(216.1f), 12, 165.1f, right},
      {kWord, at_12(245.9f), 12, 165.1f, right},  // one word: ends 25.4 mm inside the margin
      {lines.number, at_12(284.0f), 12, 165.1f, right},
      {"އިޙްތިރާމް ގަބޫލުކުރެއްވުން އެދެމެވެ.", at_12(319.8f), 12, 165.1f, right},
      {lines.date, at_12(361.3f), 12, 165.1f, right},
      {lines.signature_label, at_12(414.8f), 12, 59.266663f, centred},
      {lines.name, at_12(468.4f), 12, 59.266663f, centred},
      {lines.phone, at_12(489.0f), 12, 59.266663f, centred},
      {lines.office, at_11(617.4f), 11, 190.5f, right},
      {lines.office_island, at_11(636.1f), 11, 190.5f, right},
  };
  const auto set = draw(lines);
  ASSERT_EQ(set.size(), std::size(want));
  for (std::size_t i = 0; i < set.size(); ++i) {
    const Want& w = want[i];
    const float measured = width(w.text, w.size);
    // A text that measured nearly nothing would make the edge check below meaningless.
    ASSERT_GT(measured, 1) << w.text;
    EXPECT_NEAR(set[i].baseline, w.baseline, 0.01) << w.text;
    EXPECT_EQ(set[i].size, w.size) << w.text;
    // The drawing gives only left ends, so the edge is checked by measuring the same text
    // separately: a right-aligned line that is 40 mm wide and ends at 190.5 has to start at 150.5.
    EXPECT_NEAR(set[i].left, w.align == right ? w.edge - measured : w.edge - measured / 2, 0.02) << w.text;
    EXPECT_TRUE(set[i].all_black) << w.text;
    EXPECT_TRUE(set[i].thaana_face) << w.text;
  }
  // The invocation is the Bismillah ligature, which the face has.
  const auto texts = drawn_texts(*document, 0);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front().text, "\uFDFD");
  EXPECT_EQ(texts.front().face, fonts->extra.get());
  EXPECT_TRUE(canvas->shape_all);
}

TEST_F(SolarQuotaLetterPageTest, HeaderLinesMoveTheGreetingAndTheCommaIsAddedOnce) {
  struct Case {
    std::string address, island;
    std::vector<float> header_at;  // running positions of the drawn header lines
    float manager_at;
    std::size_t address_pieces;
  } const cases[] = {
      {"މާފަންނު", "ކ. މާލެ", {113.4f, 133.8f}, 195.7f, 2},
      {"މާފަންނު،", "", {113.4f}, 175.3f, 1},  // already ends in the comma: nothing added
      {"", "ކ. މާލެ", {113.4f}, 175.3f, 0},
      {"", "", {}, 113.4f, 0},
      {"Blue Lagoon", "", {113.4f}, 175.3f, 3},  // Latin words, then the comma on their left
  };
  for (const auto& c : cases) {
    // Each case needs an empty page 0, or draw() would mix its lines with those of the case
    // before. The document is replaced first because the canvas is built on it.
    document = std::make_shared<print::PdfDocument>("Letter");
    canvas = std::make_unique<print::PdfCanvas>(document, fonts, kQuotaLetterWidth, kQuotaLetterHeight);
    QuotaLetterLines lines{.address = c.address, .island = c.island, .manager = "މެނޭޖަރަށް،"};
    const auto set = draw(lines);
    ASSERT_GE(set.size(), 1 + c.header_at.size() + 1) << c.address;
    for (std::size_t i = 0; i < c.header_at.size(); ++i)
      EXPECT_NEAR(set[1 + i].baseline, at_12(c.header_at[i]), 0.01) << c.address;
    const SetLine& manager = set[1 + c.header_at.size()];
    EXPECT_NEAR(manager.baseline, at_12(c.manager_at), 0.01) << c.address;
    EXPECT_NEAR(manager.left, 165.1f - width(lines.manager, 12), 0.02) << c.address;
    // Only with an address is the line after the invocation the address; otherwise it is the
    // island or already the manager's line.
    if (!c.address.empty()) {
      const SetLine& address = set[1];
      EXPECT_EQ(address.xs.size(), c.address_pieces) << c.address;
      const std::string shown = c.address.ends_with("\u060C") ? c.address : c.address + " \u060C";
      EXPECT_NEAR(address.left, 190.5f - width(shown, 12), 0.02) << c.address;
    }
  }
}

TEST_F(SolarQuotaLetterPageTest, TheParagraphIsJustifiedUnderItsIndentButForItsLastLine) {
  const float s = space();
  // Words a line of the measure holds, set with plain spaces.
  const auto holds = [&](float w, float measure) { return static_cast<std::size_t>((measure + s) / (w + s)); };
  // What plain spacing leaves over at the end of a line. With words of 20 mm and spaces of 2 mm, a
  // measure of 139.7 holds 141.7 / 22, rounded down to 6 words; they take 120 + 10 mm and leave
  // 9.7.
  const auto slack = [&](float w, float measure) {
    const auto n = static_cast<float>(holds(w, measure));
    return measure - (n * w + (n - 1) * s);
  };
  // A word that leaves a clear gap at the end of both measures, so plain spacing would show.
  std::string word;
  float w = 0;
  // Takes the first word that leaves more than 1 mm in both measures. The widths come from the
  // face, so the choice is made at run time, and w keeps the chosen word's width after the break.
  for (const char* candidate : {"ހުއްދަ", "މީޓަރ", "ސިސްޓަމެއް", "ބޭނުންވާތީ", "ކެޕޭސިޓީއަކީ", "ރަޖިސްޓްރީކޮށްފައިވާ"}) {
    w = word_width(candidate);
    if (slack(w, 139.7f) > 1 && slack(w, 165.1f) > 1) {
      word = candidate;
      break;
    }
  }
  ASSERT_FALSE(word.empty());
  const std::size_t first = holds(w, 139.7f), full = holds(w, 165.1f);
  ASSERT_GE(full, 3u);
  ASSERT_GT(full, first);  // the indent makes the first line shorter
  std::string body;
  // The count fills the short first line and one full line and leaves two words for the last.
  // Every third gap is a run of blanks, tab and newline, which has to be set as a single space.
  for (std::size_t i = 0; i < first + full + 2; ++i) body += (i ? (i % 3 ? " " : " \t\n ") : "") + word;
  const auto set = draw(QuotaLetterLines{.body = body});
  // Invocation, salutation, three paragraph lines, closing, signature label absent: the
  // paragraph's lines are the third to fifth.
  ASSERT_EQ(set.size(), 6u);
  const SetLine* lines[] = {&set[2], &set[3], &set[4]};
  // With no header and no manager given, the paragraph starts at 163.6 pt. Its lines are 9.3133 mm
  // apart, which is 26.4 pt.
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(lines[k]->baseline, at_12(113.4f + 20.4f + 29.8f) + 9.3133335f * static_cast<float>(k), 0.01);
  EXPECT_EQ(lines[0]->xs.size(), first);
  EXPECT_EQ(lines[1]->xs.size(), full);
  EXPECT_EQ(lines[2]->xs.size(), 2u);
  // The first line spans 139.7 mm ending at 165.1, the second 165.1 ending at 190.5: both start
  // at 25.4, the space between words stretched evenly.
  EXPECT_NEAR(lines[0]->xs.front() + w, 165.1f, 0.02);
  EXPECT_NEAR(lines[0]->left, 25.4f, 0.02);
  EXPECT_NEAR(lines[1]->xs.front() + w, 190.5f, 0.02);
  EXPECT_NEAR(lines[1]->left, 25.4f, 0.02);
  for (const SetLine* line : {lines[0], lines[1]}) {
    // From one word's left end to the next is a word plus its space. The words are equally wide,
    // so equal steps mean that the spaces were stretched evenly.
    const float step = line->xs[0] - line->xs[1];
    EXPECT_GT(step, w + s + 0.01f);  // stretched, not plain
    for (std::size_t i = 1; i < line->xs.size(); ++i) EXPECT_NEAR(line->xs[i - 1] - line->xs[i], step, 0.02);
  }
  // The last line: plain spaces from the margin.
  EXPECT_NEAR(lines[2]->xs[0], 190.5f - w, 0.02);
  EXPECT_NEAR(lines[2]->xs[0] - lines[2]->xs[1], w + s, 0.02);
  // The closing follows the paragraph's last line: 26.4 pt a line, then 38.1.
  EXPECT_NEAR(set[5].baseline, at_12(163.6f + 2 * 26.4f + 38.1f), 0.01);
}

TEST_F(SolarQuotaLetterPageTest, WithoutAnyLineOnlyTheFixedPhrasesAreDrawn) {
  const auto set = draw(QuotaLetterLines{});
  ASSERT_EQ(set.size(), 3u);  // invocation, salutation, closing
  // An empty manager's line still keeps its 20.4 pt: the salutation stands at 113.4 + 20.4 =
  // 133.8, unlike the header lines, which leave no space when empty.
  EXPECT_NEAR(set[1].baseline, at_12(133.8f), 0.01);
  // No paragraph: 29.8 and 38.1 below the salutation, no number line to step over.
  EXPECT_NEAR(set[2].baseline, at_12(133.8f + 29.8f + 38.1f), 0.01);
}

class SolarQuotaLetterFileTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also skips the test body, so the tests themselves need no check for the
  // tools.
  void SetUp() override {
    if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  }
  pos::test::TempDir dir;
};

// The address is padded with blanks. The addressee and the office are left out, so the letter has
// to supply them.
QuotaRequestValues a_request() {
  return QuotaRequestValues{.address = "  Maafannu, Male  ",
                            .date = "2024-05-01",
                            .island = "Maafushi",
                            .meter_number = "M-40721",
                            .name = "Aishath Ali",
                            .phone = "7771234",
                            .salutation = "female",
                            .subscription_number = "889201",
                            .utility = ElectricUtility::fenaka};
}

TEST_F(SolarQuotaLetterFileTest, OneLetterPageWithTheThaanaFaceEmbedded) {
  const auto pdf = quota_letter_pdf(a_request());
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  const auto path = (dir / "letter.pdf").string();
  print::testing::write_bytes(path, *pdf);
  print::testing::expect_sound_pdf(path, "Quota Request Letter");
  const auto size = print::testing::pdf_page_size(path);
  EXPECT_EQ(size.pages, 1);
  EXPECT_NEAR(size.width_pt, 612, 0.01);
  EXPECT_NEAR(size.height_pt, 792, 0.01);
  const auto listed = print::testing::pdf_listed_fonts(path);
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const auto& f) {
    return f.name.starts_with("NotoSansThaana") && f.embedded;
  }));
  // The Latin pieces (the meter, the numbers) are readable text; the Thaana poppler cannot order.
  const auto text = print::testing::pdf_text(path);
  // These come from the meter number, the subscription number, the phone and the year of the date,
  // so they show that the request's values reach the page.
  for (const char* piece : {"M-40721", "889201", "7771234", "2024"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  print::testing::expect_page_as_golden(path, 1, "quota_letter.png", (dir / "golden").string());
}

TEST(SolarQuotaLetterErrors, FaceAndWriterFailuresComeBackWithoutAFile) {
  // Only the loader is replaced. The second builder below replaces only the writer, so there the
  // faces load as usual and the failure comes from saving.
  const print::PdfBuilderIo no_faces{.load_fonts = [](print::PdfDocument&)
                                         -> std::expected<std::shared_ptr<print::PdfFonts>, std::string> {
    return std::unexpected(std::string("no faces here"));
  }};
  // The functions return bare sentences; quota_letter_pdf puts "font: " or "pdf: " before them to
  // name the step that failed.
  EXPECT_EQ(quota_letter_pdf({}, no_faces), std::unexpected(std::string("font: no faces here")));
  const print::PdfBuilderIo no_writer{.save = [](const print::PdfDocument&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("disk full"));
  }};
  EXPECT_EQ(quota_letter_pdf({}, no_writer), std::unexpected(std::string("pdf: disk full")));
}

TEST(SolarQuotaLetterLines, DefaultsForWhatIsMissing) {
  const QuotaLetterLines empty = quota_letter_lines({});
  EXPECT_EQ(empty.address, "");
  EXPECT_EQ(empty.island, "");
  // Without a utility the letter goes to the same company as for stelco, and without an island the
  // manager's line mentions no branch.
  EXPECT_EQ(empty.manager, std::string(kStelcoName) + " މެނޭޖަރަށް،");
  // A missing meter number leaves a row of dots in the sentence. The number and phone lines
  // instead become empty as a whole, label included.
  EXPECT_NE(empty.body.find("ނަންބަރު ........ މީޓަރ"), std::string::npos) << empty.body;
  EXPECT_EQ(empty.number, "");
  EXPECT_EQ(empty.phone, "");
  EXPECT_EQ(empty.date, "");
  EXPECT_EQ(empty.signature_label, kMasculine);
  EXPECT_EQ(empty.office, "ސްޓެލްކޯ އޮފީސް");
  EXPECT_EQ(empty.office_island, "");
  EXPECT_EQ(empty.right_margin, 190.5f);
  // Together with the right margin this puts the text's left edge at 190.5 - 165.1 = 25.4 mm.
  EXPECT_EQ(empty.text_width, 165.1f);

  QuotaRequestValues blanks;
  // An addressee of nothing but blanks counts as missing, so the utility's name is used.
  blanks.addressee = " \t ";
  blanks.meter_number = "  M-77 ";
  blanks.utility = ElectricUtility::fenaka;
  const QuotaLetterLines fenaka = quota_letter_lines(blanks);
  EXPECT_EQ(fenaka.manager, std::string(kFenakaName) + " މެނޭޖަރަށް،");
  EXPECT_NE(fenaka.body.find("ނަންބަރު M-77 މީޓަރ"), std::string::npos) << fenaka.body;
  EXPECT_EQ(fenaka.office, "ފެނަކަ އޮފީސް");
}

TEST(SolarQuotaLetterLines, TheUtilityNamesItsNumberAndTheIslandItsBranch) {
  QuotaRequestValues r{.address = " Maafannu ",
                       .date = " 2024-05-01 ",
                       .island = " Maafushi ",
                       .name = " Aishath Ali ",
                       .phone = " 7771234",
                       .subscription_number = " 889201 "};
  const std::string island = to_thaana("Maafushi");
  // The expected texts below are built from this value, so an empty one would let the island
  // checks pass without proving anything.
  ASSERT_FALSE(island.empty());
  // No utility and stelco give the same three texts. Fenaka changes the label of the number and
  // the name, and its office line leaves out the island, which stelco's carries in Latin letters.
  struct Case {
    std::optional<ElectricUtility> utility;
    std::string number, manager, office;
  } const cases[] = {
      {std::nullopt, "އެކައުންޓް ނަންބަރު: 889201", std::string(kStelcoName) + " " + island + " ބްރާންޗް މެނޭޖަރަށް،",
       "ސްޓެލްކޯ Maafushi އޮފީސް"},
      {ElectricUtility::stelco, "އެކައުންޓް ނަންބަރު: 889201",
       std::string(kStelcoName) + " " + island + " ބްރާންޗް މެނޭޖަރަށް،", "ސްޓެލްކޯ Maafushi އޮފީސް"},
      {ElectricUtility::fenaka, "ސަބްސްކްރިޕްޝަން ނަންބަރު: 889201",
       std::string(kFenakaName) + " " + island + " ބްރާންޗް މެނޭޖަރަށް،", "ފެނަކަ އޮފީސް"},
  };
  for (const auto& c : cases) {
    r.utility = c.utility;
    const QuotaLetterLines lines = quota_letter_lines(r);
    EXPECT_EQ(lines.number, c.number);
    EXPECT_EQ(lines.manager, c.manager);
    EXPECT_EQ(lines.office, c.office);
    EXPECT_EQ(lines.island, island);
    EXPECT_EQ(lines.office_island, island);
    EXPECT_EQ(lines.phone, "ފޯނު: 7771234");
    // The name and the address are only trimmed and stay in Latin letters, whereas the island is
    // turned into Thaana.
    EXPECT_EQ(lines.name, "Aishath Ali");
    EXPECT_EQ(lines.address, "Maafannu");
    EXPECT_EQ(lines.date, dhivehi_date("2024-05-01"));
    EXPECT_FALSE(lines.date.empty());
  }
  // What the customer gives for the addressee and the office stands.
  r.addressee = "  ސްޓެލްކޯ  ";
  r.office_name = " ހުޅުމާލެ އޮފީސް ";
  r.office_island = " ހުޅުމާލެ ";
  const QuotaLetterLines given = quota_letter_lines(r);
  EXPECT_EQ(given.manager, "ސްޓެލްކޯ " + island + " ބްރާންޗް މެނޭޖަރަށް،");
  EXPECT_EQ(given.office, "ހުޅުމާލެ އޮފީސް");
  EXPECT_EQ(given.office_island, "ހުޅުމާލެ");
}

TEST(SolarQuotaLetterLines, OnlyTheWordFemaleInAnyCaseIsFeminine) {
  // Unlike the other fields, the salutation is not trimmed, so "female" with a blank before or
  // after it is masculine. The last case ends in a Greek capital epsilon, which looks like E but
  // must not match it.
  struct Case {
    const char* salutation;
    std::string_view word;
  } const cases[] = {
      {"female", kFeminine}, {"FEMALE", kFeminine},   {"Female", kFeminine},   {"fEmAlE", kFeminine},
      {"female ", kMasculine}, {" female", kMasculine}, {"woman", kMasculine}, {"", kMasculine},
      {"male", kMasculine},   {"femal\u0395", kMasculine},
  };
  for (const auto& c : cases) {
    QuotaRequestValues r;
    r.salutation = c.salutation;
    EXPECT_EQ(quota_letter_lines(r).signature_label, c.word) << c.salutation;
  }
}

TEST(SolarQuotaLetterBridge, TheArmAnswersTheLetter) {
  // The request goes through the bridge as JSON with the front end's key names, and the answer's
  // text holds the PDF's bytes themselves.
  const auto outcome = solar_suite_call(
      "solar_quota_letter", test::solar_json(R"({"utility":"stelco","meterNumber":"M-1","salutation":"Female"})"));
  EXPECT_EQ(outcome.kind, SolarOutcomeKind::answer) << outcome.text;
  EXPECT_TRUE(outcome.text.starts_with("%PDF")) << outcome.text.substr(0, 40);
  EXPECT_FALSE(find_solar_operation("solar_quota_letter")->awaits_builder);
}

}  // namespace
}  // namespace pos::solar
