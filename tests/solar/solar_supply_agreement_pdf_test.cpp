// The solar supply agreement as one file: the schedule page of the technical annex as drawn, the
// annex on its own, and the agreement with its annex joined, read back by qpdf and poppler.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/base64.hpp"
#include "solar/bridge.hpp"
#include "solar/pdf/supply_agreement_pdf.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

using print::testing::CanvasTest;
using print::testing::ppm_picture;

// Follows the supply agreement from a single drawn schedule page to the finished, joined PDF. The
// page tests inspect the drawing operations in memory, in millimetres, and start no outside tool.
// The document and agreement tests write the bytes to a temporary directory and read them back
// with command-line PDF tools, and skip themselves where those are not installed.
// SupplyAgreementFile first makes an agreement without pictures; its page count is the point from
// which annex pages are counted, and its title is what the joined file must keep. This fixture
// adds to CanvasTest a way to collect the pictures on a page.
class AnnexSchedulePage : public CanvasTest {
 protected:
  // Walks the operations of the canvas's first page in drawing order. get_if gives null for any
  // other kind of operation, so bars and texts are passed over.
  std::vector<print::PdfImageOp> images() const {
    std::vector<print::PdfImageOp> out;
    for (const auto& op : document->pages().at(canvas->pages.at(0)).ops)
      if (const auto* image = std::get_if<print::PdfImageOp>(&op)) out.push_back(*image);
    return out;
  }
};

constexpr print::Rgb kRed{0.8f, 0.1f, 0.1f};

TEST_F(AnnexSchedulePage, BarTitleCaptionAndThePictureFittedInTheColumn) {
  // The picture fills the 180 mm column unless that makes it too tall. 3000 × 500 becomes 180 × 30
  // mm. A single pixel is enlarged to 180 × 180, so small pictures grow as well. 500 × 3000 would
  // need 1080 mm of height, so there the height sets the size.
  struct Case {
    unsigned width, height;
    float drawn_width, drawn_height;  // mm
    bool bottom_bound;                // the height, not the column, decides the size
  } const cases[] = {
      {3000, 500, 180, 30, false},
      {500, 3000, 0, 0, true},  // tall: ends 22 mm above the foot, centred across
      {1, 1, 180, 180, false},
  };
  for (const auto& c : cases) {
    // The document is replaced before SetUp runs again, so that each case has its own page. On a
    // shared page the counts of one bar and one picture would fail from the second case on.
    document = std::make_shared<print::PdfDocument>("Annex");
    SetUp();
    annex_picture(*canvas, kCombinerScheduleTitle, "Layout.", ppm_picture(c.width, c.height), kRed);

    const auto bars = print::testing::drawn_fills(*document, canvas->pages.at(0));
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].colour, kRed);
    // The limits start inside out, so the first point replaces all four. What remains is the box
    // around the bar, whatever the order of its corners.
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    for (const auto& p : bars[0].points) {
      left = std::min(left, p.x), right = std::max(right, p.x), top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    EXPECT_NEAR(left, 15, 1e-3);
    EXPECT_NEAR(right, 16.4, 1e-3);
    EXPECT_NEAR(top, 18, 1e-3);
    EXPECT_NEAR(bottom, 23.733, 1e-3);

    const auto texts = print::testing::drawn_texts(*document, canvas->pages.at(0));
    const auto* title = print::testing::find_drawn(texts, std::string(kCombinerScheduleTitle));
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(title->x, 18.5, 1e-3);
    EXPECT_NEAR(title->y, 22.233, 1e-3);
    EXPECT_EQ(title->size, 12);
    // Compares pointers: the title has to use the very face object loaded as bold, not one that
    // merely looks alike.
    EXPECT_EQ(title->face, fonts->faces[print::kBold].get());
    const auto* caption = print::testing::find_drawn(texts, "Layout.");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->x, 15);
    // y grows down the page, and 9 pt is 3.175 mm, which puts the baseline at 30.408 mm.
    EXPECT_NEAR(caption->y, 27.233 + print::pt_to_mm(9), 1e-3);  // the first line's baseline

    const auto placed = images();
    ASSERT_EQ(placed.size(), 1u) << c.width << "x" << c.height;
    // The picture begins below the one-line caption: 27.233 + 4.604 + 4 = 35.837 mm.
    const float picture_top = 27.233f + 1.45f * print::pt_to_mm(9) + 4;
    EXPECT_NEAR(placed[0].y, picture_top, 1e-3);
    if (c.bottom_bound) {
      // A4 is 297 mm high, so the picture ends at 275 mm and is 239.163 mm tall. The next line
      // derives its width from the picture's proportions: 239.163 × 500 / 3000 = 39.86 mm.
      EXPECT_NEAR(placed[0].y + placed[0].h, 297 - 22, 1e-3);
      EXPECT_NEAR(placed[0].w, placed[0].h * c.width / c.height, 1e-3);
    } else {
      EXPECT_NEAR(placed[0].w, c.drawn_width, 1e-3);
      EXPECT_NEAR(placed[0].h, c.drawn_height, 1e-3);
    }
    // 105 mm is halfway between 15 and 195. Checking the middle holds for full-width and narrow
    // pictures alike.
    EXPECT_NEAR(placed[0].x + placed[0].w / 2, 105, 1e-3) << "centred in the 15 to 195 mm column";
  }
}

