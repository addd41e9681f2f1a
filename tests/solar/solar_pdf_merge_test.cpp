// Joining PDF files: the raw-byte checks made before an attached file is read, the merge of page
// trees read back with qpdf's own library and tools, and the page listing the files left out.
// Fixture files are written here as PDF text and made whole by the qpdf tool.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "solar/pdf/pdf_merge.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/solar/solar_pdf_fixture.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/tool_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

// Feeds small hand-written PDFs to the scan, check, merge and listing functions and compares
// depths, reasons, pages and drawn text. A merge test builds its inputs first, hands them to
// merge_pdfs with the base in front, and then reads the returned bytes in up to two ways:
// read_merged opens them in memory, and the command-line tools look at a copy written to the
// test's directory. Pages are told apart by their width, so the fixtures give each file its own
// range of widths. Tests that need the outside tools are skipped where those are not installed.
TEST(SolarPdfNesting, CountsArraysAndDictionariesOutsideStringsAndStreams) {
  struct Case {
    std::string bytes;
    // The deepest level reached, not the level at the end: "[[[ ]]]" closes everything again and
    // still counts 3.
    std::size_t depth;
  } const cases[] = {
      {"", 0},
      {"[[[ ]]]", 3},
      {"<< /A [ 1 2 ] /B << >> >>", 2},
      {std::string(64, '[') + std::string(64, ']'), 64},
      {std::string(65, '['), 65},
      {"% [[[[\n[", 1},
      {"[ % [[[[ to the end", 1},
      {"%\r[[", 2},
      {"([[[[) [", 1},
      {"(\\) [[[[ ) [", 1},  // an escaped parenthesis does not close the string
      {"((x) [[[[ ) [", 1},  // nested parentheses keep it open
      {"( [[[[ unclosed", 0},
      {"<5B5B5B> [", 1},
      {"<< /Length 9 >> stream\n[[[[[[[[[\nendstream [", 1},
      {"/Xstream [[", 2},            // "stream" inside a name is not a stream
      {"[ stream [[", 1},            // fewer than nine bytes after the keyword end the scan
      {"[ stream [[[[[[[[[[[[", 1},   // a stream that never ends ends the scan
      {"]] >> [ ] [", 1},            // never below zero
  };
  // A traced case: in the /Length 9 text the dictionary reaches level 1 and closes, the nine
  // brackets of stream data are passed over, and the bracket after endstream reaches level 1
  // again, so the answer is 1 and not 9 or 10.
  for (const auto& c : cases) EXPECT_EQ(pdf_nesting_depth(c.bytes), c.depth) << c.bytes;
}

TEST(SolarPdfNesting, AttachmentChecksOnTheRawBytes) {
  std::string limit = "%PDF-1.4\n";
  // The resize counts the header already there, so the text is exactly kMergeFileLimit bytes long.
  // The padding is blanks, which add no nesting, so size alone decides the outcome.
  limit.resize(kMergeFileLimit, ' ');
  EXPECT_EQ(check_pdf_attachment(limit), std::nullopt);
  // The limit itself is still accepted; a single byte more is refused.
  limit.push_back(' ');
  EXPECT_EQ(check_pdf_attachment(limit), "larger than 50 MB");
  struct Case {
    std::string bytes;
    // No value means the file is accepted.
    std::optional<std::string> reason;
  } const cases[] = {
      {"", "not a PDF"},
      {"%PD", "not a PDF"},
      {"%pdf-1.4", "not a PDF"},
      {" %PDF-1.4", "not a PDF"},
      {"%PDF", std::nullopt},
      {"%PDF-1.4\n" + std::string(64, '['), std::nullopt},
      {"%PDF-1.4\n" + std::string(65, '['), "malformed (nested too deeply)"},
      {"%PDF-1.4 " + std::string(65, '['), std::nullopt},  // the header line is a comment
  };
  // The first four bytes decide whether it is a PDF at all, then depth 64 passes and 65 does not.
  // The last two cases differ only in the byte after the version: a newline ends the comment and
  // the 65 brackets count, a blank leaves them inside it.
  for (const auto& c : cases) EXPECT_EQ(check_pdf_attachment(c.bytes), c.reason) << c.bytes.size();
}

