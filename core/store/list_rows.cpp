#include "core/store/list_rows.hpp"

#include <array>

#include <fmt/core.h>

#include "core/store/rows.hpp"

namespace pos {
namespace {

// The members the documents page (its filters, search, counts, sorts and sum), the invoice
// analytics and the money dashboard read.
constexpr std::array<std::string_view, 15> kInvoiceKeys = {
    "deleted_at", "type",       "status",   "payment_status", "archived_at",   "due_date",      "invoice_number",
    "customer_name", "customer_id", "issue_date", "created_at", "total", "balance_due", "amount_paid", "exchange_rate"};

// The expenses page, the expense figures and the money dashboard.
constexpr std::array<std::string_view, 17> kExpenseKeys = {
    "category_id", "supplier_id", "expense_date", "description",  "expense_number",      "reference_number",
    "payment_status", "due_date", "total",        "created_at",   "balance_due",         "amount_paid",
    "tax_amount",  "is_recurring", "recurring_next_date", "purchase_order_id", "exchange_rate"};

// The expense figures' balance owed, tax paid and total, as the figures write them (a text that
// differs is worked out from the kept members instead, with the same answer). The total comes
// last: the other two texts hold its text and are read first.
constexpr std::array<KeptFigure, 3> kExpenseFigures = {{
    {"k_balance",
     "max(0, coalesce(CAST(json_extract(data, '$.balance_due') AS REAL), coalesce(CAST(json_extract(data, "
     "'$.total') AS REAL), 0) - coalesce(CAST(json_extract(data, '$.amount_paid') AS REAL), 0)))"},
    {"k_paid_tax",
     "CASE WHEN coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) > 0 THEN coalesce(CAST(json_extract(data, "
     "'$.tax_amount') AS REAL), 0) * min(max(coalesce(CAST(json_extract(data, '$.amount_paid') AS REAL), 0) / "
     "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0), 0), 1) ELSE 0 END"},
    {"k_total", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0)"},
}};

// The supplier bills page, the purchasing figures and the money dashboard.
constexpr std::array<std::string_view, 11> kBillKeys = {
    "supplier_id", "linked_purchase_order_id", "bill_number", "reference_number", "bill_date",  "payment_status",
    "due_date",    "total",                    "balance_due", "amount_paid",      "exchange_rate"};

// The invoice analytics' payments.
constexpr std::array<std::string_view, 7> kInvoicePaymentKeys = {
    "reversed_at", "paid_at", "created_at", "invoice_id", "amount", "exchange_rate", "payment_method"};

constexpr std::array<KeptListTable, 4> kKeptLists = {{
    {"cloud_invoices", "invoice_list_rows", kInvoiceKeys},
    {"cloud_expenses", "expense_list_rows", kExpenseKeys, kExpenseFigures},
    {"cloud_supplier_bills", "supplier_bill_list_rows", kBillKeys},
    {"cloud_invoice_payments", "invoice_payment_list_rows", kInvoicePaymentKeys},
}};

// The order SQLite reads each table's documents in for a list's sum without a narrower filter (the
// mirror index its plan takes), so the kept rows are added in that order without being sorted.
std::string_view documents_order_keys(std::string_view kept) {
  if (kept == "invoice_list_rows") {
    return "f_status, f_created_at, f_type, f_deleted_at, f_payment_status, f_invoice_number, f_customer_name";
  }
  if (kept == "expense_list_rows") return "f_payment_status";
  if (kept == "supplier_bill_list_rows") return "f_bill_number";
  // The payments are read in id order only.
  return "id";
}

std::string column_of(std::string_view key) { return fmt::format("f_{}", key); }

std::string table_sql(const KeptListTable& t) {
  std::string columns;
  for (const auto key : t.keys) columns += fmt::format(", {}", column_of(key));
  for (const auto& f : t.figures) columns += fmt::format(", {}", f.column);
  // The document's rowid is the key: the mirror's rowid is kept by an update of the document.
  return fmt::format("CREATE TABLE {} (doc INTEGER PRIMARY KEY, business_id TEXT, id TEXT{})", t.kept, columns);
}

// The kept columns' names, and the values they take from the row `row` ("new", or the mirror
// table itself when empty).
std::string column_names(const KeptListTable& t) {
  std::string out = "doc, business_id, id";
  for (const auto key : t.keys) out += fmt::format(", {}", column_of(key));
  for (const auto& f : t.figures) out += fmt::format(", {}", f.column);
  return out;
}

std::string column_values(const KeptListTable& t, std::string_view row) {
  const std::string prefix = row.empty() ? std::string() : fmt::format("{}.", row);
  std::string out = fmt::format("{0}rowid, {0}business_id, {0}id", prefix);
  for (const auto key : t.keys) out += fmt::format(", json_extract({}data, '$.{}')", prefix, key);
  for (const auto& f : t.figures) {
    std::string figure(f.documents_sql);
    const std::string from = "json_extract(data, ";
    const std::string to = fmt::format("json_extract({}data, ", prefix);
    for (std::size_t at = figure.find(from); at != std::string::npos; at = figure.find(from, at + to.size())) {
      figure.replace(at, from.size(), to);
    }
    out += ", " + figure;
  }
  return out;
}

std::string triggers_sql(const KeptListTable& t) {
  const std::string add = fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({});", t.kept, column_names(t),
                                      column_values(t, "new"));
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON {1} BEGIN {2} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON {1} BEGIN DELETE FROM {0} WHERE doc = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE ON {1} BEGIN DELETE FROM {0} WHERE doc = old.rowid; {2} "
      "END;",
      t.kept, sql_identifier(t.mirror), add);
}

