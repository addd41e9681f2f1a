// Large pictures written into the PDF by us rather than by cairo: the pixels a reader takes out
// are exactly those drawn, a picture drawn twice is stored once, grey pictures stay grey, and the
// pages render as cairo's own writing of the same pictures does.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "print/pdf/picture_streams.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::picture_stream_tests {
namespace {

using namespace pos::print::testing;

// Fills a picture from pixel positions alone, so two calls with the same arguments give equal
// bytes. Rows run from the top with three bytes a pixel and no padding, which lets the tests
// compare `rgb` directly with what `read_netpbm` returns.
std::shared_ptr<const RgbImage> patterned(std::uint32_t w, std::uint32_t h, bool grey) {
  // The cast widens the product before it is multiplied, so a large picture's size isn't computed
  // in 32 bits. 1201 x 900 needs 3,242,700 bytes.
  auto image = std::make_shared<RgbImage>(RgbImage{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)});
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image->rgb[(std::size_t(y) * w + x) * 3];
      if (grey) {
        // Equal channels make the pixel grey although it is held as RGB; the "gray" row expected
        // of `pdfimages -list` depends on this.
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>((x + 2 * y) % 256);
      } else {
        // Steps, ramps and noise-like bytes, so that a wrong predictor or row length shows.
        p[0] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
        p[1] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
        // A hard step at half width: with w = 1201, columns 0 to 599 get 20 and columns 600 to
        // 1200 get 230.
        p[2] = static_cast<std::uint8_t>(x < w / 2 ? 20 : 230);
      }
    }
  return image;
}

struct Netpbm {
  std::string magic;
  std::uint32_t width = 0, height = 0;
  // RGB triples, rows from the top; empty when the file could not be used.
  std::vector<std::uint8_t> bytes;
};

// Reads a binary PPM. A missing file, another format or a short read leaves `bytes` empty instead
// of throwing, so callers must compare or check the bytes, not just the header fields.
Netpbm read_netpbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Netpbm out;
  unsigned maxval = 0;
  in >> out.magic >> out.width >> out.height >> maxval;
  // Extraction stops before the single whitespace byte that ends the header. Left unread, it would
  // become the first sample and shift all the others by one.
  in.get();
  out.bytes.resize(std::size_t(out.width) * out.height * 3);
  in.read(reinterpret_cast<char*>(out.bytes.data()), static_cast<std::streamsize>(out.bytes.size()));
  if (!in || out.magic != "P6" || maxval != 255) out.bytes.clear();
  return out;
}

// The rows of `pdfimages -list`: page, width, height, colour and object number of each image.
struct ListedImage {
  int page = 0;
  std::uint32_t width = 0, height = 0;
  std::string colour;
  // Two rows with the same number show one stored picture.
  int object = 0;
};

// Keeps the rows that parse as far as the object number. The heading and the dashes under it fail
// at the integer `page` and drop out, so output without image rows gives an empty list.
std::vector<ListedImage> listed_images(const std::string& path) {
  std::istringstream lines(run_tool({"pdfimages", "-list", path}).out);
  std::vector<ListedImage> out;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    ListedImage image;
    std::string num, type, comp, bpc, enc, interp;
    if (fields >> image.page >> num >> type >> image.width >> image.height >> image.colour >> comp >> bpc >> enc >>
        interp >> image.object)
      out.push_back(image);
  }
  return out;
}

// A failed save is recorded as a test failure and yields an empty string, because ASSERT macros
// can't be used in a function that returns a value.
std::string saved(const std::shared_ptr<PdfDocument>& document) {
  auto bytes = document->save();
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or("");
}

// Whether the image stream `width` px wide in `pdf` is filtered by rows, as ours are.
bool has_row_predictor(const std::string& pdf, std::uint32_t width) {
  QPDF document;
  document.setSuppressWarnings(true);
  document.processMemoryFile("test", pdf.data(), pdf.size());
  for (QPDFObjectHandle& object : document.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dict = object.getDict();
    // The types are checked before the width is read, since other streams may lack these keys or
    // hold something else there.
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image") || !dict.getKey("/Width").isInteger() ||
        dict.getKey("/Width").getIntValue() != width)
      continue;
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    // The first image of that width decides, so pictures told apart by this function need
    // different widths. Predictor 15 means PNG row filters, with the filter chosen for each row.
    return parms.isDictionary() && parms.getKey("/Predictor").isInteger() &&
           parms.getKey("/Predictor").getIntValue() == 15;
  }
  // An absent picture also gives false, not just one without the predictor.
  return false;
}

