#pragma once
// The drawing-sheet frame of the technical solar papers (bill of materials, yield report,
// datasheets, drawings and elevations) and the symbol clean-up their texts pass through. Lengths
// are mm from the page's top-left corner, a text's y is its baseline, sizes are points.
#include <cstdint>
#include <string>
#include <string_view>

#include "print/pdf/canvas.hpp"
#include "solar/records/sheet_meta.hpp"

namespace pos::solar {

// The technical palette: slate greys, with the chart colours the sheets share.
inline constexpr print::Rgb kSheetRule{0.886f, 0.910f, 0.941f};
inline constexpr print::Rgb kSheetInk{0.059f, 0.090f, 0.165f};
inline constexpr print::Rgb kSheetMuted{0.392f, 0.455f, 0.545f};
inline constexpr print::Rgb kSheetBand{0.945f, 0.961f, 0.976f};
inline constexpr print::Rgb kSheetBlue{0.145f, 0.388f, 0.922f};
inline constexpr print::Rgb kSheetAmber{0.851f, 0.467f, 0.024f};
inline constexpr print::Rgb kSheetRed{0.863f, 0.149f, 0.149f};
inline constexpr print::Rgb kSheetGreen{0.086f, 0.639f, 0.290f};

// The A4 landscape sheet every technical page is drawn on.
inline constexpr float kSheetWidth = 297, kSheetHeight = 210;

// `text` with the symbols the sheets' faces set badly spelled out: ≥ ">=", ≤ "<=", × "x", · — –
// "-", Φ "ph", ° " deg". Everything else, the minus sign included, is kept.
std::string ascii_symbols(std::string_view text);

// Border, the title block above the top rule (title, system line, project name, reference - site
// - date) and the footer below the bottom rule (business name, verification line and QR, "Sheet
// n of N") on the current page of `width` x `height` mm. Adds no page; the numbers are printed
// as given.
void solar_page_frame(print::PdfCanvas& canvas, const ProjectSheetMeta& meta, std::string_view title,
                      std::uint32_t sheet, std::uint32_t sheets, float width, float height);

}  // namespace pos::solar
