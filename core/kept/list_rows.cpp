#include "core/kept/list_rows.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_figure.hpp"
#include "core/kept/kept_rows.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/lists/register_pages.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/rows.hpp"
#include "core/util/error.hpp"

namespace pos {
namespace {

// The members the documents page (its filters, search, counts, sorts and sum), the invoice
// analytics and the money dashboard read.
constexpr std::array<std::string_view, 15> kInvoiceKeys = {
    "deleted_at", "type",       "status",   "payment_status", "archived_at",   "due_date",      "invoice_number",
    "customer_name", "customer_id", "issue_date", "created_at", "total", "balance_due", "amount_paid", "exchange_rate"};

// The documents page's kind of document, what a listed invoice still owes, and its two money sorts
// (the quotes' sum is the total's); the page writes the kind and the sums from these texts. The owed figure comes first: it holds
// the balance's text.
constexpr std::array<KeptFigure, 4> kInvoiceFigures = {{
    {"k_quote",
     "coalesce((json_extract(data, '$.type') = 'quotation' OR json_extract(data, '$.status') IN ('quoted', "
     "'converted', 'accepted', 'rejected', 'expired')), 0)"},
    {"k_owed",
     "CASE WHEN coalesce(json_extract(data, '$.status'), '') IN ('draft', 'cancelled') THEN 0 ELSE max(0, "
     "coalesce(CAST(json_extract(data, '$.balance_due') AS REAL), 0)) END"},
    {"k_balance", "coalesce(CAST(json_extract(data, '$.balance_due') AS REAL), 0)"},
    {"k_total", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0)"},
}};

// The documents page's sorts; the kept invoice rows hold an index in each one's order.
constexpr std::array<KeptSort, 8> kDocumentSorts = {{
    {"date_desc",
     "substr(coalesce(json_extract(data, '$.issue_date'), json_extract(data, '$.created_at')), 1, 10) DESC, "
     "length(json_extract(data, '$.invoice_number')) DESC, json_extract(data, '$.invoice_number') DESC, "
     "json_extract(data, '$.created_at') DESC"},
    {"date_asc",
     "substr(coalesce(json_extract(data, '$.issue_date'), json_extract(data, '$.created_at')), 1, 10) ASC, "
     "length(json_extract(data, '$.invoice_number')) ASC, json_extract(data, '$.invoice_number') ASC, "
     "json_extract(data, '$.created_at') ASC"},
    {"total_desc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) DESC"},
    {"total_asc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) ASC"},
    {"balance_desc", "coalesce(CAST(json_extract(data, '$.balance_due') AS REAL), 0) DESC"},
    {"number_asc", "json_extract(data, '$.invoice_number') ASC"},
    {"number_desc", "json_extract(data, '$.invoice_number') DESC"},
    {"customer_asc", "coalesce(json_extract(data, '$.customer_name'), 'zzzz') COLLATE NOCASE ASC"},
}};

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

// The members the products page (its search, category and photo filters and price sort) and the
// stock reconciliation (deleted, tracked) read as themselves. Those its other conditions and its
// stock value read (active, for sale, deletion time, parent, class, low mark, cost) it reads
// through the figures below alone, so the rows keep no column of them.
constexpr std::array<std::string_view, 8> kProductKeys = {"is_deleted", "name",  "sku",         "barcode",
                                                          "category_id", "image", "track_stock", "price"};

// The products page's conditions and stock value, each worked out once per write of the row (the
// SQL the page writes, word for word), so its one pass over the catalogue reads a flag per count
// rather than working every condition out per row. Those naming the stock figure come first, so
// they are read whole before the pieces they hold are. The stock figure itself (which a sale moves
// in the row's local_stock column, not in its document), the updated-first sort's time's shaped key (the
// document's, else the row's), and the catalogue summary's members as it reads them: tracking only
// as the boolean true, the stock and cost as their own JSON number texts. Then the stock
// reconciliation's id, name and sku as their own JSON texts (read back by the documents' parser,
// so each text is what the document gives byte for byte), left out where the row's own columns
// give them, the three in one column (none where all three are left out: one byte of the row's
// header where three took one each), each a string of the array whatever the JSON it holds. Last, the creation sorts' shaped key of the member as json_extract gives it (12 bytes
// where a time's text takes 32, in the row and the creation sort's index); the summary's months
// read the times back from it on that index.
#define POS_KEPT_TRACKED "coalesce(json_extract(data, '$.track_stock'), 0) = 1"
// The id's, name's and SKU's JSON texts, left out (null) where the text is the row's id or the
// member's text in quotes, which its column holds (`kept_member_json_sql` quotes it back); a
// member missing is the empty text.
#define POS_KEPT_MEMBER_JSON(m)                                                                   \
  "CASE WHEN data -> '$." m "' = '\"' || json_extract(data, '$." m "') || '\"' THEN NULL ELSE " \
  "coalesce(data -> '$." m "', '') END"
#define POS_KEPT_ID_JSON "CASE WHEN data -> '$.id' = '\"' || id || '\"' THEN NULL ELSE coalesce(data -> '$.id', '') END"
#define POS_KEPT_STOCK "coalesce(CAST(" POS_PRODUCT_STOCK_SQL " AS REAL), 0)"
#define POS_KEPT_LOW "coalesce(CAST(json_extract(data, '$.low_stock_threshold') AS REAL), 0)"
// The class flags, each 1, 0 or null as its condition gives it, are held two bits apiece in one
// integer column (`held_in`): 0 where the flag is what most products' is (`usual`), 1 for the
// other value, 2 for null, so a product of the usual class holds 0, no byte at all, where thirteen
// columns took a byte each in the row and in the walk index. A flag is read back exactly (the
// same value and null) by `bit_read`.
#define POS_KEPT_BITS(sql, usual, other, shift) \
  "((CASE (" sql ") WHEN " #usual " THEN 0 WHEN " #other " THEN 1 ELSE 2 END) << " #shift ")"
#define POS_KEPT_STOCK_IN POS_KEPT_TRACKED " AND " POS_KEPT_STOCK " > 0 AND " POS_KEPT_STOCK " > " POS_KEPT_LOW
#define POS_KEPT_STOCK_LOW POS_KEPT_TRACKED " AND " POS_KEPT_STOCK " > 0 AND " POS_KEPT_STOCK " <= " POS_KEPT_LOW
#define POS_KEPT_STOCK_OUT POS_KEPT_TRACKED " AND " POS_KEPT_STOCK " <= 0"
#define POS_KEPT_UNTRACKED "coalesce(json_extract(data, '$.track_stock'), 0) = 0"
#define POS_KEPT_TRACKING "coalesce(json_type(data, '$.track_stock') = 'true', 0)"
#define POS_KEPT_VARIANT "json_extract(data, '$.parent_product_id') IS NOT NULL"
#define POS_KEPT_MAIN "json_extract(data, '$.parent_product_id') IS NULL"
#define POS_KEPT_BUNDLE "json_extract(data, '$.inventory_class') = 'bundled'"
#define POS_KEPT_SKU "coalesce(json_extract(data, '$.inventory_class'), '') <> 'variable'"
#define POS_KEPT_LIVE "coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND json_extract(data, '$.deleted_at') IS NULL"
#define POS_KEPT_SHOWN "coalesce(json_extract(data, '$.is_active'), 1) = 1"
#define POS_KEPT_FOR_SALE "coalesce(json_extract(data, '$.not_for_sale'), 0) = 0"
// The stock's flags apart from the others: a sale's stock trigger works out only these.
#define POS_KEPT_STOCK_CLASS                                                                          \
  POS_KEPT_BITS(POS_KEPT_STOCK_IN, 1, 0, 0) " | " POS_KEPT_BITS(POS_KEPT_STOCK_LOW, 0, 1, 2) " | " \
      POS_KEPT_BITS(POS_KEPT_STOCK_OUT, 0, 1, 4)
#define POS_KEPT_CLASS                                                                                              \
  POS_KEPT_BITS(POS_KEPT_TRACKED, 1, 0, 0) " | " POS_KEPT_BITS(POS_KEPT_UNTRACKED, 0, 1, 2) " | " POS_KEPT_BITS(     \
      POS_KEPT_TRACKING, 1, 0, 4) " | " POS_KEPT_BITS(POS_KEPT_VARIANT, 0, 1, 6) " | " POS_KEPT_BITS(POS_KEPT_MAIN, \
      1, 0, 8) " | " POS_KEPT_BITS(POS_KEPT_BUNDLE, 0, 1, 10) " | " POS_KEPT_BITS(POS_KEPT_SKU, 1, 0, 12) " | "     \
      POS_KEPT_BITS(POS_KEPT_LIVE, 1, 0, 14) " | " POS_KEPT_BITS(POS_KEPT_SHOWN, 1, 0, 16) " | "                   \
      POS_KEPT_BITS(POS_KEPT_FOR_SALE, 1, 0, 18)
constexpr std::array<KeptFigure, 25> kProductFigures = {{
    {"k_stock_class", POS_KEPT_STOCK_CLASS},
    {"k_stock_in", POS_KEPT_STOCK_IN, false, false, "k_stock_class", 0, 1},
    {"k_stock_low", POS_KEPT_STOCK_LOW, false, false, "k_stock_class", 2, 0},
    {"k_stock_out", POS_KEPT_STOCK_OUT, false, false, "k_stock_class", 4, 0},
    {"k_value",
     "CASE WHEN " POS_KEPT_TRACKED " THEN max(0, " POS_KEPT_STOCK
     ") * coalesce(CAST(json_extract(data, '$.cost') AS REAL), 0) ELSE 0 END",
     true},
    {"k_class", POS_KEPT_CLASS},
    {"k_stock_tracked", POS_KEPT_TRACKED, false, false, "k_class", 0, 1},
    {"k_stock_untracked", POS_KEPT_UNTRACKED, false, false, "k_class", 2, 0},
    {"k_type_variants", POS_KEPT_VARIANT, false, false, "k_class", 6, 0},
    {"k_type_main", POS_KEPT_MAIN, false, false, "k_class", 8, 1},
    {"k_type_bundles", POS_KEPT_BUNDLE, false, false, "k_class", 10, 0, true},
    {"k_type_skus", POS_KEPT_SKU, false, false, "k_class", 12, 1},
    {"k_live", POS_KEPT_LIVE, false, false, "k_class", 14, 1},
    {"k_shown", POS_KEPT_SHOWN, false, false, "k_class", 16, 1},
    {"k_for_sale", POS_KEPT_FOR_SALE, false, false, "k_class", 18, 1},
    {"k_stock", POS_PRODUCT_STOCK_SQL},
    {"k_updated", "pos_time_key(coalesce(json_extract(data, '$.updated_at'), updated_at))", false, true, {}, 0, 0,
     false, "k_created"},
    {"k_tracking", POS_KEPT_TRACKING, false, false, "k_class", 4, 1},
    {"k_stock_number",
     "CASE WHEN local_stock IS NULL THEN CASE WHEN json_type(data, '$.stock') IN ('integer', 'real') THEN data -> "
     "'$.stock' END ELSE CASE WHEN json_type(local_stock, '$') IN ('integer', 'real') THEN local_stock -> '$' END END",
     false, false, {}, 0, 0, false, "k_stock", "CASE WHEN typeof({0}) = 'integer' THEN CAST({0} AS TEXT) END"},
    {"k_cost_number", "CASE WHEN json_type(data, '$.cost') IN ('integer', 'real') THEN data -> '$.cost' END"},
    {"k_texts_json",
     "CASE WHEN (" POS_KEPT_ID_JSON ") IS NULL AND (" POS_KEPT_MEMBER_JSON("name") ") IS NULL AND (" POS_KEPT_MEMBER_JSON(
         "sku") ") IS NULL THEN NULL ELSE json_array('' || (" POS_KEPT_ID_JSON "), '' || (" POS_KEPT_MEMBER_JSON("name") "), '' || ("
     POS_KEPT_MEMBER_JSON("sku") ")) END"},
    {"k_id_json", POS_KEPT_ID_JSON, false, false, "k_texts_json", 0, 0, true, {}, "{0}", true},
    {"k_name_json", POS_KEPT_MEMBER_JSON("name"), false, false, "k_texts_json", 1, 0, true, {}, "{0}", true},
    {"k_sku_json", POS_KEPT_MEMBER_JSON("sku"), false, false, "k_texts_json", 2, 0, true, {}, "{0}", true},
    {"k_created", "pos_time_key(json_extract(data, '$.created_at'))", false, true},
}};
#undef POS_KEPT_TRACKED
#undef POS_KEPT_MEMBER_JSON
#undef POS_KEPT_ID_JSON
#undef POS_KEPT_STOCK
#undef POS_KEPT_LOW

// The products' class: every flag the products page counts and filters by, and the summary's
// tracking, held as the rows hold them (a text holding another's comes first).
constexpr std::array<KeptFigure, 15> kProductClassFigures = {{
    kProductFigures[0],  kProductFigures[1],  kProductFigures[2],  kProductFigures[3],  kProductFigures[5],
    kProductFigures[6],  kProductFigures[7],  kProductFigures[8],  kProductFigures[9],  kProductFigures[10],
    kProductFigures[11], kProductFigures[12], kProductFigures[13], kProductFigures[14], kProductFigures[17],
}};

constexpr std::array<KeptListTable, 5> kKeptLists = {{
    {"cloud_invoices", "invoice_list_rows", kInvoiceKeys, kInvoiceFigures},
    {"cloud_expenses", "expense_list_rows", kExpenseKeys, kExpenseFigures},
    {"cloud_supplier_bills", "supplier_bill_list_rows", kBillKeys},
    {"cloud_invoice_payments", "invoice_payment_list_rows", kInvoicePaymentKeys},
    {"cloud_products", "product_list_rows", kProductKeys, kProductFigures, true},
}};

// The members the invoices' kept counts are kept by, besides the business and the kind.
constexpr std::array<std::string_view, 4> kCountedKeys = {"status", "payment_status", "archived_at", "due_date"};
constexpr KeptListTable kInvoiceCounts = {"cloud_invoices", "invoice_status_counts", kCountedKeys};
constexpr KeptListTable kProductCounts = {"cloud_products", "product_class_counts", {}, kProductClassFigures};

// The summary's stock value multiplies its stock and cost texts as parsed, in id order; a product
// that adds +0 or -0 leaves that sum as it was to the last bit (s + 0 is s, and a sum that starts at
// +0 never reaches -0), so the products' index of it leaves such rows out: those with a factor
// with no digit but 0 (or a negative stock) whose other factor is finite (by SQLite's reading, with
// a wide margin) and that parse without fail. An infinite factor still meets its zero, and a text
// out of range still fails. The stock's text is read as the rows hold it (none where the whole
// stock figure gives it).
std::string costed_condition_sql() {
  std::string stock = "k_stock_number";
  for (const auto& f : kProductFigures) {
    if (f.column == stock) stock = fmt::format("({})", kept_figure_read(f));
  }
  const auto finite = [](std::string_view x) { return fmt::format("({0} IS NULL OR abs(CAST({0} AS REAL)) < 1e300)", x); };
  const auto zero = [](std::string_view x) { return fmt::format("({0} IS NULL OR {0} NOT GLOB '*[1-9]*')", x); };
  return fmt::format(
      "((k_class & 16384) = 0) AND ((k_class & 16) = 0) = 1 AND NOT ({} AND {}) AND NOT (({} OR ({} GLOB '-*' AND "
      "abs(CAST({} AS REAL)) < 1e300)) AND {})",
      zero("k_cost_number"), finite(stock), zero(stock), stock, stock, finite("k_cost_number"));
}

const std::string& costed_condition() {
  static const std::string sql = costed_condition_sql();
  return sql;
}

// The order SQLite reads each table's documents in for a list's sum without a narrower filter (the
// mirror index its plan takes), so the kept rows are added in that order without being sorted.
std::string_view documents_order_keys(std::string_view kept) {
  if (kept == "invoice_list_rows") {
    return "f_status, f_created_at, f_type, f_deleted_at, f_payment_status, f_invoice_number, f_customer_name";
  }
  if (kept == "expense_list_rows") return "f_payment_status";
  if (kept == "supplier_bill_list_rows") return "f_bill_number";
  // The products' order by name (cloud_products_name_codes).
  if (kept == "product_list_rows") return "f_name COLLATE NOCASE, id, f_sku, f_barcode";
  // The payments are read in id order only.
  return "id";
}

// The columns a table's sums over a business read besides those of its documents' order, held in
// that order's index so a sum walks the index alone.
std::string_view documents_order_extra(std::string_view kept) {
  if (kept == "invoice_list_rows") return ", k_quote, f_archived_at, f_due_date, k_owed, k_total";
  if (kept == "expense_list_rows") return ", k_balance, f_due_date, f_expense_date, k_paid_tax";
  // Every flag the products page counts and filters by and the stock value it sums, so its pass
  // over the catalogue and its pages in name order read this index alone; and the stock figure,
  // so the stock sorts read it in place of the rows (a sale rewrites this entry already).
  if (kept == "product_list_rows") {
    return ", k_class, k_stock_class, k_value, f_category_id, k_stock";
  }
  return "";
}

std::string column_of(std::string_view key) { return fmt::format("f_{}", key); }

// A figure's column type: it tells a table of this form from one holding another form of the
// figure, made again. A figure held as null where another gives it names that one (of no affinity
// still: the type holds "BLOB" and no word that gives another).
std::string declared_type(const KeptFigure& f) {
  if (f.real) return " REAL";
  if (!f.given_by.empty()) return fmt::format(" {}UNLESS_{} BLOB", f.order_key ? "TIME_KEY " : "", f.given_by);
  return f.order_key ? " TIME_KEY BLOB" : "";
}

const KeptFigure* figure_named(const KeptListTable& t, std::string_view column) {
  for (const auto& f : t.figures) {
    if (f.column == column) return &f;
  }
  return nullptr;
}

// What a write keeps of figure `f` of `t`, whose text gives `value` and whose giving figure's gives
// `giving` (each over the same row): null where the giving figure gives it, an empty BLOB for its
// own null then, else the value. The value itself for a figure no other gives.
template <class Over>
std::string held_value(const KeptListTable& t, const KeptFigure& f, Over&& over) {
  const std::string value = over(f.documents_sql);
  if (f.given_by.empty()) return value;
  const KeptFigure* giving = figure_named(t, f.given_by);
  if (!giving) return value;
  const std::string given = fmt::format(fmt::runtime(f.given_as), over(giving->documents_sql));
  return fmt::format("CASE WHEN ({0}) IS ({1}) THEN NULL ELSE coalesce({0}, x'') END", value, given);
}

std::string table_sql(const KeptListTable& t) {
  std::string columns;
  for (const auto key : t.keys) columns += fmt::format(", {}", column_of(key));
  for (const auto& f : t.figures) {
    if (!f.held_in.empty()) continue;
    columns += fmt::format(", {}{}", f.column, declared_type(f));
  }
  // The document's rowid is the key: the mirror's rowid is kept by an update of the document.
  return fmt::format("CREATE TABLE {} (doc INTEGER PRIMARY KEY, business_id TEXT, id {}{})", t.kept,
                     t.id_order_key ? "ID_KEY BLOB" : "TEXT", columns);
}

// The kept columns' names, and the values they take from the row `row` ("new", or the mirror
// table itself when empty).
std::string column_names(const KeptListTable& t) {
  std::string out = "doc, business_id, id";
  for (const auto key : t.keys) out += fmt::format(", {}", column_of(key));
  for (const auto& f : t.figures) {
    if (f.held_in.empty()) out += fmt::format(", {}", f.column);
  }
  return out;
}

bool sql_word_char(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

// Calls `on_word(word, begin, end)` for each word of `sql` outside quoted texts and not after a
// dot, in order: the words that can name one of the mirror row's own columns.
template <class OnWord>
void for_each_row_word(std::string_view sql, OnWord&& on_word) {
  bool quoted = false;
  for (std::size_t i = 0; i < sql.size();) {
    const char ch = sql[i];
    if (quoted || ch == '\'' || !sql_word_char(ch)) {
      if (ch == '\'') quoted = !quoted;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < sql.size() && sql_word_char(sql[end])) ++end;
    if (i == 0 || sql[i - 1] != '.') on_word(sql.substr(i, end - i), i, end);
    i = end;
  }
}

// A figure's text with each of the mirror row's own columns it names (the words `data`,
// `local_stock`, `updated_at` and `id` outside quoted texts, not after a dot) read from `prefix`'s
// row.
std::string figure_over_row(std::string_view sql, std::string_view prefix) {
  static constexpr std::array<std::string_view, 4> kRowColumns = {"data", "local_stock", "updated_at", "id"};
  std::string out;
  std::size_t copied = 0;
  for_each_row_word(sql, [&](std::string_view word, std::size_t begin, std::size_t) {
    if (std::ranges::find(kRowColumns, word) == kRowColumns.end()) return;
    out.append(sql.substr(copied, begin - copied));
    out += prefix;
    copied = begin;
  });
  out.append(sql.substr(copied));
  return out;
}

// A figure's text with the mirror row's own columns it names read from parameters instead: its
// document from ?2, its time column from ?3 (the stock column as null, as a written row leaves it).
std::string figure_over_values(std::string_view sql) {
  std::string out;
  std::size_t copied = 0;
  for_each_row_word(sql, [&](std::string_view word, std::size_t begin, std::size_t end) {
    const std::string_view value = word == "data" ? "?2" : word == "updated_at" ? "?3" : word == "local_stock" ? "NULL" : "";
    if (value.empty()) return;
    out.append(sql.substr(copied, begin - copied));
    out += value;
    copied = end;
  });
  out.append(sql.substr(copied));
  return out;
}

bool figure_reads_local_stock(const KeptFigure& f) {
  return figure_over_row(f.documents_sql, "@").find("@local_stock") != std::string::npos;
}

std::string column_values(const KeptListTable& t, std::string_view row) {
  const std::string prefix = row.empty() ? std::string() : fmt::format("{}.", row);
  std::string out = t.id_order_key ? fmt::format("{0}rowid, {0}business_id, pos_id_key({0}id)", prefix)
                                    : fmt::format("{0}rowid, {0}business_id, {0}id", prefix);
  for (const auto key : t.keys) out += fmt::format(", json_extract({}data, '$.{}')", prefix, key);
  for (const auto& f : t.figures) {
    if (f.held_in.empty()) {
      out += ", " + held_value(t, f, [&](std::string_view sql) { return figure_over_row(sql, prefix); });
    }
  }
  return out;
}

// What a text written over the mirror's row reads of it: the document's top-level members it
// reads by a path alone (through json_extract, json_type or ->), whether it reads the document
// any other way, and which of the row's other columns it names.
struct RowReads {
  std::set<std::string, std::less<>> members;
  bool whole_document = false;
  bool local_stock = false;
  bool updated_at = false;
};

void add_row_reads(std::string_view sql, RowReads& reads) {
  const auto skip_spaces = [&sql](std::size_t i) {
    while (i < sql.size() && sql[i] == ' ') ++i;
    return i;
  };
  // The top-level member of the path quoted at `i` ('$.name', '$.name.more', '$.name[0]').
  const auto member_at = [&sql](std::size_t i) -> std::optional<std::string_view> {
    if (sql.substr(i, 3) != "'$.") return std::nullopt;
    std::size_t end = i + 3;
    while (end < sql.size() && sql_word_char(sql[end])) ++end;
    if (end == i + 3 || end >= sql.size() || (sql[end] != '\'' && sql[end] != '.' && sql[end] != '[')) return std::nullopt;
    return sql.substr(i + 3, end - i - 3);
  };
  for_each_row_word(sql, [&](std::string_view word, std::size_t i, std::size_t end) {
    if (word == "local_stock") reads.local_stock = true;
    if (word == "updated_at") reads.updated_at = true;
    if (word != "data") return;
    std::optional<std::string_view> member;
    const std::size_t next = skip_spaces(end);
    if (sql.substr(next, 2) == "->") {
      member = member_at(skip_spaces(next + (sql.substr(next, 3) == "->>" ? 3 : 2)));
    } else if (next < sql.size() && sql[next] == ',') {
      const std::string_view before = sql.substr(0, i);
      if (before.ends_with("json_extract(") || before.ends_with("json_type(")) member = member_at(skip_spaces(next + 1));
    }
    if (member) {
      reads.members.emplace(*member);
    } else {
      reads.whole_document = true;
    }
  });
}

// Whether what `reads` reads differs between the trigger's old and new rows. The same JSON text
// of a member gives the same value to every read of it; text that is not JSON is compared whole.
std::string row_reads_changed(const RowReads& reads) {
  std::string out = "old.rowid IS NOT new.rowid OR old.business_id IS NOT new.business_id OR old.id IS NOT new.id";
  if (reads.local_stock) out += " OR old.local_stock IS NOT new.local_stock";
  if (reads.updated_at) out += " OR old.updated_at IS NOT new.updated_at";
  if (reads.whole_document) return out + " OR old.data IS NOT new.data";
  if (reads.members.empty()) return out;
  std::string members;
  for (const auto& m : reads.members) {
    if (!members.empty()) members += " OR ";
    members += fmt::format("old.data -> '$.{0}' IS NOT new.data -> '$.{0}'", m);
  }
  return fmt::format("{} OR CASE WHEN json_valid(old.data) AND json_valid(new.data) THEN {} ELSE old.data IS NOT "
                     "new.data END",
                     out, members);
}

// A figure that reads only the row's time (the document's, else the row's): a write that changes
// nothing else (a member no list reads, which stamps the time) sets these alone.
bool reads_only_the_time(const KeptFigure& f) {
  RowReads reads;
  add_row_reads(f.documents_sql, reads);
  return !reads.whole_document && !reads.local_stock &&
         std::ranges::all_of(reads.members, [](const std::string& m) { return m == "updated_at"; });
}

constexpr std::string_view kStockColumnChanged = "old.local_stock IS NOT new.local_stock";

// The SET list of the products' time figures over the mirror row `prefix` ("new." or "p.").
std::string product_time_figures(const KeptListTable& t, std::string_view prefix) {
  std::string out;
  for (const auto& f : t.figures) {
    if (!f.held_in.empty() || !reads_only_the_time(f)) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} = {}", f.column,
                       held_value(t, f, [&](std::string_view sql) { return figure_over_row(sql, prefix); }));
  }
  return out;
}

// The update triggers on the products this build makes, each but the time trigger (named by its
// list's kept table) testing members and columns before it writes anything: the list rows', the
// searched names and codes', the selling units' codes' and the pick lists'.
constexpr std::array<std::string_view, 4> kProductTestedUpdates = {"_update", "product_search_update",
                                                                   "product_unit_codes_update",
                                                                   "product_pick_lists_update"};

// When the products' update trigger rewrites the whole kept row: a member, the stock figure or a
// column it reads changed, the time figures aside.
std::string product_row_changed(const KeptListTable& t) {
  RowReads reads;
  for (const auto key : t.keys) reads.members.emplace(key);
  for (const auto& f : t.figures) {
    if (!reads_only_the_time(f)) add_row_reads(f.documents_sql, reads);
  }
  return row_reads_changed(reads);
}

// The kept row of the mirror's new row, as the insert and whole-row triggers add it.
std::string add_row_sql(const KeptListTable& t) {
  return fmt::format("INSERT INTO {} ({}) VALUES ({});", t.kept, column_names(t), column_values(t, "new"));
}

// The SET list of the figures that read the products' stock column, over the new row.
std::string product_stock_figures(const KeptListTable& t) {
  std::string out;
  for (const auto& f : t.figures) {
    if (!f.held_in.empty() || !figure_reads_local_stock(f)) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} = {}", f.column,
                       held_value(t, f, [](std::string_view sql) { return figure_over_row(sql, "new."); }));
  }
  return out;
}

