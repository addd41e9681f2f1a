// The PDF canvas: page flow, recorded drawing, pictures and QR codes, and the written file as
// poppler reads it.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <array>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "print/pdf/canvas.hpp"
#include "print/pdf/dhivehi_page.hpp"
#include "print/pdf/draw_document.hpp"
#include "print/print_services.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::canvas_tests {
namespace {

using namespace pos::print::testing;

using PdfCanvasTest = CanvasTest;

TEST_F(PdfCanvasTest, ParagraphStartsANewPageOnlyWhenALinePassesTheFlowBottom) {
  const float size = 9, m = pt_to_mm(size);
  canvas->cursor_y = kFlowBottom - 1.45f * m;
  ASSERT_LE(canvas->cursor_y + 1.45f * m, kFlowBottom);
  canvas->draw_paragraph("fits", kRegular, size, 15, 180, kInk);
  EXPECT_EQ(canvas->pages.size(), 1u);
  EXPECT_FLOAT_EQ(canvas->cursor_y, kFlowBottom);

  canvas->cursor_y = kFlowBottom - 1.45f * m + 0.01f;
  canvas->draw_paragraph("moves", kRegular, size, 15, 180, kInk);
  ASSERT_EQ(canvas->pages.size(), 2u);
  EXPECT_EQ(canvas->layer, canvas->pages.back());
  EXPECT_NEAR(canvas->cursor_y, kPageTop + 1.45f * m, 1e-4);
  const auto& op = std::get<PdfTextOp>(document->page(canvas->layer).ops.back());
  EXPECT_NEAR(op.y, kPageTop + m, 1e-4);  // written one line size below the top of the new page

  canvas->new_page(kA4Width, kA4Height);
  EXPECT_EQ(canvas->cursor_y, kPageTop);
  EXPECT_EQ(canvas->pages.size(), 3u);
}

TEST_F(PdfCanvasTest, QrRunsBecomeFilledRectanglesWithTheOverlap) {
  QrMatrix m{25, std::vector<bool>(25 * 25, false)};
  for (int c = 2; c < 5; ++c) m.dark[1 * 25 + c] = true;  // one run of 3 modules on row 1
  canvas->draw_qr(m, 10, 20, 8);
  const auto& ops = document->page(canvas->layer).ops;
  ASSERT_EQ(ops.size(), 1u);
  const auto& fill = std::get<PdfFillOp>(ops[0]);
  EXPECT_EQ(fill.colour, kBlack);
  EXPECT_NEAR(fill.points[0].x, 10 + 2 * 0.32f, 1e-5);
  EXPECT_NEAR(fill.points[0].y, 20 + 1 * 0.32f, 1e-5);
  EXPECT_NEAR(fill.points[2].x - fill.points[0].x, 0.98f, 1e-5);
  EXPECT_NEAR(fill.points[2].y - fill.points[0].y, 0.34f, 1e-5);
}

TEST_F(PdfCanvasTest, PicturesAreReducedToFitAndPlacedInTheirBox) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  for (const auto& c : std::vector<Case>{{1800, 600, 900, 300}, {1000, 100, 900, 90}, {900, 426, 900, 426}}) {
    RgbImage image{c.w, c.h, std::vector<std::uint8_t>(std::size_t(c.w) * c.h * 3, 200)};
    RgbImage reduced = reduce_picture(image);
    EXPECT_EQ(reduced.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(reduced.height, c.out_h) << c.w << "x" << c.h;
    EXPECT_EQ(reduced.rgb.size(), std::size_t(c.out_w) * c.out_h * 3);
    EXPECT_NEAR(reduced.rgb[reduced.rgb.size() / 2], 200, 1);  // a flat picture stays flat
  }
  canvas->draw_picture(RgbImage{1800, 600, std::vector<std::uint8_t>(1800 * 600 * 3, 0)}, 15, 30, 60, 20);
  const auto& image = std::get<PdfImageOp>(document->page(canvas->layer).ops.back());
  EXPECT_EQ(image.image->width, 900u);
  EXPECT_FLOAT_EQ(image.w, 60);
  EXPECT_FLOAT_EQ(image.h, 20);

  const auto before = document->page(canvas->layer).ops.size();
  canvas->draw_image(RgbImage{0, 5, {}}, 15, 30, 10, 10);  // no pixels: nothing, and no division by zero
  EXPECT_EQ(document->page(canvas->layer).ops.size(), before);
}

// A camera-sized picture: the left half red, the right half blue above and a one-pixel black and
// white check below (grey once averaged, stripes or noise when sampled without averaging).
RgbImage quartered_photo(std::uint32_t w, std::uint32_t h) {
  RgbImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgb[(std::size_t(y) * w + x) * 3];
      if (x < w / 2) {
        p[0] = 200, p[1] = 30, p[2] = 30;
      } else if (y < h / 2) {
        p[0] = 20, p[1] = 40, p[2] = 220;
      } else {
        p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
      }
    }
  return image;
}