// The lists read a business's rows in the documents' order through this index, so their sums add
// in the order they always have.
std::string index_sql(const KeptListTable& t) {
  std::string out = fmt::format(
      "CREATE INDEX IF NOT EXISTS {0}_business ON {0}(business_id);"
      "CREATE INDEX IF NOT EXISTS {0}_documents_order ON {0}(business_id, {1});",
      t.kept, documents_order_keys(t.kept));
  if (t.kept == "invoice_list_rows") {
    // The invoice analytics: the open invoices in id order and an invoice by its id from the first
    // (holding all they read of them), and the invoices near a period from the second.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_by_id ON {0}(business_id, id, f_deleted_at, f_status, f_type, f_balance_due, "
        "f_exchange_rate, f_due_date);"
        "CREATE INDEX IF NOT EXISTS {0}_by_day ON {0}(business_id, {1}) WHERE f_deleted_at IS NULL;",
        t.kept, kept_day_key_sql("f_issue_date", "f_created_at"));
  }
  if (t.kept == "invoice_payment_list_rows") {
    // The payments near a period, and those of an invoice.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_by_day ON {0}(business_id, {1}) WHERE f_reversed_at IS NULL;"
        "CREATE INDEX IF NOT EXISTS {0}_by_invoice ON {0}(business_id, f_invoice_id) WHERE f_reversed_at IS NULL;",
        t.kept, kept_day_key_sql("f_paid_at", "f_created_at"));
  }
  return out;
}

StoreResult<void> create_one(Connection& c, const KeptListTable& t) {
  const std::string shape = table_sql(t);
  auto same = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1 AND sql = ?2",
                          {std::string(t.kept), shape});
  if (!same) return std::unexpected(same.error());
  if (*same > 0) return c.execute_batch(index_sql(t) + triggers_sql(t));
  // Missing, or made with other keys: made again, its triggers with it (they name its columns),
  // and filled from the documents through the same member reads the triggers make.
  return c.execute_batch(fmt::format(
      "DROP TRIGGER IF EXISTS {0}_insert; DROP TRIGGER IF EXISTS {0}_delete; DROP TRIGGER IF EXISTS {0}_update;"
      "DROP TABLE IF EXISTS {0}; {1}; {2}{3}"
      "INSERT INTO {0} ({4}) SELECT {5} FROM {6};",
      t.kept, shape, index_sql(t), triggers_sql(t), column_names(t), column_values(t, ""), sql_identifier(t.mirror)));
}

}  // namespace

std::string kept_day_key_sql(std::string_view first, std::string_view second) {
  const std::string text = fmt::format(
      "coalesce(CASE WHEN typeof({0}) = 'text' THEN {0} END, CASE WHEN typeof({1}) = 'text' THEN {1} END)", first,
      second);
  return fmt::format(
      "CASE WHEN {0} GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' THEN substr({0}, 1, 10) WHEN {0} IS NOT NULL "
      "THEN '' END",
      text);
}

std::span<const KeptListTable> kept_list_tables() { return kKeptLists; }

const KeptListTable* kept_list_table(std::string_view mirror) {
  for (const auto& t : kKeptLists) {
    if (t.mirror == mirror) return &t;
  }
  return nullptr;
}

std::optional<std::string> kept_list_sql(const KeptListTable& t, std::string_view sql, std::string_view alias) {
  std::string out(sql);
  const std::string prefix = alias.empty() ? std::string() : fmt::format("{}.", alias);
  const auto replace_all = [&out](const std::string& from, const std::string& to) {
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  };
  const std::string quoted = sql_identifier(t.mirror);
  for (const auto& f : t.figures) replace_all(std::string(f.documents_sql), prefix + std::string(f.column));
  for (const auto key : t.keys) {
    const std::string column = prefix + column_of(key);
    replace_all(fmt::format("json_extract(data, '$.{}')", key), column);
    replace_all(fmt::format("json_extract({}.data, '$.{}')", quoted, key), column);
  }
  if (out.find("(data") != std::string::npos || out.find(" data") != std::string::npos ||
      out.find(quoted + ".data") != std::string::npos) {
    return std::nullopt;
  }
  return out;
}

StoreResult<void> create_kept_list_rows(Connection& c) {
  // All or nothing: a table left without its rows would answer for documents it does not hold.
  if (auto r = c.execute_batch("SAVEPOINT kept_list_rows;"); !r) return r;
  for (const auto& t : kKeptLists) {
    if (auto r = create_one(c, t); !r) {
      (void)c.execute_batch("ROLLBACK TO kept_list_rows; RELEASE kept_list_rows;");
      return r;
    }
  }
  return c.execute_batch("RELEASE kept_list_rows;");
}

}  // namespace pos