// The products' stock trigger's body.
std::string product_stock_update(const KeptListTable& t) {
  return fmt::format("UPDATE {} SET {} WHERE doc = new.rowid;", t.kept, product_stock_figures(t));
}

// Whether every read of the stock figure in the kept row goes through the stock column as well as
// the document (the figure the reader sees whichever of the two holds it): then the figure moved
// from the column into the document, the same text, leaves every kept value as it was.
bool product_stock_read_with_its_column(const KeptListTable& t) {
  if (std::ranges::find(t.keys, std::string_view("stock")) != t.keys.end()) return false;
  return std::ranges::all_of(t.figures, [](const KeptFigure& f) {
    RowReads reads;
    add_row_reads(f.documents_sql, reads);
    return !reads.members.contains("stock") || reads.local_stock;
  });
}

// The products' own triggers beside the rows' insert, delete and update (their update trigger
// rewrites the whole row only when `product_row_changed` says so).
std::string product_own_triggers(const KeptListTable& t) {
  // A sale moves only the stock figure (local_stock): its own trigger sets just the figures
  // that read it, so the till does not rewrite the kept row and its every index. Any other
  // write of the row goes by the whole row.
  // Every write of a document clears the stock column (the figure goes with the document), so
  // the stock figures are set again only when the column did change: a figure in the document
  // is the whole row's trigger's to keep.
  // A write of a member the row does not read (the owner change gives every product its tax)
  // changes only the time it stamps: its own trigger sets the time figures alone, where the
  // whole row and every index of it was written again, its counts taken and given back. It
  // runs on every write, before or after the whole row's, which sets the same figures: so the
  // condition is worked out once. (A row not kept yet is left to the background build.)
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_time AFTER UPDATE OF updated_at, data ON {1} BEGIN "
      "UPDATE {0} SET {2} WHERE doc = new.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_stock AFTER UPDATE OF local_stock ON {1} WHEN {4} BEGIN {3} END;",
      t.kept, sql_identifier(t.mirror), product_time_figures(t, "new."), product_stock_update(t), kStockColumnChanged);
}

