/*
 * Draws the head band of a right-to-left item table and rewrites a stored date with a Dhivehi
 * month name. The two functions share no state: the band reads and moves the canvas cursor, while
 * the date is plain text in and out. Thaana strings are kept as UTF-8 in reading order, and their
 * right-to-left placing is left to draw_thaana_text.
 */
#include "print/pdf/thaana_invoice.hpp"

#include <fmt/core.h>

#include <array>

#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"

namespace pos::print {

void thaana_invoice_heads(PdfCanvas& canvas) {
  struct Head {
    std::string_view text;
    // Where the head ends in mm; the text grows leftwards from here, so 192.5 leaves 2.5 mm to the
    // band's right edge.
    float right_x;
  };
  static constexpr std::array<Head, 4> kHeads = {{
      {"\xde\x8c\xde\xa6\xde\x8a\xde\xb0\xde\x9e\xde\xa9\xde\x8d\xde\xaa", 192.5f},  // details
      {"\xde\x87\xde\xa6\xde\x8b\xde\xa6\xde\x8b\xde\xaa", 92.5f},                   // quantity
      {"\xde\x87\xde\xa6\xde\x8e\xde\xaa", 74.5f},                                   // price
      {"\xde\x96\xde\xaa\xde\x89\xde\xb0\xde\x8d\xde\xa6", 44.5f},                   // total
  }};
  const float y = canvas.cursor_y;
  // The band is painted before the heads, or it would cover them. There is no page check here, so
  // the caller needs 8 mm free below the cursor.
  canvas.fill_rect(15, y, 195, y + 8, canvas.accent);
  for (const Head& head : kHeads) draw_thaana_text(canvas, head.text, 8.5f, head.right_x, y + 4 + 1.0495f, kWhite);
  canvas.cursor_y += 8;
}

std::string thaana_invoice_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "\xde\x96\xde\xac\xde\x82\xde\xaa\xde\x87\xde\xa6\xde\x83\xde\xa9",                          // January
      "\xde\x8a\xde\xac\xde\x84\xde\xb0\xde\x83\xde\xaa\xde\x87\xde\xa6\xde\x83\xde\xa9",          // February
      "\xde\x89\xde\xa7\xde\x83\xde\xa8\xde\x97\xde\xaa",                                          // March
      "\xde\x87\xde\xad\xde\x95\xde\xb0\xde\x83\xde\xa9\xde\x8d\xde\xb0",                          // April
      "\xde\x89\xde\xad",                                                                          // May
      "\xde\x96\xde\xab\xde\x82\xde\xb0",                                                          // June
      "\xde\x96\xde\xaa\xde\x8d\xde\xa6\xde\x87\xde\xa8",                                          // July
      "\xde\x87\xde\xaf\xde\x8e\xde\xa6\xde\x90\xde\xb0\xde\x93\xde\xaa",                          // August
      "\xde\x90\xde\xac\xde\x95\xde\xb0\xde\x93\xde\xac\xde\x89\xde\xb0\xde\x84\xde\xa6\xde\x83\xde\xaa",  // September
      "\xde\x87\xde\xae\xde\x86\xde\xb0\xde\x93\xde\xaf\xde\x84\xde\xa6\xde\x83\xde\xaa",          // October
      "\xde\x82\xde\xae\xde\x88\xde\xac\xde\x89\xde\xb0\xde\x84\xde\xa6\xde\x83\xde\xaa",          // November
      "\xde\x91\xde\xa8\xde\x90\xde\xac\xde\x89\xde\xb0\xde\x84\xde\xa6\xde\x83\xde\xaa",          // December
  };
  const auto date = leading_doc_date(text);
  // Without a leading date the text comes back whole. With one, whatever follows the date is
  // dropped: "2025-06-07 10:30" takes kMonths[5] and gives day 7, June, 2025.
  if (!date) return std::string(text);
  return fmt::format("{} {} {}", date->day, kMonths[date->month - 1], date->year);
}

}  // namespace pos::print
