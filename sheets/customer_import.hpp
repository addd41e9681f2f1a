#pragma once
// A customer list read from a spreadsheet, turned into the customers it would import: the heading
// row found, the columns recognised by their headings, names, phones and addresses tidied, and the
// rows that repeat an existing customer or an earlier row marked. Pure: no store, no clock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/customers/customer_keys.hpp"  // phone_digits, the phone match key
#include "core/json/json.hpp"
#include "sheets/sheet_file.hpp"

namespace pos {

// Field name ("name", "email", ...) to the 0-based column of its heading.
using CustomerColumns = std::map<std::string, std::size_t, std::less<>>;

struct CustomerImportRow {
  std::size_t line = 0;  // 1-based place among the sheet rows
  std::string name;
  std::string mobile;
  std::string email;
  std::string address;
  std::string street;
  std::string island;
  std::string atoll;
  std::string tin_number;
  std::string type;  // "business" or "individual"
  std::string notes;
  double balance = 0;
  std::vector<std::string> issues;
  std::optional<std::string> error;         // why it cannot be imported
  std::optional<std::string> duplicate_of;  // whom it repeats
};

struct CustomerImportPlan {
  std::vector<std::string> headers;
  CustomerColumns columns;
  std::vector<CustomerImportRow> rows;
  std::size_t to_import = 0;
  std::size_t duplicates = 0;
  std::size_t errors = 0;
};

// The plan for `rows` against the business's `existing` customers (their `name`, `email`,
// `mobile` and `tin_number`). `postal_form`: the business's addresses have a postcode rather than
// an atoll and island. Fails when no heading row names a column of names.
std::expected<CustomerImportPlan, std::string> customers_from_sheet(std::span<const Json> existing, const SheetRows& rows,
                                                                    bool postal_form);

// A tax number to compare: upper case, white space removed everywhere.
std::string tin_key(std::string_view text);

// The columns named by heading cells; a field takes the leftmost column naming it.
CustomerColumns header_columns(std::span<const std::string> cells);

// The first of the first fifteen rows naming at least two fields, one of them the name; else 0.
std::size_t find_header_row(const SheetRows& rows);

// {headers, columns: {field: column}, rows: [{line, name, mobile, email, address, street, island,
//  atoll, tinNumber, type, notes, balance, issues, error?, duplicateOf?}], toImport, duplicates,
//  errors}; `error` and `duplicateOf` only when set.
OrderedJson write_customer_import_plan(const CustomerImportPlan& plan);

}  // namespace pos