// The lists read a business's rows in the documents' order through this index, so their sums add
// in the order they always have.
std::string index_sql(const KeptListTable& t) {
  // The products' reads of a business's rows all walk one of its other indexes, each led by the
  // business; another of the business alone was 1.2 MB at 100,000 products that none took.
  std::string out = t.kept == "product_list_rows"
                        ? fmt::format("DROP INDEX IF EXISTS {0}_business;", t.kept)
                        : fmt::format("CREATE INDEX IF NOT EXISTS {0}_business ON {0}(business_id);", t.kept);
  // The products' ids are their documents' keys, so their order is whole by id: their walk leaves
  // out the rowid its entries end with anyway.
  out += fmt::format(
      "DROP INDEX IF EXISTS {0}_documents_order;"
      "CREATE INDEX IF NOT EXISTS {0}_documents_walk ON {0}(business_id, {1}{2}{3});",
      t.kept, documents_order_keys(t.kept), t.kept == "product_list_rows" ? "" : ", doc", documents_order_extra(t.kept));
  if (t.kept == "invoice_list_rows") {
    // The documents page: a business's documents of one kind walked in each sort's order up to the
    // page, holding what its status filters read; and those of a customer.
    for (const auto& sort : kDocumentSorts) {
      out += fmt::format(
          "CREATE INDEX IF NOT EXISTS {0}_sort_{1} ON {0}(business_id, k_quote, {2}, id, f_archived_at, f_status, "
          "f_payment_status, f_due_date) WHERE f_deleted_at IS NULL;",
          t.kept, sort.key, kept_list_sql(t, sort.order).value_or(""));
    }
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_customer ON {0}(business_id, k_quote, f_customer_id) WHERE f_deleted_at IS "
        "NULL;",
        t.kept);
    // The documents page's counts and sums over a business's documents of one kind: in the
    // documents' order (the walk index's) under the kind, holding every member the page tests.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_kind_walk ON {0}(business_id, k_quote, {1}, doc, f_archived_at, f_due_date, "
        "f_issue_date, f_customer_id, k_owed, k_total) WHERE f_deleted_at IS NULL;",
        t.kept, documents_order_keys(t.kept));
    // The documents page's period: the documents with an issue day by that day, and those without
    // one by their time of creation (whose local day the page takes), each holding the columns its
    // read tests, so the period's rows are found from the index alone.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_issue_day ON {0}(business_id, k_quote, substr(f_issue_date, 1, 10), "
        "f_issue_date, f_deleted_at) WHERE f_deleted_at IS NULL AND f_issue_date IS NOT NULL;"
        "CREATE INDEX IF NOT EXISTS {0}_undated ON {0}(business_id, k_quote, f_created_at, f_issue_date, f_deleted_at) "
        "WHERE f_deleted_at IS NULL AND f_issue_date IS NULL;",
        t.kept);
    // The invoice analytics: the open invoices in id order and an invoice by its id from the first
    // (holding all they read of them), and the invoices near a period from the second.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_by_id ON {0}(business_id, id, f_deleted_at, f_status, f_type, f_balance_due, "
        "f_exchange_rate, f_due_date);"
        "CREATE INDEX IF NOT EXISTS {0}_by_day ON {0}(business_id, {1}) WHERE f_deleted_at IS NULL;",
        t.kept, kept_day_key_sql("f_issue_date", "f_created_at"));
  }
  if (t.kept == "expense_list_rows") {
    // The expense figures' months (a business's expenses from a day on, with their totals) and
    // the recurring expenses come due.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_by_date ON {0}(business_id, f_expense_date, k_total);"
        "CREATE INDEX IF NOT EXISTS {0}_recurring ON {0}(business_id, f_is_recurring, f_recurring_next_date, id);",
        t.kept);
    // The expenses page's search: the expenses of each text it finds among the kept suffixes. Each
    // begins with the text, so no read of a business's expenses takes it for its walk.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_description ON {0}(f_description, business_id);"
        "CREATE INDEX IF NOT EXISTS {0}_number ON {0}(f_expense_number, business_id);"
        "CREATE INDEX IF NOT EXISTS {0}_reference ON {0}(f_reference_number, business_id);",
        t.kept);
    // The expenses page's sorts, each walked up to the page (ties by id), where sorting every
    // expense of the business for a page grows with them.
    for (const auto& sort : EXPENSE_SORTS) {
      out += fmt::format("CREATE INDEX IF NOT EXISTS {0}_sort_{1} ON {0}(business_id, {2}, id);", t.kept, sort.key,
                         kept_list_sql(t, sort.order).value_or(""));
    }
  }
  if (t.kept == "product_list_rows") {
    // The products page finds the products of given ids through the products' own index by id,
    // each kept row by its key, so the kept rows' index by business and id a build before made
    // (1.95 MB at 100,000 products) goes.
    out += fmt::format("DROP INDEX IF EXISTS {0}_by_id;", t.kept);
    // The stock reconciliation's index of an older form (`reconciled_products_index_sql` makes its own).
    out += fmt::format("DROP INDEX IF EXISTS {0}_reconcile;", t.kept);
    // The summary's products that can add to its stock value, in id order, with the two texts it
    // multiplies (the stock's as the rows hold it, with the figure that gives it). It holds the columns its condition names too, so SQLite reads it alone, and only
    // a read that names the condition (the pages' reads of a business's live rows do not) can take
    // it. Its months walk the creation sort's index, which holds the live flag for them: an index
    // of its own of the creation times (5.2 MB at 100,000 products, and as much again for the
    // times' copy in the rows) held the same times in the same order.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_costed ON {0}(business_id, id, doc, k_class, k_stock_number, k_stock, "
        "k_cost_number) WHERE {1};"
        "DROP INDEX IF EXISTS {0}_created;",
        t.kept, costed_condition());
    // The products page's other sorts, each walked up to the page (ties by id). The name order is
    // the walk index's, both ways: walked backwards it gives the names last first, and SQLite
    // sorts only each run of one name by id (names seldom repeat), so no index of its own (5.5 MB
    // at 100,000 products). The stock sorts' entries move with every sale of the product (two more
    // index entries a product sold, beside the walk index's), where sorting every product for a
    // page grows with the catalogue.
    out += fmt::format("DROP INDEX IF EXISTS {0}_sort_name_desc;", t.kept);
    for (const auto& sort : PRODUCT_SORTS) {
      if (sort.key == "name_asc" || sort.key == "name_desc") continue;
      // A sort walked on its twin's index: the index a store of a build before made for it goes.
      if (!kept_sort_twin(t, sort.key).empty()) {
        out += fmt::format("DROP INDEX IF EXISTS {0}_sort_{1};", t.kept, sort.key);
        continue;
      }
      out += fmt::format("CREATE INDEX IF NOT EXISTS {0}_sort_{1} ON {0}(business_id, {2}, id{3});", t.kept, sort.key,
                         kept_list_sql(t, kept_sort_order(t, sort.order)).value_or(""),
                         sort.key == kProductCreatedSort ? ", k_class" : "");
    }
  }
  if (t.kept == "supplier_bill_list_rows") {
    // The suppliers page's sort by what is owed: a business's bills in the order of the walk index
    // (the order the sort's own sum adds them in), holding the supplier and what its amount owed is
    // worked out from, so one pass over its entries sums every supplier.
    out += fmt::format(
        "CREATE INDEX IF NOT EXISTS {0}_owed ON {0}(business_id, f_bill_number, doc, f_supplier_id, f_balance_due, "
        "f_total, f_amount_paid);",
        t.kept);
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

// The stock reconciliation walks the products' own index by business and name (its entries end
// with the rowid, the kept row's key) and reads each kept row for its stock figure, so the index of
// the live tracked rows in that order a build before made (2.9 MB at 100,000 products) goes; its
// drop frees its pages and leaves the rows as they are.
std::string reconciled_products_index_sql(const KeptListTable& t) {
  if (t.kept != "product_list_rows") return {};
  return fmt::format("DROP INDEX IF EXISTS {0}_reconciled;", t.kept);
}

// A build a list, by the kept table's name: its runs are the engine's, of the side naming it.
template <std::size_t... I>
std::array<KeptBuild, sizeof...(I)> list_rows_builds(std::index_sequence<I...>) {
  return {KeptBuild{kKeptLists[I].kept, kKeptLists[I].mirror}...};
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

StoreResult<bool> product_write_without_triggers(Connection& c, std::span<const std::string> members,
                                                 bool moves_stock) {
  const KeptListTable* t = kept_list_table(kProductsTable);
  if (!t) return false;
  if (moves_stock && !product_stock_read_with_its_column(*t)) return false;
  auto st = c.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(kProductsTable)}); !b) return std::unexpected(b.error());
  const std::string own = fmt::format("{}_", t->kept);
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return true;
    auto name = st->text(0);
    if (!name) return std::unexpected(name.error());
    auto sql = st->text(1);
    if (!sql) return std::unexpected(sql.error());
    // Only an update trigger fires on the write (its event is named before the table).
    std::string event = sql->substr(0, sql->find(" ON "));
    std::ranges::transform(event, event.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    if (event.find(" UPDATE") == std::string::npos) continue;
    if (*name == own + "time") continue;
    // The stock trigger tests the stock column alone, which such a write leaves as it is; one that
    // moves the figure into the document has it set the same figures again, when it is this
    // build's.
    if (*name == own + "stock") {
      if (moves_stock && sql->find(product_stock_update(*t)) == std::string::npos) return false;
      continue;
    }
    const bool tested = std::ranges::any_of(kProductTestedUpdates, [&](std::string_view known) {
      return known.starts_with('_') ? *name == fmt::format("{}{}", t->kept, known) : *name == known;
    });
    if (!tested) return false;
    // What the trigger tests: its WHEN, before its body.
    const auto when = sql->find(" WHEN ");
    const auto body = sql->find(" BEGIN ");
    if (when == std::string::npos || body == std::string::npos || body < when) return false;
    const std::string_view test = std::string_view(*sql).substr(when, body - when);
    if (test.find("updated_at") != std::string_view::npos) return false;
    const auto tests_member = [&test](std::string_view m) {
      return std::ranges::any_of(std::array<std::string_view, 3>{"'", ".", "["}, [&](std::string_view after) {
        return test.find(fmt::format("'$.{}{}", m, after)) != std::string_view::npos;
      });
    };
    if (std::ranges::any_of(members, tests_member)) return false;
    if (!moves_stock) continue;
    // The list rows' own trigger, this build's, would write the row again whole from figures that
    // read the stock with its column: the same row. Any other tests neither.
    if (*name == own + "update") {
      if (test.substr(6) != product_row_changed(*t) || sql->find(add_row_sql(*t)) == std::string::npos) return false;
      continue;
    }
    if (tests_member("stock") || test.find("local_stock") != std::string_view::npos) return false;
  }
}