// The mean of each channel over the box [x0, x1) x [y0, y1) of an RGB picture `w` wide.
std::array<double, 3> mean_colour(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t x0,
                                  std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  std::array<double, 3> sum{};
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x)
      for (int k = 0; k < 3; ++k) sum[k] += rgb[(std::size_t(y) * w + x) * 3 + k];
  for (auto& v : sum) v /= double(x1 - x0) * (y1 - y0);
  return sum;
}

// `image` as a phone would store it: a JPEG file at high quality.
std::string jpeg_file(const RgbImage& image) {
  magick_ready();
  Magick::Image im(image.width, image.height, "RGB", Magick::CharPixel, image.rgb.data());
  im.magick("JPEG");
  im.quality(92);
  Magick::Blob blob;
  im.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

TEST_F(PdfCanvasTest, LargePictureIsEmbeddedAtTheReducedSizeWithItsColours) {
  if (!pdf_readers_installed() || !tool_installed("pdfimages")) GTEST_SKIP() << "poppler-utils is not installed";
  // 4000 x 3000 fits 900 x 426 at 568 x 426; sizes that do not divide evenly keep every edge. The
  // same photo as a JPEG file decoded at a reduced scale for the box must embed the same picture
  // (a pixel of width may differ: the scaled decode rounds its own edge).
  for (const bool from_jpeg : {false, true})
    for (const auto& [w, h, out_w, out_h] : std::vector<std::array<std::uint32_t, 4>>{{4000, 3000, 568, 426},
                                                                                       {3001, 1999, 640, 426}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (from_jpeg ? " JPEG" : " pixels"));
    RgbImage photo = quartered_photo(w, h);
    if (from_jpeg) {
      auto decoded = load_logo(jpeg_file(photo), kPictureMaxWidth, kPictureMaxHeight);
      ASSERT_TRUE(decoded.has_value());
      // Decoded smaller than the file, yet never below the size it is embedded at.
      EXPECT_LT(decoded->width, w);
      EXPECT_GE(decoded->width, out_w - 1);
      EXPECT_GE(decoded->height, out_h);
      photo = std::move(*decoded);
    }
    auto doc = std::make_shared<PdfDocument>("Photo");
    auto faces = pdf_fonts(*doc);
    ASSERT_TRUE(faces.has_value()) << faces.error();
    PdfCanvas page(doc, *faces);
    page.draw_picture(photo, 20, 30, 120, 90);
    auto bytes = doc->save();
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    pos::test::TempDir dir;
    const std::string path = (dir / "photo.pdf").string();
    write_bytes(path, *bytes);
    run_tool({"pdfimages", path, (dir / "img").string()});
    std::ifstream in((dir / "img-000.ppm").string(), std::ios::binary);
    std::string magic;
    std::uint32_t iw = 0, ih = 0, maxval = 0;
    in >> magic >> iw >> ih >> maxval;
    in.get();
    ASSERT_EQ(magic, "P6");
    EXPECT_NEAR(double(iw), double(out_w), from_jpeg ? 1 : 0);
    EXPECT_EQ(ih, out_h);
    ASSERT_EQ(maxval, 255u);
    std::vector<std::uint8_t> rgb(std::size_t(iw) * ih * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    ASSERT_TRUE(in) << "short image data";
    // Away from the edges between the parts (the filter blends a few pixels there).
    struct Region {
      const char* name;
      std::uint32_t x0, y0, x1, y1;
      std::array<double, 3> colour;
    };
    const std::uint32_t mx = iw / 2, my = ih / 2, e = 6;
    for (const Region& r : {Region{"red", e, e, mx - e, ih - e, {200, 30, 30}},
                            Region{"blue", mx + e, e, iw - e, my - e, {20, 40, 220}},
                            Region{"check", mx + e, my + e, iw - e, ih - e, {127.5, 127.5, 127.5}}}) {
      const auto got = mean_colour(rgb, iw, r.x0, r.y0, r.x1, r.y1);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], r.colour[k], from_jpeg ? 4 : 2.5) << r.name << " channel " << k;
    }
    // The check is averaged to an even grey, not left as a pattern of stripes.
    std::uint8_t lo = 255, hi = 0;
    for (std::uint32_t y = my + e; y < ih - e; ++y)
      for (std::uint32_t x = mx + e; x < iw - e; ++x) {
        lo = std::min(lo, rgb[(std::size_t(y) * iw + x) * 3]);
        hi = std::max(hi, rgb[(std::size_t(y) * iw + x) * 3]);
      }
    EXPECT_LE(hi - lo, 12) << "the checked quarter is not an even grey";
  }
}

