/*
 * Places prepared pictures on pages that the caller has already opened. Every picture's place
 * comes from fit_picture_box, and whole pictures share draw_fitted, while a sheet spread over
 * several pages is first cut into bands of rows. Nothing here opens a page or reports an error: a
 * page that cannot be drawn is left without its picture.
 */
#include "solar/pdf/pack_pieces.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "solar/pdf/sheet_frame.hpp"
#include "solar/records/drawing_sheets.hpp"

namespace pos::solar {

namespace {

// The frame's content box: inside the border, below the title block, above the footer.
constexpr float kPictureLeft = 12, kPictureTop = 28, kPictureSideMargins = 24, kPictureBlockHeights = 50;

// Elevation cells: two columns of 90 mm, rows sharing 248 mm with 5 mm between them.
constexpr float kElevationColumns[2] = {12, 108};
constexpr float kElevationCellWidth = 90, kElevationRowsHeight = 248, kElevationGap = 5, kElevationTop = 27;
constexpr float kElevationLeastBox = 10;

// Rows [top, bottom) of `image`, full width.
std::shared_ptr<const print::RgbImage> picture_rows(const print::RgbImage& image, std::uint32_t top,
                                                   std::uint32_t bottom) {
  // The rows are copied at three bytes a pixel, without a bounds check: the caller must have made
  // sure that the pixel data reaches `bottom`. Sizes are worked out in std::size_t so that large
  // pictures do not overflow 32 bits.
  auto band = std::make_shared<print::RgbImage>();
  band->width = image.width;
  band->height = bottom - top;
  const std::size_t row = std::size_t(image.width) * 3;
  band->rgb.resize(row * band->height);
  std::memcpy(band->rgb.data(), image.rgb.data() + row * top, band->rgb.size());
  return band;
}

// The whole sheet fitted into the box; a photo goes in as its JPEG.
void draw_fitted(print::PdfCanvas& canvas, const PreparedPicture& sheet, float x, float y, float width,
                 float height) {
  const PictureBox box = fit_picture_box(sheet.picture.width, sheet.picture.height, x, y, width, height);
  if (sheet.jpeg)
    canvas.draw_image(std::make_shared<const print::RgbImage>(sheet.picture), box.x, box.y, box.width, box.height,
                      sheet.jpeg);
  else
    canvas.draw_image(sheet.picture, box.x, box.y, box.width, box.height);
}

}  // namespace

PictureBox fit_picture_box(std::uint32_t width, std::uint32_t height, float x, float y, float box_width,
                           float box_height) {
  const float w = float(width), h = float(height);
  // The smaller scale wins. A 3000 x 1000 px picture in a 186 x 247 mm box at (12, 28) has scales
  // 0.062 and 0.247, so it is drawn 186 x 62 mm at (12, 120.5).
  const float across = box_width / w, down = box_height / h;
  const float s = std::isnan(down) ? across : std::min(across, down);
  // The order of the arguments matters: std::max returns its first one when that is NaN, so a
  // picture of 0 x 0 px reaches the check below. With 1.0f first it would come out as a 1 mm box.
  const float drawn_w = std::max(s * w, 1.0f), drawn_h = std::max(s * h, 1.0f);
  // A side of 0 px makes the scale infinite or undefined; such a picture has nothing to show.
  if (!std::isfinite(drawn_w) || !std::isfinite(drawn_h)) return {x, y, 0, 0};
  return {x + (box_width - drawn_w) / 2, y + (box_height - drawn_h) / 2, drawn_w, drawn_h};
}

void draw_full_page_sheet(print::PdfCanvas& canvas, const PreparedPicture& sheet) {
  draw_fitted(canvas, sheet, 0, 0, kFullSheetWidth, kFullSheetHeight);
}

void draw_picture_page(print::PdfCanvas& canvas, const PreparedPicture& sheet, std::uint32_t page, float width,
                       float height) {
  const float box_w = width - kPictureSideMargins, box_h = height - kPictureBlockHeights;
  const print::RgbImage& image = sheet.picture;
  if (sheet.pages <= 1) {
    if (page == 0) draw_fitted(canvas, sheet, kPictureLeft, kPictureTop, box_w, box_h);
    return;
  }
  // The pixel data must cover the stated size, or picture_rows would read past its end.
  if (page >= sheet.pages || image.width == 0 || image.height == 0 ||
      image.rgb.size() < std::size_t(image.width) * image.height * 3)
    return;
  const SheetBand rows = drawing_sheet_bands(image.height, int(sheet.pages)).at(page);
  auto band = picture_rows(image, rows.top, rows.bottom);
  // A photo's band is a photo too: embedded as JPEG, not deflated.
  std::shared_ptr<const std::string> jpeg;
  // The sheet's own JPEG holds all the rows, so it cannot stand for a band. If encoding fails,
  // `jpeg` stays null and the band goes in as plain pixels.
  if (sheet.jpeg) {
    if (auto encoded = jpeg_for_pdf(*band)) jpeg = std::make_shared<const std::string>(std::move(*encoded));
  }
  const PictureBox box = fit_picture_box(band->width, band->height, kPictureLeft, kPictureTop, box_w, box_h);
  canvas.draw_image(std::move(band), box.x, box.y, box.width, box.height, std::move(jpeg));
}

void elevations_page(print::PdfCanvas& canvas, const std::vector<PreparedPicture>& elevations,
                     const ProjectSheetMeta& meta, std::uint32_t sheet, std::uint32_t sheets) {
  solar_page_frame(canvas, meta, "Elevations", sheet, sheets, kElevationsWidth, kElevationsHeight);
  // The frame is drawn even without views; going on would divide by zero rows.
  if (elevations.empty()) return;
  const float rows = float((elevations.size() + 1) / 2);
  // Five views make 3 rows: the pitch is (248 - 10) / 3 = 79.3 mm and the box 74.3 mm. The last
  // row starts at 195.7 mm and its box ends at 275 mm, which is 27 + 248.
  const float pitch = (kElevationRowsHeight - kElevationGap * (rows - 1)) / rows;
  // The 5 mm taken off make room for the title above the box. From 13 rows on the result would
  // fall below 10 mm, and with many more below zero.
  const float box_h = std::max(pitch - kElevationGap, kElevationLeastBox);
  for (std::size_t k = 0; k < elevations.size(); ++k) {
    // Views fill a row from left to right: the fourth, k = 3, stands in the right column of the
    // second row.
    const float x = kElevationColumns[k % 2];
    const float top = kElevationTop + float(k / 2) * (pitch + kElevationGap);
    canvas.draw_text(ascii_symbols(elevations[k].title), print::kBold, 7.5f, x, top + 3.2f, kSheetInk);
    draw_fitted(canvas, elevations[k], x, top + 5, kElevationCellWidth, box_h);
  }
}

}  // namespace pos::solar