StoreResult<std::vector<std::string>> set_product_time_indexes_aside(Connection& c, std::size_t rows) {
  const KeptListTable* t = kept_list_table(kProductsTable);
  if (!t) return std::vector<std::string>{};
  std::vector<std::string_view> times;
  for (const auto& f : t->figures) {
    if (reads_only_the_time(f)) times.push_back(f.column);
  }
  return set_column_indexes_aside(c, t->kept, times, rows);
}

StoreResult<void> set_product_list_times(Connection& c, std::span<const ProductWritten> rows) {
  const KeptListTable* t = kept_list_table(kProductsTable);
  if (!t || rows.empty()) return {};
  std::string figures;
  for (const auto& f : t->figures) {
    if (!reads_only_the_time(f)) continue;
    if (!figures.empty()) figures += ", ";
    figures += fmt::format("{} = {}", f.column,
                           held_value(*t, f, [](std::string_view sql) { return figure_over_values(sql); }));
  }
  if (figures.empty()) return {};
  // One statement stepped for each row, its document and time bound as the write took them: the
  // join of the rows written with the products read each document back and parsed the list of
  // rowids into an index first. The rows in the order of their keys, each list row's page once.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&rows](std::size_t a, std::size_t b) { return rows[a].rowid < rows[b].rowid; });
  const std::string sql = fmt::format("UPDATE {} SET {} WHERE doc = ?1", t->kept, figures);
  sqlite3* db = c.handle();
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
  for (std::size_t k = 0; k < order.size() && rc == SQLITE_OK; ++k) {
    const ProductWritten& row = rows[order[k]];
    rc = sqlite3_bind_int64(st, 1, row.rowid);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 2, row.data.data(), static_cast<int>(row.data.size()), SQLITE_STATIC);
    if (rc == SQLITE_OK) {
      rc = row.updated_at ? sqlite3_bind_text(st, 3, row.updated_at->data(), static_cast<int>(row.updated_at->size()), SQLITE_STATIC)
                          : sqlite3_bind_null(st, 3);
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) rc = sqlite3_reset(st);
  }
  const std::string fault = rc == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(db));
  sqlite3_finalize(st);
  if (!fault.empty()) return std::unexpected(store_error(fault));
  return {};
}

