#pragma once
// Product labels on A4 sheets of sticky labels: one label per cell of the sheet, each with an
// optional top line (business and SKU), the name, the price with its unit and a barcode, every
// measure scaled from the label's own size.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "print/labels.hpp"
#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"

namespace pos::print {

// The text, or its start with an ellipsis ("…", "..." when the face lacks it) that fits `width`.
std::string fit_with_ellipsis(const PdfFonts& fonts, FaceIndex face, std::string_view text, float size, float width);

// The trimmed text wrapped to `width` in at most `max_lines` lines, the last one shortened with an
// ellipsis when more would follow.
std::vector<std::string> wrap_lines_limited(PdfFonts& fonts, FaceIndex face, std::string_view text, float size,
                                            float width, std::size_t max_lines);

// The labels, each row `copies` times, from cell `skip` of the first page on (at most the last
// cell); `guides` outlines every cell of every page. "the label sheet needs at least one row and
// column of a real size", "no labels to print", or the font and writer errors.
std::expected<std::string, std::string> render_label_sheet(const std::vector<LabelItem>& rows,
                                                           const LabelSheetPreset& preset, std::uint32_t skip,
                                                           bool guides, const PdfBuilderIo& io = {});

}  // namespace pos::print
