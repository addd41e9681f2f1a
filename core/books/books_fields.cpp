/*
 * Reads single text fields out of stored JSON rows, builds fixed refusals and stamps the rows of a
 * new business. Nothing here writes to the store, and only the supplier bill lookup reads it.
 */
#include "core/books/books_fields.hpp"

#include <nlohmann/json.hpp>

#include "core/books/recurrence.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"

namespace pos {

std::string default_tax_name() { return "GST"; }

StoreError err_expense_not_here() { return store_error("That expense is not here."); }

StoreError err_payment_gone() { return store_error("That payment is no longer on the sale."); }

std::optional<std::string> trimmed_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // The result is a copy, so it outlives the text that was passed in: " a " gives "a", and a text
  // of spaces alone gives none.
  const auto trimmed = trim_ws(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> id_of(const Json& row) { return json_string(row, "id"); }

std::optional<std::string> currency_of_row(Json row) { return json_string(row, "currency"); }

std::optional<std::string> take_expense_number(Json row) { return json_string(row, "expense_number"); }

std::optional<std::string> bill_number_of(const Json& row) { return json_string(row, "bill_number"); }

std::optional<Json> find_supplier_bill(Connection& c, std::string_view bill_id) {
  auto row = get_row(c, "cloud_supplier_bills", bill_id);
  // Callers only decorate with the bill; an unreadable one is shown as missing.
  if (!row) return std::nullopt;
  // A bill id without a row gives none here too, so a caller can't tell a missing bill from a
  // failed read.
  return std::move(*row);
}

Json stamp_default_row(Json row, std::string_view now) {
  if (!row.is_object()) return row;
  if (!row.contains("id")) row["id"] = new_id();
  if (!row.contains("created_at")) row["created_at"] = std::string(now);
  // Set even when the row brought its own, unlike the two keys above.
  row["updated_at"] = std::string(now);
  return row;
}

std::string next_expense_date(const Json& expense, std::string_view interval) {
  return next_recurrence_date(json_str(expense, "expense_date").value_or(""), interval);
}

}  // namespace pos