std::span<const KeptBuild> kept_list_rows_builds() {
  static const auto builds = list_rows_builds(std::make_index_sequence<kKeptLists.size()>());
  return builds;
}

StoreResult<bool> kept_list_rows_whole(Connection& c, std::initializer_list<std::string_view> mirrors) {
  for (const auto mirror : mirrors) {
    const KeptListTable* t = kept_list_table(mirror);
    if (!t) continue;
    auto state = kept_build_state(c, t->kept);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return false;
  }
  return true;
}

const KeptListTable& kept_invoice_counts() { return kInvoiceCounts; }

const KeptListTable& kept_product_counts() { return kProductCounts; }

std::string_view kept_costed_products_condition() { return costed_condition(); }

std::string_view kept_figure_text(const KeptListTable& t, std::string_view column) {
  for (const auto& f : t.figures) {
    if (f.column == column) return f.documents_sql;
  }
  return {};
}

std::string kept_figure_read(const KeptFigure& f, std::string_view alias) {
  const std::string prefix = alias.empty() ? std::string() : fmt::format("{}.", alias);
  if (!f.given_by.empty()) {
    return fmt::format("CASE WHEN {0}{1} IS NULL THEN {2} WHEN {0}{1} = x'' THEN NULL ELSE {0}{1} END", prefix,
                       f.column, fmt::format(fmt::runtime(f.given_as), prefix + std::string(f.given_by)));
  }
  if (f.held_in.empty()) return prefix + std::string(f.column);
  if (f.text_held) return fmt::format("json_extract({}{}, '$[{}]')", prefix, f.held_in, f.shift);
  // Its two bits: 0 the usual value, 1 the other, 2 null. A flag that is never null is its low bit
  // alone (a test of one bit per row where the page's pass tests three flags of every product).
  if (!f.nullable) return fmt::format("(({}{} & {}) {} 0)", prefix, f.held_in, 1 << f.shift, f.usual == 1 ? "=" : "<>");
  return f.usual == 1 ? fmt::format("nullif(1 - (({}{} >> {}) & 3), -1)", prefix, f.held_in, f.shift)
                      : fmt::format("nullif(({}{} >> {}) & 3, 2)", prefix, f.held_in, f.shift);
}