// `count` pages directly under the root, the page k `base + k` points wide.
std::string merge_pages_fixture(const std::filesystem::path& dir, const std::string& name, int count, int base) {
  // Objects 1 and 2 are the catalog and the page tree's root, so the pages are numbered from 3.
  // With count 3 and base 100 they are objects 3, 4 and 5, with widths 100, 101 and 102.
  std::string kids, objects = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  for (int k = 0; k < count; ++k) {
    const int number = 3 + k;
    kids += std::to_string(number) + " 0 R ";
    objects += std::to_string(number) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
               std::to_string(base + k) + " 500] >> endobj\n";
  }
  // Written after the pages because the list of kids is complete only now. The order of objects in
  // the text does not matter, since the qpdf tool builds the cross-reference table afterwards.
  objects += "2 0 obj << /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >> endobj\n";
  return test::qpdf_fixture(dir, name, objects);
}

// One page as its own dictionary states it. Nothing is looked up in parent nodes, so a value that
// is merely inherited does not show here.
struct MergedPage {
  double width = 0;
  int rotate = 0;
  bool parent_is_root = false;
  std::size_t annotations = 0;
  // Tells two copies of the same page apart, which equal widths cannot.
  QPDFObjGen id;
};

// `count` is what the tree's root claims and `pages` what its list of kids really holds, so a test
// can check one against the other.
struct MergedFile {
  int count = 0;
  std::vector<MergedPage> pages;
  bool outline = false, form = false;
};

// Reads only the direct kids of the root, so it relies on the merged tree being flat; an
// intermediate node would be taken for a page.
MergedFile read_merged(const std::string& bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  // qpdf reads from this buffer without copying it, so `bytes` must outlive `pdf`. It does, as
  // `pdf` ends with this function.
  pdf.processMemoryFile("merged", bytes.data(), bytes.size());
  MergedFile file;
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  file.count = root.getKey("/Count").getIntValueAsInt();
  file.outline = pdf.getRoot().hasKey("/Outlines");
  file.form = pdf.getRoot().hasKey("/AcroForm");
  for (QPDFObjectHandle page : root.getKey("/Kids").getArrayAsVector()) {
    MergedPage p;
    // Item 2 is the right edge of the box. It equals the width because the boxes in these tests
    // start at 0.
    p.width = page.getKey("/MediaBox").getArrayItem(2).getNumericValue();
    // A page without /Rotate counts as 0, the default in PDF.
    p.rotate = page.hasKey("/Rotate") ? page.getKey("/Rotate").getIntValueAsInt() : 0;
    p.parent_is_root = page.getKey("/Parent").getObjGen() == root.getObjGen();
    p.annotations = page.hasKey("/Annots") ? page.getKey("/Annots").getArrayNItems() : 0;
    p.id = page.getObjGen();
    file.pages.push_back(p);
  }
  return file;
}

class SolarPdfMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test has to ask for the tools
    // itself.
    if (!print::testing::tool_installed("qpdf") || !print::testing::pdf_readers_installed())
      GTEST_SKIP() << "qpdf and poppler-utils are needed";
  }
  pos::test::TempDir dir;
};

