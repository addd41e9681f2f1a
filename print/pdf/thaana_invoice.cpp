#include "print/pdf/thaana_invoice.hpp"

#include <date/date.h>
#include <fmt/core.h>

#include <array>

#include "print/pdf/thaana.hpp"

namespace pos::print {

void thaana_invoice_heads(PdfCanvas& canvas) {
  struct Head {
    std::string_view text;
    float right_x;
  };
  static constexpr std::array<Head, 4> kHeads = {{
      {"\xde\x8c\xde\xa6\xde\x8a\xde\xb0\xde\x9e\xde\xa9\xde\x8d\xde\xaa", 192.5f},  // details
      {"\xde\x87\xde\xa6\xde\x8b\xde\xa6\xde\x8b\xde\xaa", 92.5f},                   // quantity
      {"\xde\x87\xde\xa6\xde\x8e\xde\xaa", 74.5f},                                   // price
      {"\xde\x96\xde\xaa\xde\x89\xde\xb0\xde\x8d\xde\xa6", 44.5f},                   // total
  }};
  const float y = canvas.cursor_y;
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
  // The first ten characters, which for a date are ten ASCII bytes.
  if (text.size() < 10) return std::string(text);
  const std::string_view head = text.substr(0, 10);
  auto digits = [&](std::size_t from, std::size_t count) -> int {
    int v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (head[i] < '0' || head[i] > '9') return -1;
      v = v * 10 + (head[i] - '0');
    }
    return v;
  };
  const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (y < 0 || m < 0 || d < 0 || head[4] != '-' || head[7] != '-') return std::string(text);
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::string(text);
  return fmt::format("{} {} {}", d, kMonths[m - 1], y);
}

}  // namespace pos::print
