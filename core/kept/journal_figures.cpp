#include "core/kept/journal_figures.hpp"

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_numbers_of.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/store/meta.hpp"
#include "core/store/sql_functions.hpp"

namespace pos {
namespace {

// A line's amount key as a number: a value that is not a number (missing, text) is no amount,
// as the journal's readers count it.
std::string kept_number_sql(std::string_view line, std::string_view key) {
  return fmt::format(
      "CASE WHEN typeof(json_extract({0}.data, '$.{1}')) IN ('integer', 'real') THEN json_extract({0}.data, '$.{1}') "
      "ELSE 0 END",
      line, key);
}

// The amount in millionths in two integers, high * 10^12 + low with |low| < 10^12, so a day's sum
// and a sum of days are added exactly however large they grow. Below 9e12 the millionths are
// those one multiplication and rounding give; above, the whole part and the fraction are taken
// apart first, as the millionths no longer fit one integer. Past 9e18 (no shop's amount) the
// high part alone, to the nearest million.
std::string kept_part_sql(std::string_view line, std::string_view key, bool high) {
  const std::string v = kept_number_sql(line, key);
  const std::string whole = fmt::format("CAST({} AS INTEGER)", v);
  const std::string rest =
      fmt::format("({1} % 1000000 * 1000000 + CAST(round(({0} - {1}) * 1000000) AS INTEGER))", v, whole);
  const std::string small = fmt::format("CAST(round({} * 1000000) AS INTEGER)", v);
  if (!high) {
    return fmt::format("CASE WHEN abs({0}) < 9e12 THEN {1} % 1000000000000 WHEN abs({0}) < 9e18 THEN {2} % "
                       "1000000000000 ELSE 0 END",
                       v, small, rest);
  }
  return fmt::format(
      "CASE WHEN abs({0}) < 9e12 THEN {1} / 1000000000000 WHEN abs({0}) < 9e18 THEN {2} / 1000000 + {3} / "
      "1000000000000 ELSE CAST(round({0} / 1000000) AS INTEGER) END",
      v, small, whole, rest);
}

std::string kept_amount_sql(std::string_view line, std::string_view key) { return kept_part_sql(line, key, false); }
std::string kept_amount_high_sql(std::string_view line, std::string_view key) { return kept_part_sql(line, key, true); }

// The columns of line `line` of entry `entry` as the figures count them (the documents' own
// reading, where the kept lines are not whole).
std::string kept_lines_columns(std::string_view line, std::string_view entry) {
  return fmt::format(
      "{1}.id AS entry_id, {0}.id AS line_id, {1}.business_id AS business_id, substr(json_extract({1}.data, "
      "'$.entry_date'), 1, 10) AS day, json_extract({0}.data, '$.account_id') AS account_id, {2} AS debit, {3} AS "
      "credit, {4} AS debit_high, {5} AS credit_high",
      line, entry, kept_amount_sql(line, "debit"), kept_amount_sql(line, "credit"), kept_amount_high_sql(line, "debit"),
      kept_amount_high_sql(line, "credit"));
}

// Only a line of a posted entry (`is_posted` true or 1) of a business, on a text account, counts.
std::string kept_lines_terms(std::string_view line, std::string_view entry) {
  return fmt::format(
      "{1}.business_id IS NOT NULL AND json_extract({1}.data, '$.is_posted') = 1 AND "
      "typeof(json_extract({0}.data, '$.account_id')) = 'text'",
      line, entry);
}

// The kept row of line `line` of entry `entry`, for each pair that `from_where` joins: which line
// of which entry counts. What it counts (business, day, account, amounts) is read from the two
// documents whenever it is added or taken away: a kept line goes before its documents change.
std::string kept_lines_insert(std::string_view line, std::string_view entry, std::string_view from_where) {
  return fmt::format("INSERT INTO journal_line_figures (entry_id, line_id) SELECT {1}.id, {0}.id {2} AND {3};", line,
                     entry, from_where, kept_lines_terms(line, entry));
}

// What the kept line `row` (`new` or `old`) counts, read from its documents, as a subquery `k`
// with the columns of kept_lines_columns.
std::string counted_of(std::string_view row) {
  return fmt::format(
      "(SELECT {2} FROM cloud_journal_lines l CROSS JOIN cloud_journal_entries e WHERE e.id = {0}.entry_id AND l.id = "
      "{0}.line_id) {1}",
      row, "k", kept_lines_columns("l", "e"));
}

// A line row (`new`) meets its entry by the entry's key.
std::string lines_of_line(std::string_view line) {
  return kept_lines_insert(line, "e",
                           fmt::format("FROM cloud_journal_entries e WHERE e.id = json_extract({}.data, "
                                       "'$.journal_entry_id')",
                                       line));
}

// An entry row (`new`) meets its lines through the lines' index by entry; the "+" takes the
// affinity off the id, which would keep that index from serving.
std::string lines_of_entry(std::string_view entry) {
  return kept_lines_insert(
      "l", entry, fmt::format("FROM cloud_journal_lines l WHERE json_extract(l.data, '$.journal_entry_id') = +{}.id", entry));
}

// The kept line of a line row (`old` or `new`): its entry as the join met it (the entry's text id
// is what the line's member reads as under text affinity).
std::string kept_line_of(std::string_view line) {
  return fmt::format("entry_id = json_extract({0}.data, '$.journal_entry_id') AND line_id = {0}.id", line);
}

// The ledger's sort keys of line `l` of entry `e`: the entry's date and the line's order as
// SQLite gives them from the documents, and between them the entry's `created_at` as a rank and a
// rest (journal_created_rank_sql), so sorting and comparing the columns is sorting and comparing
// the documents' members.
const std::string (&ledger_sort_keys())[4] {
  static const std::string keys[] = {"json_extract(e.data, '$.entry_date')", journal_created_rank_sql("e"),
                                     journal_created_rest_sql("e"),
                                     "coalesce(json_extract(l.data, '$.line_order'), 0)"};
  return keys;
}

// The source types the ledger keeps as small numbers (their place here), the commonest first:
// a number in no more than a byte where the text would take one a letter. Another text is kept
// as it is. Changing the list changes the kept form (its version).
constexpr std::string_view kLedgerSourceTypes[] = {"pos_sale",     "expense",         "invoice",  "pos_payment",
                                                   "pos_return",   "invoice_payment", "bill_payment",
                                                   "supplier_bill", "expense_payment", "reversal", "tax_payment",
                                                   "manual"};

// A source type `text` (SQL, a text or NULL) as the ledger keeps it.
std::string ledger_source_kept_sql(std::string_view text) {
  std::string sql = fmt::format("CASE {}", text);
  for (std::size_t k = 0; k < std::size(kLedgerSourceTypes); ++k) {
    sql += fmt::format(" WHEN '{}' THEN {}", kLedgerSourceTypes[k], k);
  }
  return sql + fmt::format(" ELSE {} END", text);
}

// A document's amount as the ledger keeps it: whole cents as an integer where the cents give the
// same number back (most amounts, in a few bytes), else the number itself as a real, so the
// column's type says which. A zero that is no integer stays as it is (it may be a negative zero).
std::string ledger_amount_kept_sql(std::string_view alias, std::string_view key) {
  return fmt::format(
      "CASE WHEN abs({0}) < 1e11 AND (typeof({0}) = 'integer' OR ({0} <> 0 AND round({0} * 100) / 100.0 = {0})) "
      "THEN CAST(round({0} * 100) AS INTEGER) ELSE CAST({0} AS REAL) END",
      journal_number_sql(alias, key));
}

// The ledger's columns of kept line `k` with its line `l` and entry `e`: the number of its business
// and account (`account`), the sort keys, the texts and numbers the ledger reads from the two
// documents. The entry's date shows as the sort date, which is the entry's date text. The
// description, which names the entry's source document by its id (a sale's "pos_sale <id>"), is
// kept with its ids packed (packed_ids.hpp).
std::string ledger_lines_columns(std::string_view account) {
  const auto& keys = ledger_sort_keys();
  return fmt::format(
      "{11} AS account_n, {7} AS sort_date, {8} AS "
      "created_rank, {9} AS created, {10} AS line_order, k.line_id AS line_id, k.entry_id AS entry_id, {0} AS "
      "entry_number, pos_packed_ids(coalesce({1}, {2})) AS description, {3} AS reference, {4} AS source_type, {5} AS debit, {6} AS "
      "credit",
      journal_text_sql("e", "entry_number", "''"), journal_text_sql("l", "description", "NULL"),
      journal_text_sql("e", "description", "NULL"), journal_text_sql("e", "reference", "NULL"),
      ledger_source_kept_sql(journal_text_sql("e", "source_type", "NULL")), ledger_amount_kept_sql("l", "debit"),
      ledger_amount_kept_sql("l", "credit"), keys[0], keys[1], keys[2], keys[3], account);
}

// A ledger's rows begin with a small number for their business and account, not the two ids.
constexpr kept::NumberedColumn kLedgerAccountColumns[] = {{"business_id", "TEXT NOT NULL"},
                                                          {"account_id", "TEXT NOT NULL"}};
constexpr kept::NumbersTable kLedgerAccounts{"journal_ledger_accounts", "n", kLedgerAccountColumns};
constexpr std::string_view kLedgerAccountOfLine = "json_extract(l.data, '$.account_id')";

// The number journal_ledger_accounts gives the business and account of line `l` of entry `e`.
const std::string& ledger_account_of() {
  static const std::string sql = kept::number_of_sql(kLedgerAccounts, {"e.business_id", kLedgerAccountOfLine}, "");
  return sql;
}

// Only where the ledger counts the line: its entry named by text, the entry's document naming the
// business of its column, dated by a text.
constexpr std::string_view kLedgerLinesTerms =
    "json_type(l.data, '$.journal_entry_id') = 'text' AND json_type(e.data, '$.business_id') = 'text' AND "
    "json_extract(e.data, '$.business_id') = e.business_id AND typeof(json_extract(e.data, '$.entry_date')) = "
    "'text'";

// The ledger's row of each kept line `k` that `from_where` meets with its line `l` and entry `e`,
// its business and account numbered first where they are new.
std::string ledger_lines_insert(std::string_view from_where) {
  return fmt::format(
      "{3}"
      "INSERT OR REPLACE INTO journal_ledger_lines (account_n, sort_date, created_rank, created, line_order, "
      "line_id, entry_id, entry_number, description, reference, source_type, debit, credit) SELECT {0} {1} AND {2};",
      ledger_lines_columns(ledger_account_of()), from_where, kLedgerLinesTerms,
      kept::give_number_sql(kLedgerAccounts, {"e.business_id", kLedgerAccountOfLine}, kLedgerLinesTerms,
                            kept::Unnumbered::number_null, from_where));
}

// The kept tables worked out from the documents, under the tables' own names and with their
// columns, for the reads while the kept lines are made in the background.
const std::string& journal_documents_ctes() {
  static const std::string sql = fmt::format(
      // The lines first, each meeting its entry by the entry's key (the other way the lines' index by
      // entry cannot serve a line naming its entry by a number).
      "journal_line_figures AS (SELECT {0} FROM "
      "cloud_journal_lines l CROSS JOIN cloud_journal_entries e ON e.id = json_extract(l.data, '$.journal_entry_id') "
      "WHERE {1}), "
      "journal_day_figures AS (SELECT business_id, day IS NOT NULL AS dated, coalesce(day, '') AS day, account_id, "
      "sum(debit) % 1000000000000 AS debit, sum(credit) % 1000000000000 AS credit, count(*) AS lines, "
      "sum(debit_high) + sum(debit) / 1000000000000 AS debit_high, sum(credit_high) + sum(credit) / 1000000000000 AS "
      "credit_high FROM journal_line_figures GROUP BY 1, 2, 3, 4), "
      "journal_day_entries AS (SELECT business_id, day IS NOT NULL AS dated, coalesce(day, '') AS day, "
      "count(DISTINCT entry_id) AS entries FROM journal_line_figures GROUP BY 1, 2, 3), "
      // A business and account are numbered by themselves (the table's numbers are the store's own).
      "journal_ledger_accounts AS (SELECT DISTINCT business_id, account_id, json_array(business_id, account_id) AS "
      "n FROM journal_line_figures), "
      "journal_ledger_lines AS (SELECT {2} FROM journal_line_figures k JOIN cloud_journal_lines l ON l.id = "
      "k.line_id JOIN cloud_journal_entries e ON e.id = k.entry_id WHERE {3})",
      kept_lines_columns("l", "e"), kept_lines_terms("l", "e"),
      ledger_lines_columns("json_array(e.business_id, json_extract(l.data, '$.account_id'))"), kLedgerLinesTerms);
  return sql;
}

// The kept form's version: another one is made again, in the background.
constexpr std::string_view kJournalFiguresVersionKey = "journal_figures_version";
// (7: a text holding a NUL kept whole, where the forms before cut it there, so their rows are
// made again.)
constexpr std::string_view kJournalFiguresVersion = "7";

const std::string& journal_figures_tables() {
  static const std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS journal_line_figures (entry_id TEXT NOT NULL, line_id TEXT NOT NULL, PRIMARY KEY "
      "(entry_id, line_id)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS journal_day_figures (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day "
      "TEXT NOT NULL, account_id TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL, lines INTEGER "
      "NOT NULL, debit_high INTEGER NOT NULL, credit_high INTEGER NOT NULL, PRIMARY KEY (business_id, dated, day, "
      "account_id)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS journal_day_entries (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day "
      "TEXT NOT NULL, entries INTEGER NOT NULL, PRIMARY KEY (business_id, dated, day)) WITHOUT ROWID;"
      "{}"
      // The sort keys and amounts take no affinity, so they keep the type they were given.
      "CREATE TABLE IF NOT EXISTS journal_ledger_lines (account_n INTEGER NOT NULL, sort_date NOT NULL, created_rank "
      "INTEGER NOT NULL, created NOT NULL, line_order NOT NULL, line_id TEXT NOT NULL, entry_id TEXT NOT NULL, "
      "entry_number TEXT, description TEXT, reference TEXT, source_type, debit, credit, PRIMARY KEY (account_n, "
      "sort_date, created_rank, created, line_order, line_id)) WITHOUT ROWID;",
      kept::numbers_table_sql(kLedgerAccounts));
  return sql;
}

// Every trigger of the kept journal figures, of this form or an older one.
constexpr std::string_view kJournalFiguresTriggersDrop =
    "DROP TRIGGER IF EXISTS journal_line_figures_added; DROP TRIGGER IF EXISTS journal_line_figures_removed; "
    "DROP TRIGGER IF EXISTS journal_day_entries_added; DROP TRIGGER IF EXISTS journal_day_entries_removed; "
    "DROP TRIGGER IF EXISTS journal_ledger_lines_added; DROP TRIGGER IF EXISTS journal_ledger_lines_removed; "
    "DROP TRIGGER IF EXISTS journal_figures_line_insert; DROP TRIGGER IF EXISTS journal_figures_line_delete; "
    "DROP TRIGGER IF EXISTS journal_figures_line_update; DROP TRIGGER IF EXISTS journal_figures_entry_insert; "
    "DROP TRIGGER IF EXISTS journal_figures_entry_delete; DROP TRIGGER IF EXISTS journal_figures_entry_update; "
    "DROP TRIGGER IF EXISTS journal_figures_line_unkept; DROP TRIGGER IF EXISTS journal_figures_entry_unkept;";
// And every table.
constexpr std::string_view kJournalFiguresTablesDrop =
    "DROP TABLE IF EXISTS journal_ledger_lines; DROP TABLE IF EXISTS journal_ledger_accounts; DROP TABLE IF EXISTS "
    "journal_day_entries; DROP TABLE IF EXISTS "
    "journal_day_figures; DROP TABLE IF EXISTS journal_line_figures;";

}  // namespace

std::string journal_text_sql(std::string_view alias, std::string_view key, std::string_view fallback) {
  return document_text_sql(alias, key, fallback);
}

std::string journal_number_sql(std::string_view alias, std::string_view key) {
  return fmt::format(
      "CASE WHEN json_type({0}.data, '$.{1}') IN ('integer', 'real') THEN json_extract({0}.data, '$.{1}') ELSE 0 END",
      alias, key);
}

std::string journal_kept_amount_sql(std::string_view line, std::string_view key) { return kept_amount_sql(line, key); }
std::string journal_kept_amount_high_sql(std::string_view line, std::string_view key) {
  return kept_amount_high_sql(line, key);
}

double journal_kept_value(__int128 millionths) {
  // Below 2^53 the millionths are one exact double, divided once; above, the whole part and the
  // rest apart, so the answer is not rounded twice over.
  constexpr __int128 kExact = __int128{1} << 53;
  if (millionths < kExact && millionths > -kExact) return static_cast<double>(millionths) / 1000000;
  return static_cast<double>(millionths / 1000000) + static_cast<double>(millionths % 1000000) / 1000000;
}

// The rank: none first (-3, as SQLite sorts a NULL), then a number (-2), then a text before the
// date (0), one that begins with the date (1), one after it (2), as SQLite orders those values; a
// text that begins with the date can only fall between the other two. Within rank 1 the rest is
// what follows the date, which orders as the whole text does; within the others it is the value.
// The common ranks are 0 and 1, which SQLite keeps in no bytes.
std::string journal_created_rank_sql(std::string_view entry) {
  return fmt::format(
      "CASE WHEN json_extract({0}.data, '$.created_at') IS NULL THEN -3 WHEN typeof(json_extract({0}.data, "
      "'$.created_at')) <> 'text' THEN -2 WHEN json_extract({0}.data, '$.created_at') < json_extract({0}.data, "
      "'$.entry_date') THEN 0 WHEN substr(json_extract({0}.data, '$.created_at'), 1, length(json_extract({0}.data, "
      "'$.entry_date'))) = json_extract({0}.data, '$.entry_date') THEN 1 ELSE 2 END",
      entry);
}

std::string journal_created_rest_sql(std::string_view entry) {
  return fmt::format(
      "CASE WHEN json_extract({0}.data, '$.created_at') IS NULL THEN 0 WHEN typeof(json_extract({0}.data, "
      "'$.created_at')) = 'text' AND json_extract({0}.data, '$.created_at') >= json_extract({0}.data, "
      "'$.entry_date') AND substr(json_extract({0}.data, '$.created_at'), 1, length(json_extract({0}.data, "
      "'$.entry_date'))) = json_extract({0}.data, '$.entry_date') THEN substr(json_extract({0}.data, "
      "'$.created_at'), length(json_extract({0}.data, '$.entry_date')) + 1) ELSE json_extract({0}.data, "
      "'$.created_at') END",
      entry);
}

std::string journal_ledger_source_sql(std::string_view column) {
  std::string sql = fmt::format("CASE {}", column);
  for (std::size_t k = 0; k < std::size(kLedgerSourceTypes); ++k) {
    sql += fmt::format(" WHEN {} THEN '{}'", k, kLedgerSourceTypes[k]);
  }
  return sql + fmt::format(" ELSE {} END", column);
}

std::string journal_ledger_amount_sql(std::string_view column) {
  return fmt::format("CASE WHEN typeof({0}) = 'integer' THEN {0} / 100.0 ELSE {0} END", column);
}

namespace {

// The triggers that keep the figures: on the kept lines (the day sums, the day counts, the ledger's
// rows) and on the journal's two mirror tables (the kept lines). A kept line holds only which line
// of which entry counts: what it adds and takes away is read from the two documents, which are as
// they were when it was kept (it goes before either changes, and is made again after).
std::string journal_figures_triggers() {
  const auto& keys = ledger_sort_keys();
  // An entry's kept lines all carry its business and day (an entry's change writes them all again),
  // so an entry counts once when its first kept line comes and goes with its last.
  return fmt::format(
      // A line taken away adds its amounts negated; a sum is kept as high * 10^12 + low, the low
      // part carried into the high one at each step, so neither can overflow.
      "CREATE TRIGGER IF NOT EXISTS journal_line_figures_added AFTER INSERT ON journal_line_figures BEGIN "
      "INSERT INTO journal_day_figures (business_id, dated, day, account_id, debit, credit, lines, debit_high, "
      "credit_high) SELECT k.business_id, k.day IS NOT NULL, coalesce(k.day, ''), k.account_id, k.debit, k.credit, 1, "
      "k.debit_high, k.credit_high FROM {0} WHERE 1 {12}; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_line_figures_removed AFTER DELETE ON journal_line_figures BEGIN "
      "INSERT INTO journal_day_figures (business_id, dated, day, account_id, debit, credit, lines, debit_high, "
      "credit_high) SELECT k.business_id, k.day IS NOT NULL, coalesce(k.day, ''), k.account_id, -k.debit, -k.credit, "
      "-1, -k.debit_high, -k.credit_high FROM {1} WHERE 1 {12}; DELETE FROM journal_day_figures WHERE (business_id, "
      "dated, day, account_id) = (SELECT k.business_id, k.day IS NOT NULL, coalesce(k.day, ''), k.account_id FROM "
      "{1}) AND lines <= 0; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_day_entries_added AFTER INSERT ON journal_line_figures WHEN NOT EXISTS "
      "(SELECT 1 FROM journal_line_figures WHERE entry_id = new.entry_id AND line_id <> new.line_id) BEGIN "
      "INSERT INTO journal_day_entries (business_id, dated, day, entries) SELECT k.business_id, k.day IS NOT NULL, "
      "coalesce(k.day, ''), 1 FROM {0} WHERE 1 ON CONFLICT (business_id, dated, day) DO UPDATE SET entries = "
      "entries + 1; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_day_entries_removed AFTER DELETE ON journal_line_figures WHEN NOT EXISTS "
      "(SELECT 1 FROM journal_line_figures WHERE entry_id = old.entry_id) BEGIN UPDATE journal_day_entries SET "
      "entries = entries - 1 WHERE (business_id, dated, day) = (SELECT k.business_id, k.day IS NOT NULL, "
      "coalesce(k.day, '') FROM {1}); DELETE FROM journal_day_entries WHERE (business_id, dated, day) = (SELECT "
      "k.business_id, k.day IS NOT NULL, coalesce(k.day, '') FROM {1}) AND entries <= 0; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_ledger_lines_added AFTER INSERT ON journal_line_figures BEGIN {4} END;"
      // The ledger's row by its own key, read from the documents as they still are.
      "CREATE TRIGGER IF NOT EXISTS journal_ledger_lines_removed AFTER DELETE ON journal_line_figures BEGIN DELETE "
      "FROM journal_ledger_lines WHERE (account_n, sort_date, created_rank, created, line_order, line_id) = (SELECT "
      "{11}, {7}, {8}, {9}, {10}, l.id FROM "
      "cloud_journal_lines l CROSS JOIN cloud_journal_entries e WHERE e.id = old.entry_id AND l.id = old.line_id); "
      "END;"
      // A kept line is taken away before its line or entry changes or goes, while the documents still
      // give what it counted and its ledger row's key, and made again after.
      "CREATE TRIGGER IF NOT EXISTS journal_figures_line_insert AFTER INSERT ON cloud_journal_lines BEGIN {2} END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_line_delete BEFORE DELETE ON cloud_journal_lines BEGIN "
      "DELETE FROM journal_line_figures WHERE {6}; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_line_unkept BEFORE UPDATE OF id, data ON cloud_journal_lines "
      "BEGIN DELETE FROM journal_line_figures WHERE {6}; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_line_update AFTER UPDATE OF id, data ON cloud_journal_lines "
      "BEGIN {2} END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_entry_insert AFTER INSERT ON cloud_journal_entries BEGIN {3} "
      "END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_entry_delete BEFORE DELETE ON cloud_journal_entries BEGIN "
      "DELETE FROM journal_line_figures WHERE entry_id = old.id; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_entry_unkept BEFORE UPDATE OF id, business_id, data ON "
      "cloud_journal_entries BEGIN DELETE FROM journal_line_figures WHERE entry_id = old.id; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_entry_update AFTER UPDATE OF id, business_id, data ON "
      "cloud_journal_entries BEGIN {3} END;",
      counted_of("new"), counted_of("old"), lines_of_line("new"), lines_of_entry("new"),
      ledger_lines_insert("FROM (SELECT new.line_id AS line_id, new.entry_id AS entry_id) k JOIN cloud_journal_lines l "
                          "ON l.id = k.line_id JOIN cloud_journal_entries e ON e.id = k.entry_id WHERE 1"),
      kept_line_of("new"), kept_line_of("old"), keys[0], keys[1], keys[2], keys[3], ledger_account_of(),
      "ON CONFLICT (business_id, dated, day, account_id) DO UPDATE SET debit = (debit + excluded.debit) % "
      "1000000000000, debit_high = debit_high + excluded.debit_high + (debit + excluded.debit) / 1000000000000, "
      "credit = (credit + excluded.credit) % 1000000000000, credit_high = credit_high + excluded.credit_high + "
      "(credit + excluded.credit) / 1000000000000, lines = lines + excluded.lines");
}

}  // namespace

StoreResult<void> create_journal_figures(Connection& c) {
  if (auto r = c.execute_batch(fmt::format(
          "CREATE INDEX IF NOT EXISTS cloud_journal_entries_unposted ON cloud_journal_entries(business_id) WHERE {};"
          "CREATE INDEX IF NOT EXISTS cloud_journal_entries_business_apart ON cloud_journal_entries(business_id) "
          "WHERE {};"
          "CREATE INDEX IF NOT EXISTS cloud_journal_lines_apart ON cloud_journal_lines(json_extract(data, "
          "'$.journal_entry_id')) WHERE {};",
          kEntryNotPostedSql, kEntryBusinessApartSql, kLineApartSql));
      !r) {
    return r;
  }
  auto version = meta_get(c, kJournalFiguresVersionKey);
  if (!version) return std::unexpected(version.error());
  auto present = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('journal_line_figures', "
      "'journal_day_figures', 'journal_day_entries', 'journal_ledger_lines', 'journal_ledger_accounts')");
  if (!present) return std::unexpected(present.error());
  const std::string triggers = journal_figures_triggers();
  if (*version == kJournalFiguresVersion && *present == 5) {
    return c.execute_batch(journal_figures_tables() + triggers);
  }
  // New, or of another form: made again from the journal in the background, the reads answering
  // from the documents meanwhile; the triggers keep every write from now on.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = put_away_kept_tables(c, {"journal_ledger_lines", "journal_ledger_accounts", "journal_day_entries",
                                        "journal_day_figures", "journal_line_figures"});
      !r) {
    return r;
  }
  if (auto r = c.execute_batch(std::string(kJournalFiguresTriggersDrop) + std::string(kJournalFiguresTablesDrop) +
                               journal_figures_tables() + triggers);
      !r) {
    return r;
  }
  if (auto r = start_kept_build(c, kJournalFiguresBuild); !r) return r;
  if (auto r = meta_set(c, kJournalFiguresVersionKey, kJournalFiguresVersion); !r) return r;
  return tx->commit();
}