TEST_F(SolarPdfMergeTest, PagesOfLaterFilesFollowTheBase) {
  const auto base = merge_pages_fixture(dir.path(), "base", 3, 100);
  const auto more = merge_pages_fixture(dir.path(), "more", 2, 200);
  // A title is given but no file is left out, so no list page is added and the count below is 3 +
  // 2 = 5.
  const auto merged = merge_pdfs({{"base", base}, {"more", more}}, std::string("Project pack"));
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_TRUE(merged->left_out.empty());
  const auto file = read_merged(merged->bytes);
  EXPECT_EQ(file.count, 5);
  ASSERT_EQ(file.pages.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    // Expected widths in order: 100, 101, 102 from the base, then 200 and 201, as k = 4 gives 200
    // + 4 - 3.
    EXPECT_DOUBLE_EQ(file.pages[k].width, k < 3 ? 100 + k : 200 + k - 3) << k;
    EXPECT_TRUE(file.pages[k].parent_is_root) << k;
  }
  const std::string path = (dir.path() / "merged.pdf").string();
  print::testing::write_bytes(path, merged->bytes);
  // qpdf --check ends with 0 only when it finds neither errors nor warnings; warnings alone would
  // give 3.
  EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);

  // A base the reader had to repair (no cross-reference table, no /Size) still gives a sound file.
  const std::string repaired_path = (dir.path() / "repaired.pdf").string();
  // This text goes to the merge directly and not through qpdf_fixture, whose tool run would
  // already have repaired it.
  const auto repaired = merge_pdfs({{"raw", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                                            "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 90 90] >> endobj\n"
                                            "trailer << /Root 1 0 R >>\n%%EOF\n"},
                                    {"more", more}},
                                   std::nullopt);
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  print::testing::write_bytes(repaired_path, repaired->bytes);
  EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", repaired_path}).status, 0);
  EXPECT_EQ(read_merged(repaired->bytes).count, 3);

  // One file alone comes back with its pages; the same file twice gives its pages twice.
  const auto alone = merge_pdfs({{"base", base}}, std::nullopt);
  ASSERT_TRUE(alone.has_value()) << alone.error();
  EXPECT_EQ(read_merged(alone->bytes).count, 3);
  // Page indices in the result: 0 to 2 are the base, 3 and 4 the first copy, 5 and 6 the second.
  const auto twice = merge_pdfs({{"base", base}, {"more", more}, {"again", more}}, std::nullopt);
  ASSERT_TRUE(twice.has_value()) << twice.error();
  const auto doubled = read_merged(twice->bytes);
  ASSERT_EQ(doubled.count, 7);
  EXPECT_DOUBLE_EQ(doubled.pages[5].width, 200);
  // Pages 3 and 5 look the same but must be separate objects, because a page has one parent and
  // one place in the tree.
  EXPECT_NE(doubled.pages[3].id, doubled.pages[5].id);
}

TEST_F(SolarPdfMergeTest, InheritedAttributesStayWithTheirPages) {
  const auto base = merge_pages_fixture(dir.path(), "base", 1, 100);
  // Size on the root, turn on an intermediate node: neither is the page's own.
  const auto nested = test::qpdf_fixture(dir.path(), "nested",
                                    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 2 /MediaBox [0 0 300 400] >> endobj\n"
                                    "3 0 obj << /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate 90 >> endobj\n"
                                    "4 0 obj << /Type /Page /Parent 3 0 R >> endobj\n"
                                    "5 0 obj << /Type /Page /Parent 3 0 R /Rotate 180 /MediaBox [0 0 50 60] >> endobj\n");
  // Result: page 0 is the base's, page 1 inherits both its size and its turn, page 2 has its own
  // values for both.
  const auto merged = merge_pdfs({{"base", base}, {"nested", nested}}, std::nullopt);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  const auto file = read_merged(merged->bytes);
  ASSERT_EQ(file.pages.size(), 3u);
  // read_merged does not look at parents, so 300 and 90 are found only if the merge wrote the
  // inherited values onto the page itself.
  EXPECT_DOUBLE_EQ(file.pages[1].width, 300);
  EXPECT_EQ(file.pages[1].rotate, 90);
  EXPECT_DOUBLE_EQ(file.pages[2].width, 50) << "a page's own value is kept";
  EXPECT_EQ(file.pages[2].rotate, 180);
  const std::string path = (dir.path() / "nested-merged.pdf").string();
  print::testing::write_bytes(path, merged->bytes);
  const auto info = print::testing::run_tool({"pdfinfo", "-f", "2", "-l", "2", path}).out;
  std::string words;  // runs of white space as one blank
  // pdfinfo pads its columns with a varying number of blanks, so they are collapsed before the
  // search. Leading white space is dropped too. The casts are needed because std::isspace is
  // undefined for negative char values.
  for (const char ch : info)
    if (!std::isspace(static_cast<unsigned char>(ch)) || (!words.empty() && words.back() != ' '))
      words += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
  EXPECT_NE(words.find("Page 2 size: 300 x 400 pts"), std::string::npos) << info;
  EXPECT_NE(words.find("Page 2 rot: 90"), std::string::npos) << info;
}

