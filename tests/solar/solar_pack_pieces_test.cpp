// The page pieces of the drawing papers and the project pack (full-page sheets, one page of a
// framed sheet, the elevations sheet), read back from what the canvas recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "solar/pdf/pack_pieces.hpp"
#include "solar/pdf/sheet_frame.hpp"
#include "tests/solar/solar_sheet_canvas.hpp"

namespace pos::solar {
namespace {

// A picture whose row r is coloured (r % 256, r / 256, 7): a band's rows can be read back.
PdfPicture row_coded_picture(std::uint32_t width, std::uint32_t height) {
  PdfPicture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.reserve(std::size_t(width) * height * 3);
  for (std::uint32_t r = 0; r < height; ++r)
    for (std::uint32_t c = 0; c < width; ++c)
      picture.rgb.insert(picture.rgb.end(), {std::uint8_t(r % 256), std::uint8_t(r / 256), 7});
  return picture;
}

std::uint32_t coded_row(const print::RgbImage& image, std::uint32_t row) {
  const std::size_t at = std::size_t(row) * image.width * 3;
  return image.rgb.at(at) + 256u * image.rgb.at(at + 1);
}

PreparedPicture sheet_of(std::string title, std::uint32_t width, std::uint32_t height, std::uint32_t pages = 1) {
  return PreparedPicture{std::move(title), row_coded_picture(width, height), pages, false, false};
}

class SolarPackPiecesTest : public test::SolarSheetTest {
 protected:
  std::vector<print::PdfImageOp> images(std::size_t page = 0) const {
    std::vector<print::PdfImageOp> out;
    for (const auto& op : document->pages().at(canvas->pages.at(page)).ops)
      if (const auto* image = std::get_if<print::PdfImageOp>(&op)) out.push_back(*image);
    return out;
  }
  // A fresh 210 x 297 page, drawn on from now on; its index for images() and texts().
  std::size_t portrait_page() {
    canvas->new_page(210, 297);
    return canvas->pages.size() - 1;
  }
};

TEST(SolarPictureBox, FitsTheBoxAndCentresOnTheOtherAxis) {
  struct Case {
    std::uint32_t width, height;
    float box_w, box_h;
    PictureBox want;
  } const cases[] = {
      {4000, 1000, 420, 297, {0, 96, 420, 105}},                 // much wider: full width
      {1000, 4000, 420, 297, {172.875f, 0, 74.25f, 297}},        // much taller: full height
      {420, 297, 420, 297, {0, 0, 420, 297}},                    // the box's own shape
      {1, 100000, 90, 10, {44.5f, 0, 1, 10}},                    // a hairline is still 1 mm wide
  };
  for (const auto& c : cases) {
    const PictureBox got = fit_picture_box(c.width, c.height, 0, 0, c.box_w, c.box_h);
    EXPECT_FLOAT_EQ(got.x, c.want.x) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(got.y, c.want.y) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(got.width, c.want.width) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(got.height, c.want.height) << c.width << "x" << c.height;
  }
  const PictureBox moved = fit_picture_box(4000, 1000, 12, 28, 420, 297);
  EXPECT_FLOAT_EQ(moved.x, 12);
  EXPECT_FLOAT_EQ(moved.y, 124);
}

TEST_F(SolarPackPiecesTest, FullPageSheetFillsTheA3PageUnframed) {
  canvas->new_page(kFullSheetWidth, kFullSheetHeight);
  draw_full_page_sheet(*canvas, sheet_of("Site", 4000, 1000));
  const auto drawn = images(1);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_FLOAT_EQ(drawn[0].x, 0);
  EXPECT_FLOAT_EQ(drawn[0].y, 96);
  EXPECT_FLOAT_EQ(drawn[0].w, 420);
  EXPECT_FLOAT_EQ(drawn[0].h, 105);
  EXPECT_EQ(drawn[0].image->height, 1000u);  // the whole picture, not a band
  EXPECT_TRUE(texts(1).empty());
  EXPECT_TRUE(strokes(1).empty());
}

TEST_F(SolarPackPiecesTest, OnePageSheetIsWholeInTheFramesContentBox) {
  // Landscape box 273 x 160 at (12, 28): a wide picture takes the full width, centred down.
  draw_picture_page(*canvas, sheet_of("Roof", 2730, 800), 0, 297, 210);
  // Portrait box 186 x 247: a tall picture takes the full height, centred across.
  const std::size_t tall = portrait_page();
  draw_picture_page(*canvas, sheet_of("Stair", 100, 1000), 0, 210, 297);

  const auto wide = images(0);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_FLOAT_EQ(wide[0].x, 12);
  EXPECT_FLOAT_EQ(wide[0].w, 273);
  EXPECT_FLOAT_EQ(wide[0].h, 80);
  EXPECT_FLOAT_EQ(wide[0].y, 28 + 40);
  EXPECT_EQ(wide[0].image->height, 800u);

  const auto narrow = images(tall);
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_FLOAT_EQ(narrow[0].y, 28);
  EXPECT_FLOAT_EQ(narrow[0].h, 247);
  EXPECT_FLOAT_EQ(narrow[0].w, 24.7f);
  EXPECT_FLOAT_EQ(narrow[0].x, 12 + (186 - 24.7f) / 2);
  // The piece draws the picture alone: the frame is the caller's.
  EXPECT_TRUE(texts(0).empty());
  EXPECT_TRUE(strokes(0).empty());
}

TEST_F(SolarPackPiecesTest, ASheetOverThreePagesShowsOverlappingBands) {
  // r = 100 rows a page, overlap u = 4: rows 0 to r + u, r - u to 2r + u, 2r - u to the end.
  const PreparedPicture sheet = sheet_of("Roof plan", 50, 300, 3);
  struct Band {
    std::uint32_t first, rows;
  } const want[] = {{0, 104}, {96, 108}, {196, 104}};
  for (std::uint32_t page = 0; page < 3; ++page) {
    if (page > 0) canvas->new_page(297, 210);
    draw_picture_page(*canvas, sheet, page, 297, 210);
    const auto drawn = images(page);
    ASSERT_EQ(drawn.size(), 1u) << page;
    const auto& band = *drawn[0].image;
    EXPECT_EQ(band.width, 50u);
    EXPECT_EQ(band.height, want[page].rows) << page;
    EXPECT_EQ(coded_row(band, 0), want[page].first) << page;
    EXPECT_EQ(coded_row(band, band.height - 1), want[page].first + want[page].rows - 1) << page;
    // A band much taller than the box is held to its height and centred across.
    EXPECT_FLOAT_EQ(drawn[0].y, 28) << page;
    EXPECT_FLOAT_EQ(drawn[0].h, 160) << page;
    EXPECT_FLOAT_EQ(drawn[0].x + drawn[0].w / 2, 12 + 273.0f / 2) << page;
  }
  // A page past the sheet's last shows nothing rather than repeating a band.
  canvas->new_page(297, 210);
  draw_picture_page(*canvas, sheet, 3, 297, 210);
  EXPECT_TRUE(images(3).empty());
}

TEST_F(SolarPackPiecesTest, ElevationsTwoToARowUnderTheirTitles) {
  const std::size_t page = portrait_page();
  ProjectSheetMeta meta;
  meta.project_name = "Villa";
  const std::vector<PreparedPicture> views = {sheet_of("North \u2013 front", 10, 1000), sheet_of("East", 10, 1000),
                                              sheet_of("South", 1000, 10)};
  elevations_page(*canvas, views, meta, 3, 7);

  EXPECT_TRUE(drawn("Elevations", page));
  EXPECT_TRUE(drawn("Sheet 3 of 7", page));
  // Two rows: pitch d = (248 - 5) / 2 = 121.5, boxes 116.5 high, the second row from 27 + 126.5.
  const auto north = text("North - front", page);
  const auto east = text("East", page);
  const auto south = text("South", page);
  EXPECT_FLOAT_EQ(north.x, 12);
  EXPECT_FLOAT_EQ(north.y, 30.2f);
  EXPECT_FLOAT_EQ(east.x, 108);
  EXPECT_FLOAT_EQ(east.y, 30.2f);
  EXPECT_FLOAT_EQ(south.x, 12);
  EXPECT_FLOAT_EQ(south.y, 153.5f + 3.2f);
  EXPECT_FLOAT_EQ(north.size, 7.5f);
  EXPECT_EQ(face_of(north), print::kBold);
  EXPECT_EQ(north.colour, kSheetInk);

  const auto drawn_views = images(page);
  ASSERT_EQ(drawn_views.size(), 3u);
  // Tall views fill the box's height, centred in their 90 mm column.
  EXPECT_FLOAT_EQ(drawn_views[0].y, 32);
  EXPECT_FLOAT_EQ(drawn_views[0].h, 116.5f);
  EXPECT_FLOAT_EQ(drawn_views[0].x + drawn_views[0].w / 2, 12 + 45);
  EXPECT_FLOAT_EQ(drawn_views[1].x + drawn_views[1].w / 2, 108 + 45);
  // A wide one fills the column, centred down its box.
  EXPECT_FLOAT_EQ(drawn_views[2].x, 12);
  EXPECT_FLOAT_EQ(drawn_views[2].w, 90);
  EXPECT_FLOAT_EQ(drawn_views[2].y + drawn_views[2].h / 2, 153.5f + 5 + 116.5f / 2);
}

TEST_F(SolarPackPiecesTest, ElevationRowsShareTheSheetDownToTheLastBoxAt275) {
  for (const std::size_t count : {1u, 2u, 5u, 12u, 24u}) {
    const std::size_t page = portrait_page();
    const std::vector<PreparedPicture> views(count, sheet_of("View", 10, 2000));
    elevations_page(*canvas, views, {}, 1, 1);
    const auto drawn = images(page);
    ASSERT_EQ(drawn.size(), count);
    EXPECT_NEAR(drawn.back().y + drawn.back().h, 275, 1e-3) << count;
    EXPECT_LT(drawn.back().y + drawn.back().h, 279) << count;  // above the frame's bottom rule
  }
  // Past 12 rows the boxes stay 10 mm high and the views run below the frame: nothing is lost.
  const std::size_t crowded = portrait_page();
  elevations_page(*canvas, std::vector<PreparedPicture>(32, sheet_of("View", 10, 2000)), {}, 1, 1);
  const auto drawn = images(crowded);
  ASSERT_EQ(drawn.size(), 32u);
  EXPECT_FLOAT_EQ(drawn.back().h, 10);
  EXPECT_GT(drawn.back().y + drawn.back().h, 279);
}

TEST_F(SolarPackPiecesTest, NoElevationsLeaveTheFramedSheetEmpty) {
  const std::size_t page = portrait_page();
  elevations_page(*canvas, {}, {}, 1, 1);
  EXPECT_TRUE(drawn("Elevations", page));
  EXPECT_TRUE(drawn("Sheet 1 of 1", page));
  EXPECT_TRUE(images(page).empty());
  // The frame is drawn for the portrait page: the bottom rule at 297 - 18.
  const auto lines = strokes_in(kSheetRule, page);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_FLOAT_EQ(lines[2].points[0].y, 279);
  EXPECT_FLOAT_EQ(lines[2].points[1].x, 202);
}

}  // namespace
}  // namespace pos::solar