std::string kept_column_read(const KeptListTable& t, std::string_view column, std::string_view alias) {
  for (const auto& f : t.figures) {
    if (f.column == column) return kept_figure_read(f, alias);
  }
  return alias.empty() ? std::string(column) : fmt::format("{}.{}", alias, column);
}

std::string kept_row_id_sql(const KeptListTable& t, std::string_view alias) {
  const std::string id = alias.empty() ? std::string("id") : fmt::format("{}.id", alias);
  return t.id_order_key ? fmt::format("pos_id_value({})", id) : id;
}

std::string kept_member_json_sql(std::string_view member, std::string_view alias) {
  const KeptListTable& t = *kept_list_table(kProductsTable);
  const std::string text = member == "id" ? kept_row_id_sql(t, alias) : fmt::format("{}.f_{}", alias, member);
  return fmt::format("coalesce({0}, '\"' || {1} || '\"')",
                     kept_column_read(t, fmt::format("k_{}_json", member), alias), text);
}

KeptWalk kept_documents_walk(const KeptListTable& t) {
  return {fmt::format("{}_documents_walk", t.kept), fmt::format("business_id, {}, doc", documents_order_keys(t.kept))};
}

std::optional<KeptNarrowWalk> kept_narrow_walk(const KeptListTable& t) {
  if (t.kept != "invoice_list_rows") return std::nullopt;
  return KeptNarrowWalk{"invoice_list_rows_kind_walk", "(business_id=? AND k_quote=?)"};
}

