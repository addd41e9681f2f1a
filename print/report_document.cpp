/*
 * Turns a report's JSON into a ReportDocument, or into an error that says what did not fit.
 * read_report_document takes the payload's doc argument and hands it to the document table, whose
 * facts and tables fields lead on to the list readers, and those to the tables for one fact, table
 * or column. Each field table is a static built on first use and shared by later calls. Cells of
 * rows and foots go through a direct loop instead, which turns to read_report_cell only for its
 * refusal.
 */
#include "print/report_document.hpp"

#include <nlohmann/json.hpp>

namespace pos::print {
namespace {

using CellRow = std::vector<ReportCell>;

// A row or a foot; read by hand, as a report may carry millions of cells.
std::expected<CellRow, JsonError> read_cell_row(const Json& value, const ReadContext& ctx) {
  // This check has to come first: get_ref throws on a value of another type, while a wrong type
  // here must come back as an error.
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  const auto& items = value.get_ref<const Json::array_t&>();
  CellRow out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // The variants tried in their declared order, as read_report_cell does, without its copies.
    if (item.is_number()) {
      // Whole numbers become doubles too, so 7 is kept as 7.0, and integers beyond 2^53 may lose
      // their last digits.
      out.emplace_back(std::in_place_type<double>, item.get<double>());
    } else if (item.is_string()) {
      out.emplace_back(std::in_place_type<std::string>, *item.get_ptr<const std::string*>());
    } else if (item.is_null()) {
      out.emplace_back();
    } else {
      // Booleans, arrays and objects end here. Reading error() is valid only because
      // read_report_cell refuses all three; a form added there needs its own branch above first.
      auto refused = read_report_cell(item, ctx);
      return std::unexpected(std::move(refused.error()));
    }
  }
  return out;
}

std::expected<std::vector<CellRow>, JsonError> read_cell_rows(const Json& value, const ReadContext& ctx) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  const auto& items = value.get_ref<const Json::array_t&>();
  std::vector<CellRow> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto row = read_cell_row(item, ctx);
    // One bad row gives up the whole list; the rows read so far are discarded.
    if (!row) return std::unexpected(std::move(row.error()));
    out.push_back(std::move(*row));
  }
  return out;
}

const RecordReader<ReportColumn>& report_column_table() {
  // The order of the fields matters: it gives their positions in the array form, so moving one
  // changes which arrays are accepted.
  static const auto reader = RecordReader<ReportColumn>("ReportColumn")
                                 .required("label", &ReportColumn::label)
                                 .optional("kind", &ReportColumn::kind);
  return reader;
}

const RecordReader<ReportFact>& report_fact_table() {
  // A value goes through read_report_cell, so it may be a number, a text or null, though the key
  // itself is required.
  static const auto reader = RecordReader<ReportFact>("ReportFact")
                                 .required("label", &ReportFact::label)
                                 .required("value", &ReportFact::value, read_report_cell)
                                 .optional("kind", &ReportFact::kind);
  return reader;
}

const RecordReader<ReportTable>& report_table_table() {
  // The foot is read as one more row, with the same cell rules. Columns, rows and foot are not
  // compared in length here.
  static const auto reader = RecordReader<ReportTable>("ReportTable")
                                 .required("title", &ReportTable::title)
                                 .required("columns", &ReportTable::columns, read_report_column)
                                 .required("rows", &ReportTable::rows, read_cell_rows)
                                 .optional("foot", &ReportTable::foot, read_cell_row)
                                 .with_default("spreadsheetOnly", &ReportTable::spreadsheet_only, false);
  return reader;
}

// The array form takes all seven fields: the optional ones may be null but not left off.
const RecordReader<ReportDocument>& report_document_table() {
  static const auto reader = RecordReader<ReportDocument>("ReportDocument")
                                 .required("title", &ReportDocument::title)
                                 .required("period", &ReportDocument::period)
                                 .optional("periodLabel", &ReportDocument::period_label)
                                 .required_in_array()
                                 .required("facts", &ReportDocument::facts, read_report_fact)
                                 .required("tables", &ReportDocument::tables, read_report_table)
                                 .optional("note", &ReportDocument::note)
                                 .required_in_array()
                                 .required("fileBase", &ReportDocument::file_base);
  return reader;
}

template <class T>
std::expected<std::vector<T>, JsonError> read_records(const RecordReader<T>& table, const Json& value,
                                                      const ReadContext& ctx) {
  // The lambda holds the table by reference, which works because the reader is used up within this
  // statement and the tables passed in are statics.
  return list_of<T>([&table](const Json& v, const ReadContext& c) { return table.read(v, c); })(value, ctx);
}

}  // namespace

std::expected<ReportCell, JsonError> read_report_cell(const Json& value, const ReadContext& ctx) {
  // Tried in the declared order of the variants: number, text, empty.
  static const auto cells =
      UntaggedReader<ReportCell>("Cell").form(read_f64).form(read_string).form(read_unit);
  return cells.read(value, ctx);
}

std::expected<std::vector<ReportColumn>, JsonError> read_report_column(const Json& value, const ReadContext& ctx) {
  return read_records(report_column_table(), value, ctx);
}

std::expected<std::vector<ReportFact>, JsonError> read_report_fact(const Json& value, const ReadContext& ctx) {
  return read_records(report_fact_table(), value, ctx);
}

std::expected<std::vector<ReportTable>, JsonError> read_report_table(const Json& value, const ReadContext& ctx) {
  return read_records(report_table_table(), value, ctx);
}

std::expected<ReportDocument, JsonError> read_report_document_value(const Json& value, const ReadContext& ctx) {
  return report_document_table().read(value, ctx);
}

std::expected<ReportDocument, JsonError> read_report_document(std::string_view command, const Json& payload) {
  return take_argument_with<ReportDocument>(command, "doc", payload, read_report_document_value);
}

}  // namespace pos::print
