#include "core/books/journal_figures.hpp"

#include <fmt/core.h>

namespace pos {
namespace {

// A line's amount key in millionths: a value that is not a number (missing, text) is no amount,
// as the journal's readers count it.
std::string kept_amount_sql(std::string_view line, std::string_view key) {
  return fmt::format(
      "CAST(round(CASE WHEN typeof(json_extract({0}.data, '$.{1}')) IN ('integer', 'real') THEN "
      "json_extract({0}.data, '$.{1}') ELSE 0 END * 1000000) AS INTEGER)",
      line, key);
}

// The kept row of line `line` of entry `entry`, for each pair that `from_where` joins: only a line
// of a posted entry (`is_posted` true or 1) of a business, on a text account, counts.
std::string kept_lines_insert(std::string_view line, std::string_view entry, std::string_view from_where) {
  return fmt::format(
      "INSERT INTO journal_line_figures (line_id, entry_id, business_id, day, account_id, debit, credit) "
      "SELECT {0}.id, {1}.id, {1}.business_id, substr(json_extract({1}.data, '$.entry_date'), 1, 10), "
      "json_extract({0}.data, '$.account_id'), {3}, {4} {2} AND {1}.business_id IS NOT NULL AND "
      "json_extract({1}.data, '$.is_posted') = 1 AND typeof(json_extract({0}.data, '$.account_id')) = 'text';",
      line, entry, from_where, kept_amount_sql(line, "debit"), kept_amount_sql(line, "credit"));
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

// The key of the day sums a kept line `row` adds to; a line without a day is kept apart from one
// whose day is empty text.
std::string day_key(std::string_view row) {
  return fmt::format(
      "business_id = {0}.business_id AND dated = ({0}.day IS NOT NULL) AND day = coalesce({0}.day, '') AND "
      "account_id = {0}.account_id",
      row);
}

// The ledger's row of each kept line `k` that `from_where` meets with its line `l` and entry `e`:
// only where the ledger counts the line (its entry named by text, the entry's document naming the
// business of its column, dated by a text), with the values the ledger reads from the two
// documents, as SQLite gives them, so sorting and comparing the columns is sorting and comparing
// the documents' members. A missing `created_at` sorts first, as SQLite sorts a NULL: the key
// keeps whether there is one beside it (a key column cannot be NULL).
std::string ledger_lines_insert(std::string_view from_where) {
  return fmt::format(
      "INSERT OR REPLACE INTO journal_ledger_lines (business_id, account_id, sort_date, has_created, created, "
      "line_order, line_id, entry_id, entry_number, entry_date, description, reference, source_type, debit, credit) "
      "SELECT k.business_id, k.account_id, json_extract(e.data, '$.entry_date'), json_extract(e.data, "
      "'$.created_at') IS NOT NULL, coalesce(json_extract(e.data, '$.created_at'), 0), coalesce(json_extract(l.data, "
      "'$.line_order'), 0), k.line_id, k.entry_id, {1}, {2}, "
      "coalesce({3}, {4}), {5}, {6}, {7}, {8} {0} AND json_type(l.data, '$.journal_entry_id') = 'text' AND "
      "json_type(e.data, '$.business_id') = 'text' AND json_extract(e.data, '$.business_id') = k.business_id AND "
      "typeof(json_extract(e.data, '$.entry_date')) = 'text' AND k.day IS NOT NULL;",
      from_where, journal_text_sql("e", "entry_number", "''"), journal_text_sql("e", "entry_date", "NULL"),
      journal_text_sql("l", "description", "NULL"), journal_text_sql("e", "description", "NULL"), journal_text_sql("e", "reference", "NULL"),
      journal_text_sql("e", "source_type", "NULL"), journal_number_sql("l", "debit"), journal_number_sql("l", "credit"));
}

}  // namespace

std::string journal_text_sql(std::string_view alias, std::string_view key, std::string_view fallback) {
  return fmt::format("CASE json_type({0}.data, '$.{1}') WHEN 'text' THEN json_extract({0}.data, '$.{1}') ELSE {2} END",
                     alias, key, fallback);
}

std::string journal_number_sql(std::string_view alias, std::string_view key) {
  return fmt::format(
      "CASE WHEN json_type({0}.data, '$.{1}') IN ('integer', 'real') THEN json_extract({0}.data, '$.{1}') ELSE 0 END",
      alias, key);
}

StoreResult<void> create_journal_figures(Connection& c) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'journal_line_figures'");
  if (!had) return std::unexpected(had.error());
  auto had_entries =
      c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'journal_day_entries'");
  if (!had_entries) return std::unexpected(had_entries.error());
  auto had_ledger =
      c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'journal_ledger_lines'");
  if (!had_ledger) return std::unexpected(had_ledger.error());
  if (auto r = c.execute_batch(fmt::format(
          "CREATE INDEX IF NOT EXISTS cloud_journal_entries_unposted ON cloud_journal_entries(business_id) WHERE {};"
          "CREATE INDEX IF NOT EXISTS cloud_journal_entries_business_apart ON cloud_journal_entries(business_id) "
          "WHERE {};"
          "CREATE INDEX IF NOT EXISTS cloud_journal_lines_apart ON cloud_journal_lines(json_extract(data, "
          "'$.journal_entry_id')) WHERE {};"
          "CREATE TABLE IF NOT EXISTS journal_line_figures (line_id TEXT PRIMARY KEY NOT NULL, entry_id TEXT NOT "
          "NULL, business_id TEXT NOT NULL, day TEXT, account_id TEXT NOT NULL, debit INTEGER NOT NULL, credit "
          "INTEGER NOT NULL) WITHOUT ROWID;"
          "CREATE INDEX IF NOT EXISTS journal_line_figures_entry ON journal_line_figures(entry_id);"
          "CREATE INDEX IF NOT EXISTS journal_line_figures_account ON journal_line_figures(business_id, account_id, "
          "day, entry_id);"
          "CREATE TABLE IF NOT EXISTS journal_day_figures (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day "
          "TEXT NOT NULL, account_id TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL, lines INTEGER "
          "NOT NULL, PRIMARY KEY (business_id, dated, day, account_id)) WITHOUT ROWID;"
          "CREATE TABLE IF NOT EXISTS journal_day_entries (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day "
          "TEXT NOT NULL, entries INTEGER NOT NULL, PRIMARY KEY (business_id, dated, day)) WITHOUT ROWID;"
          // The sort keys and numbers take no affinity, so they keep the type the document gave.
          "CREATE TABLE IF NOT EXISTS journal_ledger_lines (business_id TEXT NOT NULL, account_id TEXT NOT NULL, "
          "sort_date NOT NULL, has_created INTEGER NOT NULL, created NOT NULL, line_order NOT NULL, line_id TEXT NOT "
          "NULL, entry_id TEXT NOT NULL, entry_number TEXT, entry_date TEXT, description TEXT, reference TEXT, "
          "source_type TEXT, debit, credit, PRIMARY KEY (business_id, account_id, sort_date, has_created, created, "
          "line_order, line_id)) WITHOUT ROWID;"
          "CREATE INDEX IF NOT EXISTS journal_ledger_lines_line ON journal_ledger_lines(line_id);",
          kEntryNotPostedSql, kEntryBusinessApartSql, kLineApartSql));
      !r) {
    return r;
  }
  if (*had == 0) {
    // A store made before the tables: the lines of the journal it holds, then their sums, before the
    // triggers that would add them one by one.
    if (auto r = c.execute_batch(
            kept_lines_insert("l", "e",
                              "FROM cloud_journal_lines l JOIN cloud_journal_entries e ON e.id = "
                              "json_extract(l.data, '$.journal_entry_id') WHERE 1") +
            "INSERT INTO journal_day_figures SELECT business_id, day IS NOT NULL, coalesce(day, ''), account_id, "
            "sum(debit), sum(credit), count(*) FROM journal_line_figures GROUP BY 1, 2, 3, 4;");
        !r) {
      return r;
    }
  }
  if (*had_entries == 0) {
    // Counted from the kept lines, which a store from before the count already holds.
    if (auto r = c.execute_batch(
            "INSERT INTO journal_day_entries SELECT business_id, day IS NOT NULL, coalesce(day, ''), "
            "count(DISTINCT entry_id) FROM journal_line_figures GROUP BY 1, 2, 3;");
        !r) {
      return r;
    }
  }
  if (*had_ledger == 0) {
    // From the kept lines, which a store from before the ledger's rows already holds.
    if (auto r = c.execute_batch(ledger_lines_insert(
            "FROM journal_line_figures k JOIN cloud_journal_lines l ON l.id = k.line_id JOIN cloud_journal_entries e "
            "ON e.id = k.entry_id WHERE 1"));
        !r) {
      return r;
    }
  }
  // An entry's kept lines all carry its business and day (an entry's change writes them all again),
  // so an entry counts once when its first kept line comes and goes with its last.
  return c.execute_batch(fmt::format(
      "CREATE TRIGGER IF NOT EXISTS journal_line_figures_added AFTER INSERT ON journal_line_figures BEGIN "
      "INSERT INTO journal_day_figures (business_id, dated, day, account_id, debit, credit, lines) VALUES "
      "(new.business_id, new.day IS NOT NULL, coalesce(new.day, ''), new.account_id, new.debit, new.credit, 1) "
      "ON CONFLICT (business_id, dated, day, account_id) DO UPDATE SET debit = debit + excluded.debit, credit = "
      "credit + excluded.credit, lines = lines + 1; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_line_figures_removed AFTER DELETE ON journal_line_figures BEGIN "
      "UPDATE journal_day_figures SET debit = debit - old.debit, credit = credit - old.credit, lines = lines - 1 "
      "WHERE {0}; DELETE FROM journal_day_figures WHERE {0} AND lines <= 0; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_day_entries_added AFTER INSERT ON journal_line_figures WHEN NOT EXISTS "
      "(SELECT 1 FROM journal_line_figures WHERE entry_id = new.entry_id AND line_id <> new.line_id) BEGIN "
      "INSERT INTO journal_day_entries (business_id, dated, day, entries) VALUES (new.business_id, new.day IS NOT "
      "NULL, coalesce(new.day, ''), 1) ON CONFLICT (business_id, dated, day) DO UPDATE SET entries = entries + 1; "
      "END;"
      "CREATE TRIGGER IF NOT EXISTS journal_day_entries_removed AFTER DELETE ON journal_line_figures WHEN NOT EXISTS "
      "(SELECT 1 FROM journal_line_figures WHERE entry_id = old.entry_id) BEGIN UPDATE journal_day_entries SET "
      "entries = entries - 1 WHERE {3}; DELETE FROM journal_day_entries WHERE {3} AND entries <= 0; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_ledger_lines_added AFTER INSERT ON journal_line_figures BEGIN {4} END;"
      "CREATE TRIGGER IF NOT EXISTS journal_ledger_lines_removed AFTER DELETE ON journal_line_figures BEGIN DELETE "
      "FROM journal_ledger_lines WHERE line_id = old.line_id; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_line_insert AFTER INSERT ON cloud_journal_lines BEGIN "
      "DELETE FROM journal_line_figures WHERE line_id = new.id; {1} END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_line_delete AFTER DELETE ON cloud_journal_lines BEGIN "
      "DELETE FROM journal_line_figures WHERE line_id = old.id; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_line_update AFTER UPDATE OF id, data ON cloud_journal_lines "
      "BEGIN DELETE FROM journal_line_figures WHERE line_id = old.id; {1} END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_entry_insert AFTER INSERT ON cloud_journal_entries BEGIN "
      "DELETE FROM journal_line_figures WHERE entry_id = new.id; {2} END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_entry_delete AFTER DELETE ON cloud_journal_entries BEGIN "
      "DELETE FROM journal_line_figures WHERE entry_id = old.id; END;"
      "CREATE TRIGGER IF NOT EXISTS journal_figures_entry_update AFTER UPDATE OF id, business_id, data ON "
      "cloud_journal_entries BEGIN DELETE FROM journal_line_figures WHERE entry_id = old.id; {2} END;",
      day_key("old"), lines_of_line("new"), lines_of_entry("new"),
      "business_id = old.business_id AND dated = (old.day IS NOT NULL) AND day = coalesce(old.day, '')",
      ledger_lines_insert("FROM (SELECT new.business_id AS business_id, new.account_id AS account_id, new.day AS "
                          "day, new.line_id AS line_id, new.entry_id AS entry_id) k JOIN cloud_journal_lines l ON "
                          "l.id = k.line_id JOIN cloud_journal_entries e ON e.id = k.entry_id WHERE 1")));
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
  auto st = c.prepare(fmt::format(
      "SELECT account_id, total(debit), total(credit), total(CASE WHEN {0} THEN debit END), total(CASE WHEN {0} THEN "
      "credit END) FROM journal_day_figures WHERE business_id = ?1{1} GROUP BY account_id",
      in_period, bounds));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  std::unordered_map<std::string, AccountPostedSums, TextHash, std::equal_to<>> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto account = st->text(0);
    if (!account) return std::unexpected(account.error());
    AccountPostedSums sums;
    double* figures[] = {&sums.debit, &sums.credit, &sums.period_debit, &sums.period_credit};
    for (int k = 0; k < 4; ++k) {
      auto micro = st->real(k + 1);
      if (!micro) return std::unexpected(micro.error());
      *figures[k] = *micro / 1000000;
    }
    out.emplace(std::move(*account), sums);
  }
}

}  // namespace pos
