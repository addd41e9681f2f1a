#pragma once
// A delivery's shipping label as a one-page PDF of the label stock: sender, destination with its
// island code box, package facts, instructions and a band with the QR code of the order number,
// the delivery note number and the handling marks. Every length is a multiple of one unit taken
// from the page size and a scale, and the largest scale at which everything fits is used.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"
#include "print/shipping_label.hpp"
#include "print/verification.hpp"

namespace pos::print {

enum class HandlingMark { Fragile, HandleWithCare, ThisSideUp, KeepDry };

// A mark as the label draws it: its built-in picture, or none for this side up, which is drawn as
// an icon.
struct DrawnHandlingMark {
  HandlingMark mark = HandlingMark::ThisSideUp;
  std::optional<RgbImage> picture;
};

// What the layout gets besides the label: the marks in order, the logo and the QR of the number.
struct ShippingLabelExtras {
  std::vector<DrawnHandlingMark> marks;
  std::optional<RgbImage> logo;
  std::optional<QrMatrix> qr;
};

// The marks of the label's set flags: fragile, handle with care, this side up, keep dry.
std::vector<HandlingMark> shipping_label_marks(const ShippingLabel& label);
// The built-in picture of a mark as PNG bytes (a 200 x 200 px packaging symbol in its frame); none
// for this side up.
std::optional<std::string_view> handling_mark_picture(HandlingMark mark);
// The marks ready to draw, in order: each picture decoded from `pictures`; a mark whose picture
// does not decode is left out.
std::vector<DrawnHandlingMark> prepare_handling_marks(
    const std::vector<HandlingMark>& marks,
    const std::function<std::optional<std::string_view>(HandlingMark)>& pictures = handling_mark_picture);

// Lines of `text` at `size_mm` in `width` (at least 1 mm), blank ones dropped; past `max_lines` the
// last kept line ends in "…".
std::vector<std::string> wrap_with_ellipsis(PdfFonts& fonts, FaceIndex face, std::string_view text, float size_mm,
                                            float width, std::size_t max_lines);

// The polygon of icon points (a 64 x 64 box) filled black at size `d` from (x, y).
void fill_icon(PdfCanvas& canvas, float x, float y, float d, const std::vector<PdfPoint>& points);

// Lays the label out at `scale` on a page of width x height mm, drawing when a canvas is given;
// whether everything fits.
bool draw_shipping_label(PdfCanvas* canvas, PdfFonts& fonts, const ShippingLabel& label,
                         const ShippingLabelExtras& extras, float width, float height, float scale);

// The scale the label is drawn at: the first from 1.75 down in steps of 0.025 at which it fits,
// else 0.6; `passes` counts the measuring runs.
float shipping_label_scale(PdfFonts& fonts, const ShippingLabel& label, const ShippingLabelExtras& extras,
                           int* passes = nullptr);

// The label PDF titled "Shipping label {number}". "the label needs a real paper size" for a page
// side of 10 mm or less; the font and writer errors otherwise.
std::expected<std::string, std::string> render_shipping_label(const ShippingLabel& label, const PdfBuilderIo& io = {});

}  // namespace pos::print