std::span<const KeptSort> document_list_sorts() { return kDocumentSorts; }

std::string_view kept_sort_twin(const KeptListTable& t, std::string_view sort_key) {
  if (t.kept != "product_list_rows") return {};
  // The page's ties go by id both ways, so the twin's entries of one value come in the order the
  // page lists them; a value's run is read forward, the runs from the highest down.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTwins = {{
      {"price_desc", "product_list_rows_sort_price_asc"},
      {"stock_desc", "product_list_rows_sort_stock_asc"},
      {"created_desc", "product_list_rows_sort_created_asc"},
  }};
  for (const auto& [key, twin] : kTwins) {
    if (key == sort_key) return twin;
  }
  return {};
}

std::string kept_sort_order(const KeptListTable& t, std::string_view order) {
  std::string out(order);
  if (t.kept != "product_list_rows") return out;
  // A real that is whole (of any size an integer holds, -0 as 0) as that integer; SQLite compares
  // an integer with a real by value, so the rows sort as the reals do, ties and all.
  static constexpr std::array<std::string_view, 2> kReals = {
      "coalesce(CAST(json_extract(data, '$.price') AS REAL), 0)", "coalesce(CAST(" POS_PRODUCT_STOCK_SQL " AS REAL), 0)"};
  for (const auto real : kReals) {
    const std::string whole = fmt::format("CASE WHEN {0} = CAST({0} AS INTEGER) THEN CAST({0} AS INTEGER) ELSE {0} END", real);
    if (const auto at = out.find(real); at != std::string::npos) out.replace(at, real.size(), whole);
  }
  return out;
}

