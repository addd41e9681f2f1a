#pragma once
// Reading the report a report screen laid out (`doc` of the save, print and PDF report commands):
// its facts, tables, columns and cells, each in its object form or its array form, with the
// reader kit's exact refusals.
#include <expected>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "print/workbook.hpp"

namespace pos::print {

// A number (any JSON number), a text, or null as an empty cell; anything else: "data did not
// match any variant of untagged enum Cell".
std::expected<ReportCell, JsonError> read_report_cell(const Json& value, const ReadContext& ctx = {});

// Lists of records: the value must be an array; the first failing element ends the reading.
std::expected<std::vector<ReportColumn>, JsonError> read_report_column(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<ReportFact>, JsonError> read_report_fact(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<ReportTable>, JsonError> read_report_table(const Json& value, const ReadContext& ctx = {});

// The record itself, from the value of `doc`.
std::expected<ReportDocument, JsonError> read_report_document_value(const Json& value, const ReadContext& ctx = {});

// The required `doc` argument of `command`, with the argument error text on failure.
std::expected<ReportDocument, JsonError> read_report_document(std::string_view command, const Json& payload);

}  // namespace pos::print