// A 50-line invoice with camera photos of its products: each picture scaled to what its 12 mm
// cell shows at 300 dpi and written into the file once, however many lines show it.
TEST(ItemPictures, ScaledToTheirCellAndEmbeddedOncePerDocument) {
  if (!pdf_readers_installed() || !tool_installed("pdfimages")) GTEST_SKIP() << "poppler-utils is not installed";
  std::vector<std::string> photos;
  for (std::uint8_t shade : {10, 60, 110, 160, 210}) {
    RgbImage photo = quartered_photo(1600, 1200);
    for (std::size_t i = 0; i < 3 * 1600 * 40; ++i) photo.rgb[i] = shade;  // a band of its own: five photos
    photos.push_back(jpeg_file(photo));
  }
  DocumentPaper paper;
  paper.title = "Invoice";
  paper.number = "INV-0050";
  paper.date = "2026-03-05";
  paper.currency = "MVR";
  for (std::size_t i = 0; i < 50; ++i) {
    DocumentLine line{"Product " + std::to_string(i + 1)};
    line.quantity = 1;
    line.unit_price = line.line_total = 10;
    line.image = photos[i % photos.size()];
    paper.items.push_back(line);
  }
  paper.subtotal = paper.total = paper.balance_due = 500;
  for (const char* table : {"fixed", "layout", "Dhivehi"}) {
    SCOPED_TRACE(table);
    DocumentPaper drawn = paper;
    if (table == std::string("layout")) {
      drawn.layout = default_layout();
      drawn.layout->look.margins = "narrow";
    }
    auto bytes = table == std::string("Dhivehi") ? dhivehi_document_pdf(drawn, {}) : draw_document(drawn);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_LT(bytes->size(), 2u * 1024 * 1024) << "a 50-line invoice of photos stays small";
    pos::test::TempDir dir;
    const std::string path = (dir / "photos.pdf").string();
    write_bytes(path, *bytes);
    // pdfimages lists every picture drawn, with the object that holds it.
    std::istringstream listed(run_tool({"pdfimages", "-list", path}).out);
    std::string row;
    std::getline(listed, row);
    std::getline(listed, row);
    std::set<std::string> objects;
    std::size_t drawn_pictures = 0;
    while (std::getline(listed, row)) {
      std::istringstream fields(row);
      std::string page, num, type, width, height, colour, comp, bpc, enc, interp, object;
      fields >> page >> num >> type >> width >> height >> colour >> comp >> bpc >> enc >> interp >> object;
      if (type != "image") continue;
      ++drawn_pictures;
      objects.insert(object);
      EXPECT_EQ(width, "142") << row;  // 12 mm at 300 dpi, the aspect kept
      EXPECT_EQ(height, "107") << row;
    }
    EXPECT_EQ(drawn_pictures, 50u);
    EXPECT_EQ(objects.size(), photos.size()) << "each distinct picture once";
  }
}

TEST_F(PdfCanvasTest, SavedPdfHasItsPagesTextAndEmbeddedFacesAndEarlierPagesCanBeRevisited) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  pos::test::TempDir dir;
  canvas->draw_text("Hello", kRegular, 12, 20, 40, kInk);
  canvas->draw_text_right("Right", kBold, 12, 190, 40, kInk);
  canvas->draw_hline(15, 195, 45, 0.5f, kRule);
  canvas->new_page(kA4Width, kA4Height);
  canvas->draw_text("Second", kSemiBold, 12, 20, 40, kInk);
  // Footers are drawn once the page count is known.
  for (std::size_t i = 0; i < canvas->pages.size(); ++i) {
    canvas->use_page(i);
    canvas->draw_text_right("Page " + std::to_string(i + 1) + " of 2", kMedium, 8, 195, 285, kMuted);
  }
  auto bytes = document->save();
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string path = (dir / "canvas.pdf").string();
  write_bytes(path, *bytes);

  const PageSize size = pdf_page_size(path);
  EXPECT_EQ(size.pages, 2);
  EXPECT_NEAR(size.width_pt, 595.28, 0.01);
  EXPECT_NEAR(size.height_pt, 841.89, 0.01);
  const std::string first = pdf_text(path, 1), second = pdf_text(path, 2);
  EXPECT_NE(first.find("Hello"), std::string::npos) << first;
  EXPECT_NE(first.find("Page 1 of 2"), std::string::npos) << first;
  EXPECT_EQ(first.find("Second"), std::string::npos);
  EXPECT_NE(second.find("Second"), std::string::npos) << second;
  EXPECT_NE(second.find("Page 2 of 2"), std::string::npos) << second;

  // Poppler measures the text from the embedded font: it agrees with our widths.
  const auto words = pdf_words(path);
  const PdfWord* hello = find_word(words, "Hello");
  const PdfWord* right = find_word(words, "Right");
  ASSERT_NE(hello, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_NEAR(hello->x_min, 20 * kPointsPerMm, 0.05);
  EXPECT_NEAR(hello->x_max - hello->x_min, canvas->text_width(kRegular, "Hello", 12) * kPointsPerMm, 0.05);
  EXPECT_NEAR(right->x_max, 190 * kPointsPerMm, 0.05);

  std::set<std::string> embedded;
  for (const auto& font : pdf_listed_fonts(path)) {
    EXPECT_TRUE(font.embedded) << font.name;
    embedded.insert(font.name);
  }
  EXPECT_EQ(embedded, (std::set<std::string>{"Poppins-Regular", "Poppins-Medium", "Poppins-SemiBold", "Poppins-Bold"}));
}

}  // namespace
}  // namespace pos::print::canvas_tests