TEST_F(AnnexSchedulePage, BytesThatAreNoPictureKeepBarTitleAndCaption) {
  // Bytes that cannot be read as a picture are no error here: the picture is left out, while
  // everything above it is still drawn and no further page is begun.
  annex_picture(*canvas, kAcProtectionScheduleTitle, "Arrangement.", "not a picture at all", kRed);
  EXPECT_TRUE(images().empty());
  EXPECT_EQ(print::testing::drawn_fills(*document, canvas->pages.at(0)).size(), 1u);
  const auto texts = print::testing::drawn_texts(*document, canvas->pages.at(0));
  EXPECT_NE(print::testing::find_drawn(texts, std::string(kAcProtectionScheduleTitle)), nullptr);
  EXPECT_NE(print::testing::find_drawn(texts, "Arrangement."), nullptr);
  EXPECT_EQ(canvas->pages.size(), 1u);
}

TEST(SupplyAnnexAccent, DocumentAccentDecidesWheneverItIsThere) {
  // The presence of document_accent decides, not its usefulness. With a 7 or a null there, the
  // answer is no accent at all, and a good accent_color beside it is not consulted. accent_color
  // counts only when the other key is missing, and it too must be text.
  struct Case {
    const char* business;
    std::optional<std::string> accent;
  } const cases[] = {
      {R"({})", std::nullopt},
      {R"({"accent_color":"#112233"})", "#112233"},
      {R"({"document_accent":"#AA0000","accent_color":"#112233"})", "#AA0000"},
      {R"({"document_accent":7,"accent_color":"#112233"})", std::nullopt},
      {R"({"document_accent":null,"accent_color":"#112233"})", std::nullopt},
      {R"({"accent_color":["#112233"]})", std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, Json> business;
    // Kept in a variable because items() only refers to its object. Called on a temporary inside
    // the loop header, it could outlive the JSON it walks over.
    const Json object = Json::parse(c.business);
    for (const auto& [key, value] : object.items()) business[key] = value;
    EXPECT_EQ(supply_annex_accent(business), c.accent) << c.business;
  }
}

// The colour of one point of a page (mm from the top-left), rendered at 150 dpi.
std::array<int, 3> colour_at(const std::string& path, int page, const std::string& base, double x_mm, double y_mm) {
  // -f and -l pick the one page, and -singlefile keeps the page number out of the output name, so
  // the picture is found at base + ".ppm" whichever page was asked for.
  print::testing::run_tool({"pdftoppm", "-r", "150", "-f", std::to_string(page), "-l", std::to_string(page),
                            "-singlefile", path, base});
  std::ifstream in(base + ".ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // In a binary PPM exactly one whitespace character separates the header from the pixels. Left
  // unread, it would shift every channel by one byte.
  in.get();
  std::string pixels(static_cast<std::size_t>(width) * height * 3, '\0');
  in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // Millimetres become inches and then pixels, rounded down: at 150 dpi, 15.7 mm is 92.7 and so
  // column 92.
  const auto x = static_cast<std::size_t>(x_mm / 25.4 * 150), y = static_cast<std::size_t>(y_mm / 25.4 * 150);
  // A value no pixel can have, returned for a file of another kind or a point outside the page.
  // The check comes before the index is formed, so nothing is read out of range.
  if (magic != "P6" || x >= std::size_t(width) || y >= std::size_t(height)) return {-1, -1, -1};
  const std::size_t at = (y * width + x) * 3;
  // char may be signed, in which case the byte 0xAA would come out as -86 and not 170; hence the
  // casts.
  return {static_cast<unsigned char>(pixels[at]), static_cast<unsigned char>(pixels[at + 1]),
          static_cast<unsigned char>(pixels[at + 2])};
}

// Near the colour: rendering smooths a channel by a step or two.
void expect_colour(std::array<int, 3> got, std::array<int, 3> want, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 3) << what << " channel " << i;
}

TEST(SupplyAnnexDocument, OnePagePerPictureCFirstAndABlankPageWithNeither) {
  using namespace print::testing;
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  const std::string picture = ppm_picture(40, 30);
  struct Case {
    const char* name;
    std::optional<std::string> combiner, ac;
    std::vector<std::string> pages;  // the schedule each page shows, "" for none
  } const cases[] = {
      {"both", picture, picture, {"Schedule C", "Schedule D"}},
      {"ac", std::nullopt, picture, {"Schedule D"}},
      {"combiner", picture, std::nullopt, {"Schedule C"}},
      {"neither", std::nullopt, std::nullopt, {""}},
  };
  pos::test::TempDir dir;
  for (const auto& c : cases) {
    // An absent picture gets no page of its own, but a document with neither still has one page,
    // left blank.
    const auto bytes = supply_annex_document(std::nullopt, c.combiner, c.ac);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string path = (dir / (std::string(c.name) + ".pdf")).string();
    write_bytes(path, *bytes);
    expect_sound_pdf(path, "Supply Agreement Technical Annex");
    const auto size = pdf_page_size(path);
    EXPECT_EQ(size.pages, static_cast<int>(c.pages.size())) << c.name;
    // 595.28 pt is 210 mm, the width of A4.
    EXPECT_NEAR(size.width_pt, 595.28, 0.1);
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      const std::string text = pdf_text(path, static_cast<int>(i + 1));
      if (c.pages[i].empty()) {
        EXPECT_EQ(text.find("Schedule"), std::string::npos) << c.name << ": " << text;
      } else {
        EXPECT_NE(text.find(c.pages[i]), std::string::npos) << c.name << " page " << i + 1 << ": " << text;
        // Each page must also lack the other schedule's title. This catches two schedules drawn on
        // one page, as well as a swapped order.
        const char* other = c.pages[i] == "Schedule C" ? "Schedule D" : "Schedule C";
        EXPECT_EQ(text.find(other), std::string::npos) << c.name << " page " << i + 1;
      }
    }
  }
  // The save hook takes the writer's place, so a full disk can be played without one. Its message
  // comes back with "pdf: " in front, and no bytes are returned.
  const auto faulty = supply_annex_document(std::nullopt, picture, std::nullopt,
                                            {.save = [](const print::PdfDocument&) -> std::expected<std::string, std::string> {
                                              return std::unexpected(std::string("disk full"));
                                            }});
  EXPECT_EQ(faulty, std::unexpected(std::string("pdf: disk full")));
}

Json agreement_business(const char* accents = "") {
  Json business = Json::parse(R"({"name":"Reef Solar","registration_number":"C-1234","address":"H. Blue Lagoon",
      "phone":"3301234","currency":"MVR","timezone":"Indian/Maldives"})");
  // Adds the accent keys to the fixed business, and only where text was given, as the parser
  // throws on empty input.
  if (*accents) business.update(Json::parse(accents));
  return business;
}

// A request as the front end sends it: the business, the invoice with its goods, the date.
Json agreement_request(const char* accents = "") {
  Json request = Json::object();
  request["business"] = agreement_business(accents);
  request["invoice"] = Json::parse(R"({"invoice_number":"INV/2026/0040","customer_name":"Aminath Hassan","total":48500,
      "items":[{"productName":"Tiger Neo 450","quantity":12,"unitName":"pcs"},{"name":"Hybrid inverter 5 kW","quantity":1}]})");
  request["products"] = Json::object();
  request["today"] = "2026-03-05";
  return request;
}

// EXPECT_ is used because ASSERT_ returns without a value and cannot stand in a function that
// returns one. A refused request is recorded as a failure, and the caller goes on with a
// default-built request instead of reading an error as a value.
SolarSupplyAgreementRequest read_agreement_request(const Json& value) {
  auto read = read_solar_supply_agreement_request(value, "solar_supply_agreement");
  EXPECT_TRUE(read.has_value());
  return read.value_or(SolarSupplyAgreementRequest{});
}

class SupplyAgreementFile : public ::testing::Test {
 protected:
  // Runs before each test. A skip or a failed ASSERT_ here keeps the test body from running, so
  // the tests can rely on a page count of at least 1 and a title that is not empty. They do not
  // check for the tools themselves.
  void SetUp() override {
    if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
    auto alone = supply_agreement_pdf(read_agreement_request(agreement_request()));
    ASSERT_TRUE(alone.has_value()) << alone.error();
    const std::string path = write(*alone, "alone");
    agreement_pages = print::testing::pdf_page_size(path).pages;
    ASSERT_GE(agreement_pages, 1);
    agreement_title = print::testing::pdf_info_field(print::testing::run_tool({"pdfinfo", path}).out, "Title");
    ASSERT_FALSE(agreement_title.empty());
  }
  std::string write(const std::string& bytes, const std::string& name) const {
    const std::string path = (dir / (name + ".pdf")).string();
    print::testing::write_bytes(path, bytes);
    return path;
  }

  // The fixture is built anew for each test, so each has its own directory, and equal file names
  // in two tests do not meet.
  pos::test::TempDir dir;
  int agreement_pages = 0;
  std::string agreement_title;  // the merged file keeps the agreement's
  // Base64 text, as the request carries it. The case tables hold bare pointers into it, which stay
  // valid because it lives as long as the fixture.
  const std::string picture = base64_encode(ppm_picture(60, 40));
};

TEST_F(SupplyAgreementFile, TheAnnexFollowsTheAgreementOnlyWithItsPictures) {
  using namespace print::testing;
  const std::string not_a_picture = base64_encode("these bytes are no picture");
  // Three kinds of bad input part ways here. Blank text and text that is not base64 count as no
  // picture, so no annex is joined. Text that decodes to bytes which are no picture still counts
  // as given: its Schedule C page is there, only without the drawing.
  struct Case {
    const char* name;
    const char* combiner;  // base64 text, null for no key
    const char* ac;
    std::vector<std::string> schedules;  // after the agreement's pages
  } const cases[] = {
      {"none", nullptr, nullptr, {}},
      {"blank texts", "  ", "", {}},
      {"not base64", "%%%", "@@", {}},
      {"ac only", nullptr, picture.c_str(), {"Schedule D"}},
      {"both", picture.c_str(), picture.c_str(), {"Schedule C", "Schedule D"}},
      {"combiner unreadable", not_a_picture.c_str(), nullptr, {"Schedule C"}},
  };
  for (const auto& c : cases) {
    Json request = agreement_request();
    // A null pointer leaves the key out of the request altogether, which is not the same case as
    // sending it with blank text.
    if (c.combiner) request["combinerPng"] = c.combiner;
    if (c.ac) request["acProtectionPng"] = c.ac;
    const auto bytes = supply_agreement_pdf(read_agreement_request(request));
    ASSERT_TRUE(bytes.has_value()) << c.name << ": " << bytes.error();
    const std::string path = write(*bytes, c.name);
    // The agreement stays the base: its own title and first page.
    expect_sound_pdf(path, agreement_title);
    // The agreement's length is measured and not written down, so a change to its wording does not
    // break the count.
    EXPECT_EQ(pdf_page_size(path).pages, agreement_pages + static_cast<int>(c.schedules.size())) << c.name;
    EXPECT_NE(pdf_text(path, 1).find("Aminath Hassan"), std::string::npos) << c.name;
    for (int page = 1; page <= agreement_pages; ++page)
      EXPECT_EQ(pdf_text(path, page).find("Arrangement"), std::string::npos) << c.name << " page " << page;
    for (std::size_t i = 0; i < c.schedules.size(); ++i) {
      // Pages count from 1, so the first annex page is agreement_pages + 1.
      const int page = agreement_pages + static_cast<int>(i) + 1;
      const std::string text = pdf_text(path, page);
      EXPECT_NE(text.find(c.schedules[i]), std::string::npos) << c.name << " page " << page << ": " << text;
    }
  }
}

TEST_F(SupplyAgreementFile, TheBarTakesTheBusinessAccentDocumentAccentFirst) {
  // The third case has an unusable document_accent. The bar then takes the default colour and not
  // the red accent_color, the same rule SupplyAnnexAccent checks without a file.
  struct Case {
    const char* accents;
    std::array<int, 3> bar;
  } const cases[] = {
      {R"({"accent_color":"#AA0000"})", {0xAA, 0, 0}},
      {R"({"document_accent":"#0000AA","accent_color":"#AA0000"})", {0, 0, 0xAA}},
      {R"({"document_accent":12,"accent_color":"#AA0000"})", {0x22, 0xA5, 0x8F}},
      {"", {0x22, 0xA5, 0x8F}},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json request = agreement_request(c.accents);
    request["acProtectionPng"] = picture;
    const auto bytes = supply_agreement_pdf(read_agreement_request(request));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // Files are numbered because the accent texts hold quotes and braces that do not belong in a
    // file name.
    const std::string name = "accent" + std::to_string(n++);
    const std::string path = write(*bytes, name);
    // The point 15.7, 21 mm lies well inside the bar, which runs from 15 to 16.4 mm across and
    // from 18 to 23.733 mm down, so smoothed edges do not touch it.
    expect_colour(colour_at(path, agreement_pages + 1, (dir / name).string(), 15.7, 21), c.bar, c.accents);
  }
}

TEST_F(SupplyAgreementFile, LogoAndVerificationCodeReachTheAgreement) {
  using namespace print::testing;
  auto images_on_first_page = [&](const std::string& path) {
    const std::string listed = run_tool({"pdfimages", "-list", "-f", "1", "-l", "1", path}).out;
    // Counts the lines of the listing, its heading included. The number is therefore not the
    // number of images, and only the difference between two files has a meaning.
    return std::count(listed.begin(), listed.end(), '\n');
  };
  Json plain = agreement_request();
  const auto without = images_on_first_page(write(*supply_agreement_pdf(read_agreement_request(plain)), "plain"));

  Json with_logo = agreement_request();
  // The logo comes as a data URL with its type in front, whereas the schedule pictures are sent as
  // bare base64.
  with_logo["logo"] = "data:image/x-portable-pixmap;base64," + picture;
  with_logo["verificationCode"] = "1234567890";
  const auto bytes = supply_agreement_pdf(read_agreement_request(with_logo));
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string path = write(*bytes, "logo");
  EXPECT_EQ(images_on_first_page(path), without + 1);
  // The ten digits are printed in two groups of five, so a search for the unbroken number would
  // not find them.
  EXPECT_NE(pdf_text(path).find("12345 67890"), std::string::npos);

  // A logo that is not base64 is no logo; the file is still made.
  Json bad_logo = agreement_request();
  bad_logo["logo"] = "%%% not base64 %%%";
  const auto kept = supply_agreement_pdf(read_agreement_request(bad_logo));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(images_on_first_page(write(*kept, "bad-logo")), without);
}

TEST_F(SupplyAgreementFile, WriterFaultsEndTheCallWithoutAPartialFile) {
  Json request = agreement_request();
  request["combinerPng"] = picture;
  // The hook is handed down by the joined call as well, and the message matches that of the annex
  // alone: "pdf: " is put in front once, not once per step.
  const auto faulty = supply_agreement_pdf(read_agreement_request(request),
                                           {.save = [](const print::PdfDocument&) -> std::expected<std::string, std::string> {
                                             return std::unexpected(std::string("disk full"));
                                           }});
  EXPECT_EQ(faulty, std::unexpected(std::string("pdf: disk full")));
}

TEST_F(SupplyAgreementFile, TheBridgeAnswersTheJoinedFile) {
  Json request = agreement_request();
  request["combinerPng"] = picture;
  request["acProtectionPng"] = picture;
  const auto outcome = solar_suite_call("solar_supply_agreement", request);
  // On success the outcome's text is the PDF itself. The kind is checked first, so that an error
  // message is shown as such and not written out as a file.
  ASSERT_EQ(outcome.kind, SolarOutcomeKind::answer) << outcome.text;
  const std::string path = write(outcome.text, "bridge");
  EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
  // One page for each of the two schedules; D is the second, so it has to be on the last page.
  EXPECT_EQ(print::testing::pdf_page_size(path).pages, agreement_pages + 2);
  EXPECT_NE(print::testing::pdf_text(path, agreement_pages + 2).find("Schedule D"), std::string::npos);
}

}  // namespace
}  // namespace pos::solar
