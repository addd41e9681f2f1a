// The PDF work around a utility's blank form, read back with qpdf's library: the first page's
// size, the boxes of its fields, and the stamp of an overlay page over it. Fixture files are
// written as PDF text so each holds exactly the structure a case is about.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "solar/pdf/form_overlay.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/tool_run.hpp"
#include "tests/solar/solar_pdf_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

// Builds small PDFs as text for the tests below. A skip in SetUp keeps the test body from running,
// so a machine without the tools reports skipped tests, not failures. GoogleTest makes a new
// fixture object for each test, so each also gets its own temporary directory.
class SolarFormOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  }
  // A file whose catalog is 1, page tree 2 and first page 3; `page` is the first page's
  // dictionary body, `more` further objects from 4 on.
  std::string one_page(const std::string& name, const std::string& page, const std::string& more = "",
                       const std::string& tree = "") {
    // The three strings land in different places: `page` inside the page's dictionary, `tree`
    // inside the page tree's, where a page can inherit from it, and `more` after both as whole
    // objects. Objects 1 to 3 are taken, so `more` must not reuse those numbers.
    return test::qpdf_fixture(dir.path(), name,
                              "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                              "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 " + tree + " >> endobj\n"
                              "3 0 obj << /Type /Page /Parent 2 0 R " + page + " >> endobj\n" + more);
  }
  pos::test::TempDir dir;
};

