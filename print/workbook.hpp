#pragma once
// A report as an Excel workbook: a Summary sheet (title, period, key figures, note) and one sheet
// per report table, money columns in "#,##0.00".
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pos::print {

// A number, a text, or nothing (JSON null).
using ReportCell = std::variant<std::monostate, double, std::string>;

struct ReportFact {
  std::string label;
  ReportCell value;
  std::optional<std::string> kind;  // "count" keeps a number unformatted
};

struct ReportColumn {
  std::string label;
  std::optional<std::string> kind;  // "money" formats the column
};

struct ReportTable {
  std::string title;
  std::vector<ReportColumn> columns;
  std::vector<std::vector<ReportCell>> rows;
  std::optional<std::vector<ReportCell>> foot;
  bool spreadsheet_only = false;  // kept out of the PDF and the printout, not the workbook or CSV
};

struct ReportDocument {
  std::string title;
  std::string period;
  std::optional<std::string> period_label;
  std::vector<ReportFact> facts;
  std::vector<ReportTable> tables;
  std::optional<std::string> note;
  std::string file_base;  // the name the saved file starts from
};

// The workbook's bytes (XLSX), or the ZIP writer's message.
std::expected<std::string, std::string> write_report_xlsx(const ReportDocument& report);

// A sheet name from `title` that Excel accepts (no * / : ? [ \ ], at most 28 characters, never
// empty) and that no name in `used` has, ignoring ASCII case; the name is added to `used`.
std::string unique_sheet_name(std::string_view title, std::vector<std::string>& used);

}  // namespace pos::print
