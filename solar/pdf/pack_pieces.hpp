#pragma once
// Page pieces the drawing papers share with the project pack: a full-page sheet, one page of a
// framed drawing sheet and the two-column sheet of elevation views. Lengths are mm from the
// page's top-left corner; every picture keeps its aspect and is centred in its box. A photo sheet
// (one with a JPEG) is embedded as JPEG, each band of it encoded again; other sheets keep their
// exact pixels.
#include <cstdint>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "solar/pdf/pictures.hpp"
#include "solar/records/sheet_meta.hpp"

namespace pos::solar {

// The A3 landscape page a full-page sheet fills, unframed.
inline constexpr float kFullSheetWidth = 420, kFullSheetHeight = 297;
// The A4 portrait page of the elevations sheet.
inline constexpr float kElevationsWidth = 210, kElevationsHeight = 297;

// Where a picture of width x height px lands when fitted into the box at (x, y) of box_width x
// box_height: as large as fits, centred, each side at least 1 mm.
struct PictureBox {
  float x = 0, y = 0, width = 0, height = 0;
};
PictureBox fit_picture_box(std::uint32_t width, std::uint32_t height, float x, float y, float box_width,
                           float box_height);

// The whole picture fitted and centred on the current 420 x 297 page, without frame or title.
void draw_full_page_sheet(print::PdfCanvas& canvas, const PreparedPicture& sheet);

// Page `page` (from 0) of a framed sheet into the frame's content box of the current
// `width` x `height` page (12 mm in, from 28 mm down to 22 mm above the foot): the whole picture
// when it takes one page, else its band for that page, neighbours overlapping by 4 %. Draws
// nothing else, and nothing for a page past the sheet's last.
void draw_picture_page(print::PdfCanvas& canvas, const PreparedPicture& sheet, std::uint32_t page, float width,
                       float height);

// The "Elevations" sheet on the current 210 x 297 page: the frame, then the views two to a row,
// each under its title, the rows sharing the height between the rules. Never continues onto
// another page: past 12 rows the boxes, held at 10 mm, run below the frame.
void elevations_page(print::PdfCanvas& canvas, const std::vector<PreparedPicture>& elevations,
                     const ProjectSheetMeta& meta, std::uint32_t sheet, std::uint32_t sheets);

}  // namespace pos::solar