// The size is the distance between the box's corners, whichever is written first: [0 842 595 0]
// gives 595 by 842. A box with no extent comes back as 1 by 1, not zero. A corner that is not a
// number does not fail the read: with /Wide as x2 and 10 as x1 the width is 585.28, so x2 counted
// as 595.28. A box that is no array, is too short or is absent is an error.
TEST_F(SolarFormOverlayTest, PageSizeOfTheFirstPage) {
  struct Case {
    const char* name;
    std::string page, more, tree;
    std::expected<PageSize, std::string> size;
  } const cases[] = {
      {"letter", "/MediaBox [0 0 612 792]", "", "", PageSize{612, 792}},
      {"upside down", "/MediaBox [0 842 595 0]", "", "", PageSize{595, 842}},
      {"on the tree", "", "", "/MediaBox [0 0 300.5 400]", PageSize{300.5f, 400}},
      {"empty box", "/MediaBox [5 5 5 5]", "", "", PageSize{1, 1}},
      {"a name for x2", "/MediaBox [10 0 /Wide 500]", "", "", PageSize{585.28f, 500}},
      {"through a reference", "/MediaBox 4 0 R", "4 0 obj [0 0 200 100] endobj\n", "", PageSize{200, 100}},
      {"a name", "/MediaBox /Letter", "", "", std::unexpected(std::string("Invalid MediaBox"))},
      {"three entries", "/MediaBox [0 0 612]", "", "", std::unexpected(std::string("MediaBox has fewer than 4 entries"))},
      {"no box", "", "", "", std::unexpected(std::string("PDF page missing MediaBox"))},
  };
  for (const auto& c : cases) {
    const auto size = template_page_size(one_page("size", c.page, c.more, c.tree));
    if (c.size) {
      ASSERT_TRUE(size.has_value()) << c.name << ": " << size.error();
      // The sizes are floats worked out by subtraction, so they are compared within a hundredth of
      // a point; the error texts below must match exactly.
      EXPECT_NEAR(size->width, c.size->width, 0.01) << c.name;
      EXPECT_NEAR(size->height, c.size->height, 0.01) << c.name;
    } else {
      EXPECT_EQ(size, c.size) << c.name;
    }
  }
  const auto pageless = test::qpdf_fixture(dir.path(), "pageless",
                                           "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                           "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n");
  EXPECT_EQ(template_page_size(pageless), std::unexpected(std::string("PDF template page missing")));
  const auto junk = template_page_size("not a pdf at all");
  ASSERT_FALSE(junk.has_value());
  // Only the prefix is fixed here; the detail after it may vary.
  EXPECT_TRUE(junk.error().starts_with("PDF load: ")) << junk.error();
}

TEST_F(SolarFormOverlayTest, FieldBoxesOfTheFirstPageWidgets) {
  // 4: a widget with its own name and a box drawn from its upper right; 5 and 6: a field's two
  // widgets, named only by their parent 7, the later one kept; 8: a widget whose name is no
  // string and whose parent has none; 9: a box of three entries; 10: no box; a bare number in
  // the array; 11: a widget on the second page.
  const auto form = test::qpdf_fixture(
      dir.path(), "fields",
      "1 0 obj << /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 7 0 R] >> >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R 12 0 R] /Count 2 /MediaBox [0 0 612 792] >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R 8 0 R 9 0 R 10 0 R 42] >> endobj\n"
      "4 0 obj << /Type /Annot /Subtype /Widget /T (Text1) /Rect [200 700 100 680] >> endobj\n"
      "5 0 obj << /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [10 10 20 20] >> endobj\n"
      "6 0 obj << /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [30 40 80 55.5] >> endobj\n"
      "7 0 obj << /T (Text7) /Kids [5 0 R 6 0 R] >> endobj\n"
      "8 0 obj << /Type /Annot /Subtype /Widget /T 12 /Parent 13 0 R /Rect [0 0 1 1] >> endobj\n"
      "9 0 obj << /Type /Annot /Subtype /Widget /T (Short) /Rect [0 0 1] >> endobj\n"
      "10 0 obj << /Type /Annot /Subtype /Widget /T (Boxless) >> endobj\n"
      "11 0 obj << /Type /Annot /Subtype /Widget /T (Later) /Rect [0 0 9 9] >> endobj\n"
      "12 0 obj << /Type /Page /Parent 2 0 R /Annots [11 0 R] >> endobj\n"
      "13 0 obj << /Kids [8 0 R] >> endobj\n");
  // The whole collection is compared, so a box wrongly taken from widgets 8 to 11 fails the test
  // as surely as a missing one. Corners are put in order first: [200 700 100 680] becomes x 100, y
  // 680, width 100, height 20. For Text7 the second widget's [30 40 80 55.5] replaces the first
  // one's box, giving 50 by 15.5.
  const FieldRects expected{{"Text1", FieldRect{100, 680, 100, 20}}, {"Text7", FieldRect{30, 40, 50, 15.5f}}};
  EXPECT_EQ(collect_field_rects(form), expected);
  // An unreadable file and a page without annotations both give an empty result, so a caller
  // cannot tell them apart from this alone.
  EXPECT_TRUE(collect_field_rects("%PDF-1.4 broken").empty());
  EXPECT_TRUE(collect_field_rects(one_page("no annots", "/MediaBox [0 0 10 10]")).empty());
}

// Plain copies of what the tests compare, so nothing here depends on the QPDF object once
// read_stamped returns. The overlay members stay empty or false when the page has no /SolarOv.
struct StampedPage {
  std::vector<std::string> contents;  // the data of each content stream, in order
  std::string overlay;                // the SolarOv form's data
  std::vector<double> bbox;
  bool overlay_font = false;          // the overlay's own font reached through its resources
  std::vector<std::string> xobjects;  // names in the page's XObject resources
  std::string kept_xobject;           // the data of /Im1 when there
  bool annots = false, form = false;
};

// Reads the first page only, and expects at least one page and a /Contents that is an array, the
// shape the stamp is tested to produce.
StampedPage read_stamped(const std::string& bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  // qpdf reads from this buffer without copying it, so `bytes` has to outlive `pdf`; here it does,
  // being the caller's string.
  pdf.processMemoryFile("stamped", bytes.data(), bytes.size());
  StampedPage out;
  QPDFObjectHandle page = pdf.getAllPages().front();
  for (auto stream : page.getKey("/Contents").getArrayAsVector()) {
    // Decoding undoes general filters such as Flate, so the comparisons hold whether or not the
    // stamped file's streams were compressed.
    auto data = stream.getStreamData(qpdf_dl_generalized);
    out.contents.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
  // getKeys returns a sorted set with the leading slash on each name, which is why the test can
  // expect /Im1 before /SolarOv.
  for (const auto& key : xobjects.getKeys()) out.xobjects.push_back(key);
  if (xobjects.hasKey("/SolarOv")) {
    QPDFObjectHandle form = xobjects.getKey("/SolarOv");
    auto data = form.getStreamData(qpdf_dl_generalized);
    out.overlay.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    for (auto n : form.getDict().getKey("/BBox").getArrayAsVector()) out.bbox.push_back(n.getNumericValue());
    out.overlay_font = form.getDict().getKey("/Resources").getKey("/Font").hasKey("/F1");
  }
  if (xobjects.hasKey("/Im1")) {
    auto data = xobjects.getKey("/Im1").getStreamData(qpdf_dl_generalized);
    out.kept_xobject.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  out.annots = page.hasKey("/Annots");
  out.form = pdf.getRoot().hasKey("/AcroForm");
  return out;
}

// The first Q closes the q placed ahead of the page's own content, so a transform or colour that
// content leaves behind does not reach the overlay. The newline before it keeps the operator apart
// from the last token of the preceding stream. The matrix is the identity: the overlay is painted
// without shift or scale, inside its own q and Q.
const std::string kSuffix = "\nQ\nq\n1 0 0 1 0 0 cm\n/SolarOv Do\nQ\n";

// The page's streams must survive as separate entries in their old order, between a new stream
// holding q and one holding the suffix. The form and the overlay deliberately use the same object
// numbers for different things, so copying without renumbering would show up in the checks.
TEST_F(SolarFormOverlayTest, StampPaintsTheOverlayAfterThePageContent) {
  // A two-page overlay whose first page draws with its own font: only that page is painted.
  const auto overlay = test::qpdf_fixture(
      dir.path(), "overlay",
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 600 800] >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
      "4 0 obj << /Length 11 >> stream\nfirst page\nendstream endobj\n"
      "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
      "6 0 obj << /Type /Page /Parent 2 0 R /Contents 7 0 R >> endobj\n"
      "7 0 obj << /Length 12 >> stream\nsecond page\nendstream endobj\n");
  // Object 7 is an XObject the form already holds under the name /SolarOv; the stamp must replace
  // it, so reading back "stale" would be a failure. Each /Length counts the newline, so a changed
  // text needs a changed length.
  const std::string streams = "4 0 obj << /Length 3 >> stream\nA1\nendstream endobj\n"
                              "5 0 obj << /Length 3 >> stream\nB2\nendstream endobj\n"
                              "6 0 obj << /Length 7 >> stream\nimage!\nendstream endobj\n"
                              "7 0 obj << /Length 6 >> stream\nstale\nendstream endobj\n";
  // /Contents may be a single stream, an array, a reference to an array, or absent. Object 8 is
  // that array; it is written into each form, though only one case refers to it.
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::string> expected;
  } const cases[] = {
      {"one reference", "/Contents 4 0 R", {"q\n", "A1\n", kSuffix}},
      {"an array of two", "/Contents [4 0 R 5 0 R]", {"q\n", "A1\n", "B2\n", kSuffix}},
      {"a reference to an array", "/Contents 8 0 R", {"q\n", "A1\n", "B2\n", kSuffix}},
      {"no contents", "", {"q\n", kSuffix}},  // the suffix's Q always has its q
  };
  for (const auto& c : cases) {
    const auto form = one_page("form", "/MediaBox [0 0 612 792] " + c.contents +
                                           " /Resources << /XObject << /SolarOv 7 0 R /Im1 6 0 R >> >>",
                               streams + "8 0 obj [4 0 R 5 0 R] endobj\n");
    const auto stamped = stamp_overlay(form, overlay, false);
    ASSERT_TRUE(stamped.has_value()) << c.name << ": " << stamped.error();
    const auto page = read_stamped(*stamped);
    EXPECT_EQ(page.contents, c.expected) << c.name;
    EXPECT_EQ(page.overlay, "first page\n") << c.name;
    // The box is the form page's 612 by 792, not the overlay's own 600 by 800.
    EXPECT_EQ(page.bbox, (std::vector<double>{0, 0, 612, 792})) << c.name;
    EXPECT_TRUE(page.overlay_font) << c.name;
    EXPECT_EQ(page.xobjects, (std::vector<std::string>{"/Im1", "/SolarOv"})) << c.name;
    // Number 6 is the image in the form but the second page in the overlay, so this also shows
    // that the form's object was not overwritten.
    EXPECT_EQ(page.kept_xobject, "image!\n") << c.name;
    // Every object the stamp added is numbered apart from the template's: the file is sound.
    const auto path = (dir / "stamped.pdf").string();
    print::testing::write_bytes(path, *stamped);
    // qpdf exits with 0 only when it finds neither errors nor warnings, so a file it merely had to
    // repair fails as well.
    const auto check = print::testing::run_tool({"qpdf", "--check", path});
    EXPECT_EQ(check.status, 0) << c.name << ": " << check.out;
  }
}

// Both settings run on the same form, so the kept state is proved along with the dropped one.
// Flattening takes /AcroForm from the catalog and /Annots from the first page only; the second
// page carries a text annotation to show that its list is left alone.
TEST_F(SolarFormOverlayTest, FlattenDropsTheFormAndTheFirstPageAnnotations) {
  // This overlay has no content, as only the form's structure is looked at here.
  const auto overlay = one_page("overlay", "/MediaBox [0 0 612 792]");
  const auto form = test::qpdf_fixture(
      dir.path(), "form",
      "1 0 obj << /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /Annots [4 0 R] >> endobj\n"
      "4 0 obj << /Type /Annot /Subtype /Widget /T (Text1) /Rect [0 0 50 20] >> endobj\n"
      "5 0 obj << /Type /Page /Parent 2 0 R /Annots [6 0 R] >> endobj\n"
      "6 0 obj << /Type /Annot /Subtype /Text /Rect [0 0 5 5] >> endobj\n");
  for (const bool flatten : {true, false}) {
    const auto stamped = stamp_overlay(form, overlay, flatten);
    ASSERT_TRUE(stamped.has_value()) << stamped.error();
    const auto page = read_stamped(*stamped);
    EXPECT_EQ(page.annots, !flatten);
    EXPECT_EQ(page.form, !flatten);
    QPDF pdf;
    pdf.processMemoryFile("stamped", stamped->data(), stamped->size());
    QPDFObjectHandle second = pdf.getAllPages().at(1);
    EXPECT_TRUE(second.hasKey("/Annots")) << "later pages keep theirs";
  }
}

// The arguments are template, then overlay. Load failures carry a prefix naming the input at
// fault, while a template without a page or a box gives the same text as template_page_size. The
// template's box is required because the overlay form takes its bounds from it.
TEST_F(SolarFormOverlayTest, StampRefusals) {
  const auto form = one_page("form", "/MediaBox [0 0 612 792]");
  const auto boxless = one_page("boxless", "");
  const auto pageless = test::qpdf_fixture(dir.path(), "pageless",
                                           "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                           "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n");
  EXPECT_EQ(stamp_overlay(form, pageless, true), std::unexpected(std::string("overlay PDF has no pages")));
  EXPECT_EQ(stamp_overlay(boxless, form, true), std::unexpected(std::string("PDF page missing MediaBox")));
  EXPECT_EQ(stamp_overlay(pageless, form, true), std::unexpected(std::string("PDF template page missing")));
  const auto bad_template = stamp_overlay("junk", form, true);
  ASSERT_FALSE(bad_template.has_value());
  EXPECT_TRUE(bad_template.error().starts_with("template load: ")) << bad_template.error();
  const auto bad_overlay = stamp_overlay(form, "junk", true);
  ASSERT_FALSE(bad_overlay.has_value());
  EXPECT_TRUE(bad_overlay.error().starts_with("overlay load: ")) << bad_overlay.error();
}

}  // namespace
}  // namespace pos::solar