TEST_F(SolarPdfMergeTest, AddedFilesBringTheirPagesNotTheirOutlineOrForm) {
  // Object 4 is both an annotation on the page and a field of the form, so it shows what happens
  // when the page is taken and the form is not.
  const std::string with_extras =
      "1 0 obj << /Type /Catalog /Pages 2 0 R /Outlines 5 0 R /AcroForm << /Fields [4 0 R] >> >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 7 0 R] >> endobj\n"
      "4 0 obj << /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [10 10 90 30] /P 3 0 R >> endobj\n"
      "5 0 obj << /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >> endobj\n"
      "6 0 obj << /Title (Chapter) /Parent 5 0 R /Dest [3 0 R /Fit] >> endobj\n"
      "7 0 obj << /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (note) >> endobj\n";
  const auto extras = test::qpdf_fixture(dir.path(), "extras", with_extras);
  const auto plain = merge_pages_fixture(dir.path(), "plain", 1, 100);

  const auto added = merge_pdfs({{"plain", plain}, {"extras", extras}}, std::nullopt);
  ASSERT_TRUE(added.has_value()) << added.error();
  const auto file = read_merged(added->bytes);
  EXPECT_FALSE(file.outline);
  EXPECT_FALSE(file.form);
  ASSERT_EQ(file.pages.size(), 2u);
  // The form field's annotation comes along with its page, next to the note, although the form
  // itself stays behind.
  EXPECT_EQ(file.pages[1].annotations, 2u);

  // As the base, its outline and form stay.
  const auto as_base = merge_pdfs({{"extras", extras}, {"plain", plain}}, std::nullopt);
  ASSERT_TRUE(as_base.has_value()) << as_base.error();
  const auto kept = read_merged(as_base->bytes);
  EXPECT_TRUE(kept.outline);
  EXPECT_TRUE(kept.form);
  EXPECT_EQ(kept.count, 2);
}

TEST_F(SolarPdfMergeTest, FilesThatCannotBeAddedAreNamedWithTheirReason) {
  const auto base = merge_pages_fixture(dir.path(), "base", 2, 100);
  const auto good = merge_pages_fixture(dir.path(), "good", 1, 300);
  const auto no_pages = test::qpdf_fixture(dir.path(), "empty-tree",
                                      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                      "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n");
  // One usable file and four that fail at different stages. Datasheet 3 begins like a PDF and
  // nests nothing, so it passes the raw checks and fails only when it is read; Datasheet 4 can be
  // read but has nothing to add.
  const std::vector<NamedPdf> files{
      {"base", base},
      {"Datasheet 1", good},
      {"Datasheet 2", ""},
      {"Datasheet 3", "%PDF-1.4\nthis is no pdf at all\n"},
      {"Datasheet 4", no_pages},
      {"Datasheet 5", "%PDF-1.4\n" + std::string(65, '[')},
  };
  // In the order of the input, under the caller's labels.
  const std::vector<LeftOutFile> reasons{{"Datasheet 2", "not a PDF"},
                                         {"Datasheet 3", "damaged or incomplete"},
                                         {"Datasheet 4", "has no pages"},
                                         {"Datasheet 5", "malformed (nested too deeply)"}};

  // Without a title nothing is appended, yet the list comes back.
  const auto untitled = merge_pdfs(files, std::nullopt);
  ASSERT_TRUE(untitled.has_value()) << untitled.error();
  EXPECT_EQ(untitled->left_out, reasons);
  // Two pages of the base and one of Datasheet 1.
  EXPECT_EQ(read_merged(untitled->bytes).count, 3);

  const auto titled = merge_pdfs(files, std::string("Project pack"));
  ASSERT_TRUE(titled.has_value()) << titled.error();
  EXPECT_EQ(titled->left_out, reasons);
  const auto file = read_merged(titled->bytes);
  // The same three pages plus one that lists the files left out.
  ASSERT_EQ(file.count, 4);
  // 210 mm x 72 / 25.4 = 595.28 points.
  EXPECT_NEAR(file.pages[3].width, 595.28, 0.01) << "the A4 list of left-out files comes last";
  const std::string path = (dir.path() / "titled.pdf").string();
  print::testing::write_bytes(path, titled->bytes);
  EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
  const std::string last = print::testing::pdf_text(path, 4);
  for (const auto& left : reasons) {
    EXPECT_NE(last.find(left.label), std::string::npos) << left.label;
    EXPECT_NE(last.find(left.reason), std::string::npos) << left.reason;
  }
  EXPECT_NE(last.find("Not included in this pack"), std::string::npos) << last;
}

