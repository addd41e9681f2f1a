#pragma once
// SQL pieces and document rules that several lists share. The SQL texts are the program's own:
// nothing here binds or writes a value that came from outside.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos {

// "json_extract(data, '$.{key}')"; nested keys are written with dots ("delivery_address.city").
std::string list_field(std::string_view key);
// "coalesce(CAST(json_extract(data, '$.{key}') AS REAL), 0)": missing or non-numeric reads 0.
std::string list_money(std::string_view key);
// A due day `due` (an SQL text) before the day bound `bound`: a due date left blank is kept as ""
// or spaces, which as text sorts before every day; it is no due date, never overdue, as the
// dashboard ages it. The one rule of every list's and figure's "overdue".
std::string due_before_sql(std::string_view due, std::string_view bound);
// A due date's text, or NULL when it is missing or blank: for a coalesce over several due fields.
std::string set_due_sql(std::string_view due);

// Products by stock: "in", "low", "out", "tracked", "untracked"; other words none.
std::optional<std::string> list_stock_filter(std::string_view word);
// Products by kind: "main", "variants", "bundles", "skus"; other words none.
std::optional<std::string> list_variant_filter(std::string_view word);
// Till sales by source, trimmed: exactly "pos", "invoice", "storefront" or "payment_link" (a sale
// without a source is "pos"); anything else none.
std::optional<std::string> list_source_filter(std::optional<std::string_view> source);
// Till sales by state: "paid", "unpaid", "refunded", "voided"; other words ("all" too) none. Each
// sale falls under exactly one of the four: no payment_status counts as paid, no
// transaction_type as a sale.
std::optional<std::string> list_transaction_status_filter(std::string_view word);

// The name of the supplier that a row of `table` names by its supplier_id, for searching by name.
// The row's own data is named through its table: a bare "data" inside the lookup would be the
// supplier's.
std::string list_supplier_name_expr(std::string_view table);

// What is still owed on a row, never below 0: the stored balance_due, else total - amount_paid.
std::string list_balance_expr();
// Over `cloud_customers` rows: the customer's own outstanding balance plus what its open invoices
// still owe in the business currency, each part at least 0.
std::string list_outstanding_expr();

// A document's status as lists show it: "issued", a missing or a non-text status read "sent".
std::string list_row_status(const Json& doc);
// "overdue" always; "sent" and "partial" when the due date's first ten bytes come before today;
// any other status never.
bool list_is_overdue(std::string_view status, std::optional<std::string_view> due_date, std::string_view today);

}  // namespace pos