StoreResult<void> run_journal_figures_build(Connection& c, std::int64_t from, std::int64_t to) {
  // A line the triggers kept since the build began is kept as its documents are now: left as it is.
  static const std::string sql = kept_lines_insert(
      "l", "e",
      "FROM cloud_journal_lines l JOIN cloud_journal_entries e ON e.id = json_extract(l.data, '$.journal_entry_id') "
      "WHERE l.rowid > ?1 AND l.rowid <= ?2 AND NOT EXISTS (SELECT 1 FROM journal_line_figures x WHERE x.entry_id = "
      "e.id AND x.line_id = l.id)");
  if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  return {};
}

StoreResult<std::string> journal_read_sql(Connection& c, std::string_view sql) {
  auto build = kept_build_state(c, kJournalFiguresBuild);
  if (!build) return std::unexpected(build.error());
  if (build->whole) return std::string(sql);
  constexpr std::string_view kWith = "WITH ";
  if (sql.starts_with(kWith)) return fmt::format("WITH {}, {}", journal_documents_ctes(), sql.substr(kWith.size()));
  return fmt::format("WITH {} {}", journal_documents_ctes(), sql);
}

StoreResult<std::unordered_map<std::string, AccountPostedSums, TextHash, std::equal_to<>>> journal_posted_sums(
    Connection& c, std::string_view business_id, std::optional<std::string_view> from,
    std::optional<std::string_view> to, std::optional<std::string_view> period_from) {
  SqlParams params{std::string(business_id)};
  std::string bounds;
  const auto bind = [&](std::string_view text) {
    params.emplace_back(std::string(text));
    return params.size();
  };
  if (from) bounds += fmt::format(" AND dated = 1 AND day >= ?{}", bind(*from));
  if (to) bounds += fmt::format(" AND dated = 1 AND day <= ?{}", bind(*to));
  const std::string in_period =
      period_from ? fmt::format("dated = 1 AND day >= ?{}", bind(*period_from)) : std::string("1");
  // Each account's sums within and before the period apart, the high and low parts each summed
  // exactly, the two sides added before they are rounded once.
  auto sql = journal_read_sql(
      c, fmt::format("SELECT account_id, {0} AS in_period, sum(debit_high), sum(debit), sum(credit_high), sum(credit) "
                     "FROM journal_day_figures WHERE business_id = ?1{1} GROUP BY account_id, in_period",
                     in_period, bounds));
  if (!sql) return std::unexpected(sql.error());
  auto st = c.prepare(*sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  // Debit and credit in millionths, of the whole range and of the period.
  struct Exact {
    __int128 sums[4] = {};
  };
  std::unordered_map<std::string, Exact, TextHash, std::equal_to<>> exact;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto account = st->text(0);
    if (!account) return std::unexpected(account.error());
    auto period = st->int64(1);
    if (!period) return std::unexpected(period.error());
    std::int64_t parts[4];
    for (int k = 0; k < 4; ++k) {
      auto part = st->int64(k + 2);
      if (!part) return std::unexpected(part.error());
      parts[k] = *part;
    }
    Exact& e = exact[*account];
    for (int side = 0; side < 2; ++side) {
      const __int128 v = static_cast<__int128>(parts[2 * side]) * 1000000000000 + parts[2 * side + 1];
      e.sums[side] += v;
      if (*period) e.sums[2 + side] += v;
    }
  }
  std::unordered_map<std::string, AccountPostedSums, TextHash, std::equal_to<>> out;
  for (auto& [account, e] : exact) {
    out.emplace(account, AccountPostedSums{journal_kept_value(e.sums[0]), journal_kept_value(e.sums[1]),
                                           journal_kept_value(e.sums[2]), journal_kept_value(e.sums[3])});
  }
  return out;
}

}  // namespace pos