// A PDF of the numbered objects `objects` (object k + 1 at index k) with an exact cross-reference
// table, written by hand so that no tool repairs it first.
std::string pdf_with_objects(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    // Taken before the object is appended, so it points at the object's number. The first object
    // starts at 9, the length of the header line.
    offsets.push_back(out.size());
    out += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table has one entry more than there are objects: entry 0 is the head of the free list,
  // always with generation 65535.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t at : offsets) {
    const std::string digits = std::to_string(at);
    // A table entry must be exactly 20 bytes long, so the offset is padded to ten digits (9
    // becomes 0000000009) and the line ends in a blank and a newline.
    out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  // /Root is fixed at object 1, so the caller must put the catalog first in `objects`.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A datasheet whose only page qpdf reads as null: the name /stream in its catalog ends the raw
// nesting scan early, and the page nests arrays past qpdf's own depth. It is left out and named,
// and the pack stays a whole PDF.
TEST_F(SolarPdfMergeTest, AFileWhosePageIsNoDictionaryIsLeftOutAsDamaged) {
  const auto base = merge_pages_fixture(dir.path(), "base", 1, 100);
  const std::string deep = pdf_with_objects({
      "<< /Type /Catalog /Pages 2 0 R /Kind /stream >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 500] /X " + std::string(5000, '[') + std::string(5000, ']') +
          " >>",
  });
  // A precondition of this test: if the raw scan refused the file, the reason would be the nesting
  // one and the damaged page would never be reached.
  ASSERT_EQ(check_pdf_attachment(deep), std::nullopt) << "the raw scan lets it through";
  const auto merged = merge_pdfs({{"base", base}, {"Inverter datasheet", deep}}, std::string("Project pack"));
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_EQ(merged->left_out, (std::vector<LeftOutFile>{{"Inverter datasheet", "damaged or incomplete"}}));
  const auto file = read_merged(merged->bytes);
  // The base's single page and the list page; nothing of the datasheet is left in the tree.
  ASSERT_EQ(file.count, 2);
  const std::string path = (dir.path() / "pack.pdf").string();
  print::testing::write_bytes(path, merged->bytes);
  EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
  const std::string last = print::testing::pdf_text(path, 2);
  EXPECT_NE(last.find("Inverter datasheet"), std::string::npos) << last;
  EXPECT_NE(last.find("damaged or incomplete"), std::string::npos) << last;
}

TEST_F(SolarPdfMergeTest, MergeFailures) {
  EXPECT_EQ(merge_pdfs({}, std::nullopt), std::unexpected(std::string("No PDFs to merge")));
  // Damage that only gets a later file left out ends the whole merge when it is in the first file,
  // because there is nothing to add the others to.
  const auto broken = merge_pdfs({{"base", "%PDF-1.4\nnothing here\n"}}, std::nullopt);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("merge base load: ")) << broken.error();
  // A catalog without /Pages loads, so the error comes from the later step that looks for the
  // pages, and its prefix differs.
  const auto no_catalog = test::qpdf_fixture(dir.path(), "no-catalog",
                                        "1 0 obj << /Type /Catalog >> endobj\n");
  const auto pageless = merge_pdfs({{"base", no_catalog}}, std::nullopt);
  ASSERT_FALSE(pageless.has_value());
  EXPECT_TRUE(pageless.error().starts_with("merge base pages: ")) << pageless.error();
}

