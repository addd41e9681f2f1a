#pragma once
// The pages of drawn values laid over the utilities' blank application forms: FENAKA's values
// written inside the boxes of the form's own text fields, STELCO's at the fixed places of its
// field table with a tick in the chosen box of its two choice questions. Each overlay is a whole
// one-page PDF of the form page's size holding only the values; the form itself is not touched.
#include <expected>
#include <map>
#include <string>

#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"
#include "solar/pdf/form_overlay.hpp"

namespace pos::solar {

using OverlayValues = std::map<std::string, std::string>;

// The ink of every value and tick.
inline constexpr print::Rgb kOverlayInk{0.05f, 0.16f, 0.55f};

// The values drawn on the canvas's current page, `page_height` mm tall, row by row of each
// utility's field table; values, boxes and choices that are missing or blank draw nothing.
void draw_fenaka_overlay(print::PdfCanvas& canvas, const OverlayValues& values, const FieldRects& rects,
                         float page_height);
void draw_stelco_overlay(print::PdfCanvas& canvas, const OverlayValues& values, float page_height);

// The overlay PDF of a width x height mm form page. Errors from the builder frame: "font: ..."
// or "pdf: ...".
std::expected<std::string, std::string> fenaka_form_overlay(float width, float height, const OverlayValues& values,
                                                            const FieldRects& rects, float page_height,
                                                            const print::PdfBuilderIo& io = {});
std::expected<std::string, std::string> stelco_form_overlay(float width, float height, const OverlayValues& values,
                                                            float page_height, const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
