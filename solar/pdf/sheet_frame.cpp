/*
 * Draws the border, title block and footer around a technical sheet, placing everything from the
 * page size passed in so that the same frame fits other formats. The texts it takes from the
 * project go through the symbol replacement first, while the verification code is handed on
 * untouched. The frame leaves the drawing area between its two rules to the caller.
 */
#include "solar/pdf/sheet_frame.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "solar/pdf/proposal_kit.hpp"

namespace pos::solar {

using print::kBold;
using print::kMedium;
using print::kRegular;
using print::kSemiBold;

std::string ascii_symbols(std::string_view text) {
  // In this order, each on the result of the one before.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSymbols{{
      {"\u2265", ">="},
      {"\u2264", "<="},
      {"\u00D7", "x"},
      {"\u00B7", "-"},
      {"\u2014", "-"},
      {"\u2013", "-"},
      {"\u03A6", "ph"},
      {"\u00B0", " deg"},
  }};
  std::string out(text);
  for (const auto& [symbol, ascii] : kSymbols) {
    // The search resumes after the inserted text, so a replacement is not scanned again for the
    // same symbol. In "5×3" the sign starts at byte 1 and takes two bytes; "x" replaces both and
    // the search goes on from byte 2.
    for (std::size_t at = out.find(symbol); at != std::string::npos; at = out.find(symbol, at + ascii.size()))
      out.replace(at, symbol.size(), ascii);
  }
  return out;
}

void solar_page_frame(print::PdfCanvas& canvas, const ProjectSheetMeta& meta, std::string_view title,
                      std::uint32_t sheet, std::uint32_t sheets, float width, float height) {
  // On a 297 x 210 mm sheet the border measures 281 x 194 mm and the rules lie at 22 and 192 mm.
  canvas.draw_rect(8, 8, width - 16, height - 16, 0.25f, kSheetRule);
  canvas.draw_hline(8, width - 8, 22, 0.25f, kSheetRule);
  canvas.draw_hline(8, width - 8, height - 18, 0.25f, kSheetRule);

  canvas.draw_text(ascii_symbols(title), kBold, 10, 12, 14.5f, kSheetInk);
  canvas.draw_text(ascii_symbols(meta.system_line), kRegular, 7, 12, 19.2f, kSheetMuted);
  canvas.draw_text_right(ascii_symbols(meta.project_name), kSemiBold, 8.5f, width - 12, 14, kSheetInk);
  canvas.draw_text_right(ascii_symbols(sheet_heading_line(meta)), kRegular, 6.8f, width - 12, 19.2f, kSheetMuted);

  if (meta.business_name && !is_blank(*meta.business_name))
    canvas.draw_text(ascii_symbols(*meta.business_name), kMedium, 7, 12, height - 12, kSheetMuted);
  // The footer texts share the baseline 12 mm above the page's foot. On a 297 mm sheet the sheet
  // number ends at 275 mm beside a QR and at 285 mm without one.
  draw_verification_footer(canvas, meta.verification_code, 0.35f * width, height - 12, width - 11, height - 17, 8);
  // The QR spans W - 19 to W - 11 whenever a code is given, so the number keeps 3 mm from it.
  canvas.draw_text_right(fmt::format("Sheet {} of {}", sheet, sheets), kSemiBold, 7.2f,
                         sheet_leaves_room_for_qr(meta) ? width - 22 : width - 12, height - 12, kSheetInk);
}

}  // namespace pos::solar