using SolarPackContentsTest = print::testing::CanvasTest;

TEST_F(SolarPackContentsTest, EntriesTwelveMillimetresApartOverAsManyPagesAsNeeded) {
  struct Case {
    std::size_t files;
    // Bullets expected on each page; 30 files give 21 on the first and 9 on the second. Without
    // files there is still one page, with no bullets. The 21st entry stands at 50 + 12 x 20 = 290
    // and its reason at 295, while a 22nd would be at 302, below the 297 mm of an A4 sheet.
    std::vector<std::size_t> per_page;
  } const cases[] = {{0, {0}}, {3, {3}}, {21, {21}}, {30, {21, 9}}, {45, {21, 19}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    // Called again for each case, on top of gtest's own call, so that the page count below is
    // about this case's drawing alone.
    SetUp();
    std::vector<LeftOutFile> files;
    for (std::size_t i = 0; i < c.files; ++i) files.push_back({"Datasheet " + std::to_string(i + 1), "not a PDF"});
    draw_pack_contents(*canvas, files);
    // Has to stop the test on a mismatch, because the loop below uses the expected page numbers as
    // indices into canvas->pages.
    ASSERT_EQ(canvas->pages.size(), c.per_page.size());
    // Runs on across the pages, while `entries` starts again on each: the labels continue and the
    // positions return to the top.
    std::size_t number = 0;
    for (std::size_t page = 0; page < c.per_page.size(); ++page) {
      const auto texts = print::testing::drawn_texts(*document, canvas->pages[page]);
      // Looked up on every page, so a continuation page must repeat the heading and the
      // instruction at the same heights.
      const auto* heading = print::testing::find_drawn(texts, "Not included in this pack");
      ASSERT_NE(heading, nullptr);
      EXPECT_FLOAT_EQ(heading->y, 30);
      const auto* instruction =
          print::testing::find_drawn(texts, "These files could not be added. Check each one and attach it again.");
      ASSERT_NE(instruction, nullptr);
      EXPECT_FLOAT_EQ(instruction->y, 38);
      std::size_t entries = 0;
      for (const auto& t : texts) {
        // The bullet sets the entries apart from the heading, the instruction and the reasons.
        if (!t.text.starts_with("\u2022 ")) continue;
        ++number;
        EXPECT_EQ(t.text, "\u2022 Datasheet " + std::to_string(number));
        EXPECT_FLOAT_EQ(t.x, 20);
        EXPECT_FLOAT_EQ(t.y, 50 + 12 * static_cast<float>(entries));
        ++entries;
      }
      std::size_t reasons = 0;
      for (const auto& t : texts)
        if (t.text == "not a PDF") {
          EXPECT_FLOAT_EQ(t.x, 26);
          // Each reason stands 5 below its entry and 6 to the right of it. The increment inside
          // the macro is fine, since gtest evaluates its arguments once.
          EXPECT_FLOAT_EQ(t.y, 55 + 12 * static_cast<float>(reasons++));
        }
      EXPECT_EQ(entries, c.per_page[page]) << "page " << page;
      // Together with the positions above, equal numbers mean that no entry is parted from its
      // reason by a page break.
      EXPECT_EQ(reasons, entries);
    }
  }
}

TEST(SolarPackContents, TitledA4File) {
  // This test has no fixture class, so it checks for the tools itself.
  if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  const auto bytes = pack_contents_page("Project pack", {{"Datasheet 2", "not a PDF"}});
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "left-out.pdf").string();
  print::testing::write_bytes(path, *bytes);
  print::testing::expect_sound_pdf(path, "Project pack");
  const auto size = print::testing::pdf_page_size(path);
  EXPECT_NEAR(size.width_pt, 595.28, 0.1);
  // 297 mm x 72 / 25.4 = 841.89 points, the height of an upright A4 page.
  EXPECT_NEAR(size.height_pt, 841.89, 0.1);
  EXPECT_NE(print::testing::pdf_text(path).find("Datasheet 2"), std::string::npos);
}

}  // namespace
}  // namespace pos::solar
