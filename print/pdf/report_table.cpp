/*
 * Measures a table's figures, settles the column widths from them, then draws title, head, rows
 * and total. draw_table_rows fixes one set of widths and passes it to the head and each row, which
 * keeps columns aligned across pages. report_cell_text serves both the measuring and the drawing,
 * so the text measured is the text printed. RowFlow places each row and calls back to repeat the
 * head after a page break; canvas.cursor_y carries the position from one step to the next.
 */
#include "print/pdf/report_table.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "print/pdf/row_flow.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"

namespace pos::print {
namespace {

constexpr float kReportSize = 8.5f;
constexpr float kReportFont = 2.998611f;   // 8.5 pt in mm
constexpr float kReportPitch = 4.347986f;  // 1.45 x that
constexpr float kReportHead = 7.5f;
constexpr float kFigureSmallest = 5;  // a figure shrinks no further to fit its column

std::string report_whole_number(double value) {
  if (std::isnan(value)) return "0";
  const double r = std::round(value);
  // Casting a double outside the range of long long is undefined, so such values, infinities
  // included, are clamped first. The limit is 2^63, which a double holds exactly while the largest
  // long long is one less, hence >= and not >.
  if (r >= 9.2233720368547758e18) return std::to_string(std::numeric_limits<long long>::max());
  if (r <= -9.2233720368547758e18) return std::to_string(std::numeric_limits<long long>::min());
  return std::to_string(static_cast<long long>(r));
}

}  // namespace

bool report_column_numeric(const ReportColumn& column) {
  // A column without a kind counts as text, so it wraps and shares the flexible width.
  return column.kind && (*column.kind == "quantity" || *column.kind == "money" || *column.kind == "count");
}

std::vector<float> report_column_widths(const std::vector<ReportColumn>& columns, const std::vector<float>& needed) {
  std::vector<float> widths(columns.size(), 0);
  std::vector<float> widening(columns.size(), 0);
  float fixed = 0, widened = 0;
  std::size_t flexible = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!report_column_numeric(columns[i])) {
      ++flexible;
      continue;
    }
    widths[i] = *columns[i].kind == "money" ? 27 : 18;
    fixed += widths[i];
    // Widening is only what a figure needs beyond the standard width. A `needed` shorter than the
    // columns, or empty, leaves the rest at their standard widths.
    if (i < needed.size()) widening[i] = std::max(needed[i] - widths[i], 0.0f);
    widened += widening[i];
  }
  // Wider figures take room from the flexible columns, down to their 20 mm; numeric columns that
  // would pass the page even at their own widths are narrowed to fit it, their figures shrunk.
  const float available = 180 - (flexible > 0 ? 20.0f : 0.0f);
  const float room = std::max(available - fixed, 0.0f);
  // With one money and one text column, room is 160 - 27 = 133. A figure needing 40 mm widens by
  // 13, so it gets its full share and the text column keeps 140. The comparison also avoids
  // dividing by zero when nothing needs widening.
  const float share = widened > room ? room / widened : 1.0f;
  // Eight money columns and no flexible one ask for 216 mm of the 180, so each is scaled by 0.833
  // to 22.5 mm. Room is then 0, which cancels any widening as well.
  const float narrow = fixed > available ? available / fixed : 1.0f;
  fixed = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!report_column_numeric(columns[i])) continue;
    widths[i] = widths[i] * narrow + widening[i] * share;
    fixed += widths[i];
  }
  const float rest = std::max(180 - fixed, 20.0f);
  bool first = true;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (report_column_numeric(columns[i])) continue;
    // The first flexible column counts as two shares, hence flexible + 1 in the divisor: three
    // columns sharing 80 mm get 40, 20 and 20.
    widths[i] = (first ? 2 : 1) * rest / static_cast<float>(flexible + 1);
    first = false;
  }
  return widths;
}

std::string report_cell_text(const ReportCell& cell, const ReportColumn* column, std::string_view currency) {
  if (const auto* text = std::get_if<std::string>(&cell)) return *text;
  const auto* number = std::get_if<double>(&cell);
  if (number == nullptr) return {};
  const std::string_view kind = column && column->kind ? std::string_view(*column->kind) : std::string_view();
  if (kind == "money") return format_money(*number, currency);
  if (kind == "count") return report_whole_number(*number);
  // NaN and infinities leave here, printed as 0 or as the integer limits, before the rounding
  // below.
  if (!std::isfinite(*number)) return report_whole_number(*number);
  const double rounded = std::round(*number * 1000) / 1000;
  // Whole values go through the integer path so that large ones print as plain digits and not in
  // exponent form. The 9.2e18 bound keeps them inside long long; 2.5 goes on to fmt and prints as
  // 2.5.
  if (rounded == std::trunc(rounded) && std::fabs(rounded) < 9.2e18) return report_whole_number(rounded);
  return fmt::format("{}", rounded);
}

std::vector<float> report_figure_widths(PdfFonts& fonts, const ReportTable& table, std::string_view currency) {
  std::vector<float> needed(table.columns.size(), 0);
  // Cells are measured in the face they are drawn in, since Bold and Regular widths differ. A row
  // with fewer cells than columns just adds nothing for the missing ones. The extra 5 mm is the
  // 2.5 mm padding on both sides.
  auto measure = [&](const std::vector<ReportCell>& cells, FaceIndex face) {
    for (std::size_t i = 0; i < table.columns.size() && i < cells.size(); ++i)
      if (report_column_numeric(table.columns[i]))
        needed[i] = std::max(needed[i], text_width(fonts, face, report_cell_text(cells[i], &table.columns[i], currency),
                                                   kReportSize) + 5);
  };
  // Labels assign the starting value and the cells then only raise it, so this loop has to run
  // before measure.
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    if (report_column_numeric(table.columns[i]))
      needed[i] = text_width(fonts, kMedium, table.columns[i].label, kReportSize) + 5;
  for (const auto& row : table.rows) measure(row, kRegular);
  if (table.foot) measure(*table.foot, kBold);
  return needed;
}