TEST(PdfPictureStreams, ReadersTakeOutExactlyThePixelsDrawn) {
  if (!pdf_checkers_installed() || !tool_installed("pdfimages")) GTEST_SKIP() << "poppler-utils or qpdf missing";
  auto document = std::make_shared<PdfDocument>("Pictures");
  auto faces = pdf_fonts(*document);
  ASSERT_TRUE(faces.has_value()) << faces.error();
  // 1201 x 900 is 1,080,900 pixels.
  const auto colour = patterned(1201, 900, false);  // over a million pixels: written by us
  const auto grey = patterned(333, 250, true);
  // Only 527 pixels, yet the row predictor is expected on it too: one large picture changes how
  // the whole document's pictures are written.
  const auto small = patterned(31, 17, false);
  PdfCanvas canvas(document, *faces, 297, 210);
  canvas.draw_image(colour, 12, 28, 273, 160);
  canvas.new_page(210, 297);
  canvas.draw_image(colour, 10, 10, 100, 75);
  canvas.draw_image(grey, 10, 100, 60, 45);
  canvas.draw_image(small, 100, 100, 31, 17);
  const std::string pdf = saved(document);

  pos::test::TempDir dir;
  const std::string path = (dir / "pictures.pdf").string();
  write_bytes(path, pdf);
  const auto check = run_tool({"qpdf", "--check", path});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

  const auto images = listed_images(path);
  // Stops the test on a wrong count, because the code below indexes four rows.
  ASSERT_EQ(images.size(), 4u);
  // The object numbers here are fillers and are not compared; only the equality of the first two
  // listed ones matters.
  const ListedImage expected[] = {
      {1, 1201, 900, "rgb", 0}, {2, 1201, 900, "rgb", 0}, {2, 333, 250, "gray", 0}, {2, 31, 17, "rgb", 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(images[i].page, expected[i].page) << i;
    EXPECT_EQ(images[i].width, expected[i].width) << i;
    EXPECT_EQ(images[i].height, expected[i].height) << i;
    EXPECT_EQ(images[i].colour, expected[i].colour) << i;
  }
  // Drawn on two pages, stored once.
  EXPECT_EQ(images[0].object, images[1].object);
  EXPECT_TRUE(has_row_predictor(pdf, 1201));
  EXPECT_TRUE(has_row_predictor(pdf, 31));

  // Without `-list` the tool writes one numbered file for each listed row, so the picture stored
  // once still comes out twice, as 000 and 001.
  run_tool({"pdfimages", path, (dir / "img").string()});
  // pdfimages gives grey pictures back as RGB too.
  const std::pair<std::string, const RgbImage*> files[] = {{"img-000.ppm", colour.get()},
                                                           {"img-001.ppm", colour.get()},
                                                           {"img-002.ppm", grey.get()},
                                                           {"img-003.ppm", small.get()}};
  for (const auto& [name, source] : files) {
    const Netpbm image = read_netpbm((dir / name).string());
    EXPECT_EQ(image.magic, "P6") << name;
    EXPECT_EQ(image.width, source->width) << name;
    EXPECT_EQ(image.height, source->height) << name;
    EXPECT_TRUE(image.bytes == source->rgb) << name << ": the pixels differ";
  }
}

// Draws the same first page in two documents and compares the renderings byte for byte. Only the
// extra page with a large picture differs, and that is what switches the way pictures are written.
TEST(PdfPictureStreams, PagesRenderAsCairosOwnWritingOfThem) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils missing";
  const auto picture = patterned(640, 480, false);
  // Exactly 1,000,000 pixels, against 307,200 in the other picture.
  const auto large = patterned(1000, 1000, false);
  const auto draw = [&](bool with_large) {
    auto document = std::make_shared<PdfDocument>("Pictures");
    auto faces = pdf_fonts(*document);
    EXPECT_TRUE(faces.has_value());
    PdfCanvas canvas(document, *faces, 297, 210);
    canvas.draw_text("Sheet", kBold, 12, 12, 20, kInk);
    // Fractional positions put the edges between pixels at 60 dpi: 23.5 mm is about 55.5 pixels,
    // so a small shift in placement can show.
    canvas.draw_image(picture, 23.5f, 31.25f, 180, 135);
    canvas.draw_image(picture, 210, 150, 40, 8);  // squeezed: the box, not the aspect, decides
    if (with_large) {
      // The large picture gets its own page, leaving page one alike in both documents.
      canvas.new_page(297, 210);
      canvas.draw_image(large, 0, 0, 100, 100);
    }
    return saved(document);
  };
  const std::string by_cairo = draw(false), by_us = draw(true);
  // The first has no large picture: cairo wrote it alone. In the second every picture is ours.
  ASSERT_FALSE(has_row_predictor(by_cairo, 640));
  ASSERT_TRUE(has_row_predictor(by_us, 640));

  pos::test::TempDir dir;
  for (const auto& [name, pdf] : {std::pair{"cairo", by_cairo}, std::pair{"ours", by_us}}) {
    write_bytes((dir / (std::string(name) + ".pdf")).string(), pdf);
    // Only page one is rendered. The tool pads page numbers to the width of the page count, so one
    // or two pages both give the suffix "-1".
    run_tool({"pdftoppm", "-r", "60", "-f", "1", "-l", "1", (dir / (std::string(name) + ".pdf")).string(),
              (dir / name).string()});
  }
  const Netpbm cairo_page = read_netpbm((dir / "cairo-1.ppm").string());
  const Netpbm our_page = read_netpbm((dir / "ours-1.ppm").string());
  // Two failed reads would both be empty and compare equal below, so this must hold first.
  ASSERT_FALSE(cairo_page.bytes.empty());
  EXPECT_EQ(our_page.width, cairo_page.width);
  EXPECT_EQ(our_page.height, cairo_page.height);
  EXPECT_TRUE(our_page.bytes == cairo_page.bytes) << "the rendered pages differ";
}

TEST(PdfPictureStreams, AMissingStandInFailsTheWriting) {
  auto document = std::make_shared<PdfDocument>("No pictures");
  auto faces = pdf_fonts(*document);
  ASSERT_TRUE(faces.has_value()) << faces.error();
  PdfCanvas canvas(document, *faces);
  canvas.draw_text("Text only", kRegular, 10, 20, 20, kInk);
  const std::string pdf = saved(document);
  const auto picture = patterned(4, 4, false);
  // The file holds only text, so the one picture passed has no place to go and the call must
  // report an error.
  const auto placed = put_pictures_in_place(pdf, {picture.get()});
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error(), "a picture's place was not found in the written file");

  // With no pictures to place, the error can come only from reading the input.
  const auto unreadable = put_pictures_in_place("not a PDF at all", {});
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_FALSE(unreadable.error().empty());
  // With nothing to put in place, a good file comes back whole.
  const auto same = put_pictures_in_place(pdf, {});
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_TRUE(same->starts_with("%PDF"));
}

}  // namespace
}  // namespace pos::print::picture_stream_tests