const KeptListTable* kept_list_table(std::string_view mirror) {
  for (const auto& t : kKeptLists) {
    if (t.mirror == mirror) return &t;
  }
  return nullptr;
}

namespace {

// `sql` over a table that holds its rows' ids as order keys, with each read of the row's own id as
// a value (a list's `id IN (...)`, a text joined to it by `||`) reading the id's text; every other
// `id` (an order, an index's key) stays the key, which sorts as the text does.
std::string kept_id_values_sql(const KeptListTable& t, std::string_view sql) {
  if (!t.id_order_key) return std::string(sql);
  std::string out;
  std::size_t copied = 0;
  for_each_row_word(sql, [&](std::string_view word, std::size_t begin, std::size_t end) {
    if (word != "id") return;
    const bool listed = sql.substr(end).starts_with(" IN (");
    const bool joined = sql.substr(0, begin).ends_with("|| ");
    if (!listed && !joined) return;
    out.append(sql.substr(copied, begin - copied));
    out += kept_row_id_sql(t);
    copied = end;
  });
  out.append(sql.substr(copied));
  return out;
}

}  // namespace

std::optional<std::string> kept_list_sql(const KeptListTable& t, std::string_view sql, std::string_view alias) {
  std::string out = kept_id_values_sql(t, sql);
  const std::string prefix = alias.empty() ? std::string() : fmt::format("{}.", alias);
  const auto replace_all = [&out](const std::string& from, const std::string& to) {
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  };
  const std::string quoted = sql_identifier(t.mirror);
  for (const auto& f : t.figures) replace_all(std::string(f.documents_sql), kept_figure_read(f, alias));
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

std::span<const kept::Key> product_class_count_keys() {
  // The business, then each flag of the products' rows the counts class them by, as the rows
  // hold it (the key's column its own).
  static const std::vector<kept::Key> keys = [] {
    std::vector<kept::Key> out = {{.column = "business_id", .decl = "TEXT", .expr = "business_id"}};
    for (const auto& f : kProductCounts.figures) {
      if (f.held_in.empty()) out.push_back({.column = f.column, .expr = f.column});
    }
    return out;
  }();
  return keys;
}

std::string_view product_class_count_columns() {
  static const std::string columns = [] {
    std::string out;
    for (const kept::Key& k : product_class_count_keys()) out += fmt::format("{}{}", out.empty() ? "" : ", ", k.column);
    return out;
  }();
  return columns;
}

const KeptListForm& kept_list_form(const KeptListTable& t) {
  static const std::array<KeptListForm, kKeptLists.size()> forms = [] {
    std::array<KeptListForm, kKeptLists.size()> out;
    for (std::size_t i = 0; i < kKeptLists.size(); ++i) {
      const KeptListTable& l = kKeptLists[i];
      out[i] = {table_sql(l), column_names(l), column_values(l, "{row}"),
                index_sql(l) + reconciled_products_index_sql(l),
                l.mirror == kProductsTable ? product_row_changed(l) : std::string()};
    }
    return out;
  }();
  for (std::size_t i = 0; i < kKeptLists.size(); ++i) {
    if (kKeptLists[i].kept == t.kept) return forms[i];
  }
  static const KeptListForm none;
  return none;
}

std::string product_list_rows_triggers(const kept::Figure&) {
  const KeptListTable* t = kept_list_table(kProductsTable);
  return t ? product_own_triggers(*t) : std::string();
}

}  // namespace pos
