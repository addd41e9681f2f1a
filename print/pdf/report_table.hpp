#pragma once
// A report table (title, typed columns, rows, total row) drawn across A4 pages: the head row in the
// accent colour, every second row shaded, the total row on a pale accent tint, the head repeated
// after each page break.
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "print/workbook.hpp"

namespace pos::print {

// Columns of kind "quantity", "money" or "count": right-aligned, one line.
bool report_column_numeric(const ReportColumn& column);
// Widths from x 15: 18 mm for quantities and counts, 27 mm for money, or what `needed` asks for
// a numeric column when that is more (its widest figure); the other columns share what is left
// (at least 20 mm), the first of them twice the share of each other. The widening stops where
// the flexible columns would get less than 20 mm, and numeric columns that would pass 180 mm
// even unwidened are narrowed to fit: the figures of such a column shrink to fit it.
std::vector<float> report_column_widths(const std::vector<ReportColumn>& columns,
                                        const std::vector<float>& needed = {});
// What each numeric column of the table needs: its widest figure (the total row in Bold) or
// label at 8.5 pt plus 5 mm; 0 for the other columns.
std::vector<float> report_figure_widths(PdfFonts& fonts, const ReportTable& table, std::string_view currency);
// A cell as printed in its column: money with the currency code, counts as whole numbers, other
// numbers to three decimals at most, texts as they are.
std::string report_cell_text(const ReportCell& cell, const ReportColumn* column, std::string_view currency);

// The head row at the cursor (after a page break when it and one row would not fit); the cursor
// moves down 7.5 mm.
void draw_report_head_row(PdfCanvas& canvas, const std::vector<ReportColumn>& columns, const std::vector<float>& widths);
// One row at the cursor; on a new page under a repeated head row when it would pass the flow
// bottom. A figure wider than its column shrinks to fit it. The cursor moves down by the row's
// height.
void draw_report_row(PdfCanvas& canvas, const std::vector<ReportColumn>& columns, const std::vector<float>& widths,
                     const std::vector<ReportCell>& cells, std::size_t row_index, bool is_total,
                     std::string_view currency);
// The whole table: title, head, rows (one row of `empty_row` when there are none), total row.
// The cursor ends 8 mm below the last rule.
void draw_table_rows(PdfCanvas& canvas, const ReportTable& table, std::string_view currency,
                     std::string_view empty_row = "Nothing in this period.");

}  // namespace pos::print
