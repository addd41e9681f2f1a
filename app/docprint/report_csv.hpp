#pragma once
// A report as CSV text that spreadsheet programs open as written: a byte order mark, CRLF lines,
// and no cell that a spreadsheet would run as a formula.
#include <string>

#include "print/workbook.hpp"

namespace pos {

// One field: a number rounded to cents in its shortest plain form (12.5, 12, -0.35); a text with a
// "'" before a leading "=", "+", "-", "@", tab or carriage return unless it is a negative number
// ("-12.50", "-1,200"); an empty cell as nothing. Quoted, with quotes doubled, when it holds a
// comma, a quote or a line break.
std::string csv_cell(const print::ReportCell& cell);

// The title, the period, an empty line, one line per fact, then each table after an empty line
// (title, head, rows, foot). Lines joined by CRLF after the UTF-8 byte order mark.
std::string report_csv(const print::ReportDocument& report);

}  // namespace pos