void draw_report_head_row(PdfCanvas& canvas, const std::vector<ReportColumn>& columns, const std::vector<float>& widths) {
  // The 17.5 mm are the 7.5 mm head plus 10 mm, enough for a one-line row of about 9.35 mm, so a
  // head is not left alone at the foot of a page.
  if (canvas.cursor_y + 17.5f > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  const float top = canvas.cursor_y;
  canvas.fill_rect(15, top, 195, top + kReportHead, canvas.accent);
  float x = 15;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const float baseline = top + 3.75f + 0.35f * kReportFont;
    if (report_column_numeric(columns[i])) {
      const float size = size_to_fit(*canvas.fonts, kMedium, columns[i].label, kReportSize, kFigureSmallest, widths[i] - 5);
      canvas.draw_text_right(columns[i].label, kMedium, size, x + widths[i] - 2.5f, baseline, kWhite);
    } else
      canvas.draw_text(columns[i].label, kMedium, kReportSize, x + 2.5f, baseline, kWhite);
    x += widths[i];
  }
  canvas.cursor_y = top + kReportHead;
}

void draw_report_row(PdfCanvas& canvas, const std::vector<ReportColumn>& columns, const std::vector<float>& widths,
                     const std::vector<ReportCell>& cells, std::size_t row_index, bool is_total,
                     std::string_view currency) {
  const FaceIndex face = is_total ? kBold : kRegular;
  std::vector<std::vector<std::string>> texts(columns.size());
  std::size_t most = 1;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string text = i < cells.size() ? report_cell_text(cells[i], &columns[i], currency) : std::string();
    // Figures stay on one line and shrink when drawn; only text columns wrap and can make the row
    // taller.
    if (report_column_numeric(columns[i]))
      texts[i] = {text};
    else
      texts[i] = wrap_text(*canvas.fonts, face, text, kReportSize, widths[i] - 5);
    most = std::max(most, texts[i].size());
  }
  // Padding is 2.5 mm above and below the lines: one line gives about 9.35 mm, three give about
  // 18.04.
  const float h = static_cast<float>(most) * kReportPitch + 5;
  // A row taller than a page goes on over the next ones, cut between its lines.
  std::vector<float> cuts;
  for (std::size_t k = 1; k < most; ++k) cuts.push_back(2.5f + static_cast<float>(k) * kReportPitch);
  // The constructor may start pages and draw heads at once, so nothing of this row may be drawn
  // before it. The stretch kept together ends exactly at the first cut, which leaves that cut
  // usable.
  RowFlow flow(canvas, h, std::move(cuts), 2.5f + kReportPitch, kReportHead, [&] {
    canvas.new_page(kA4Width, kA4Height);
    draw_report_head_row(canvas, columns, widths);
  });
  const Rgb& a = canvas.accent;
  // Backgrounds of all parts are filled before any text, or a later fill would cover the figures.
  for (const auto& part : flow.parts()) {
    canvas.use_page(part.page);
    if (is_total)
      canvas.fill_rect(15, part.band_top, 195, part.bottom,
                       Rgb{a.r + (1 - a.r) * 0.9f, a.g + (1 - a.g) * 0.9f, a.b + (1 - a.b) * 0.9f});
    else if (row_index % 2 == 1)
      canvas.fill_rect(15, part.band_top, 195, part.bottom, kShade);
  }
  float x = 15;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (std::size_t k = 0; k < texts[i].size(); ++k) {
      // flow.y also switches the canvas to the page holding this line, so a column can run over
      // several pages before the next column returns to the first.
      const float baseline = flow.y(2.5f + static_cast<float>(k) * kReportPitch) + kReportFont;
      if (report_column_numeric(columns[i])) {
        const float size = size_to_fit(*canvas.fonts, face, texts[i][k], kReportSize, kFigureSmallest, widths[i] - 5);
        canvas.draw_text_right(texts[i][k], face, size, x + widths[i] - 2.5f, baseline, kInk);
      } else {
        canvas.draw_text(texts[i][k], face, kReportSize, x + 2.5f, baseline, kInk);
      }
    }
    x += widths[i];
  }
  // The last text drawn may stand on an earlier page than the row's end, so the canvas must be put
  // back before the rule is drawn and the next row starts.
  flow.finish();
  canvas.draw_hline(15, 195, canvas.cursor_y, 0.3f, kRule);
}

void draw_table_rows(PdfCanvas& canvas, const ReportTable& table, std::string_view currency,
                     std::string_view empty_row) {
  if (canvas.cursor_y + 24 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  canvas.cursor_y += pt_to_mm(11);
  canvas.draw_text(table.title, kBold, 11, 15, canvas.cursor_y, kInk);
  canvas.cursor_y += 3;
  const auto widths = report_column_widths(table.columns, report_figure_widths(*canvas.fonts, table, currency));
  draw_report_head_row(canvas, table.columns, widths);
  // The message is a text cell in the first column, and text cells print unchanged whatever the
  // column's kind.
  if (table.rows.empty())
    draw_report_row(canvas, table.columns, widths, {ReportCell(std::string(empty_row))}, 0, false,
                    currency);
  for (std::size_t i = 0; i < table.rows.size(); ++i)
    draw_report_row(canvas, table.columns, widths, table.rows[i], i, false, currency);
  if (table.foot) draw_report_row(canvas, table.columns, widths, *table.foot, 0, true, currency);
  canvas.cursor_y += 8;
}

}  // namespace pos::print
