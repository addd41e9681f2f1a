/*
 * Keeps a temporary table with one numbered mark per table name and row id, so a number read
 * earlier tells the rows noted since from those noted before.
 */
#include "core/store/answered_rows.hpp"

namespace pos {
namespace {

// Marks are numbered in the order they are made; only the latest ones can matter to a pull, whose
// request is out for seconds, so older ones are dropped as new ones come.
constexpr std::int64_t kMarksKept = 1000;

// Each function below calls this first, because a new connection starts without the temporary
// table.
StoreResult<void> ensure_table(Connection& c) {
  return c.execute_batch(
      "CREATE TEMP TABLE IF NOT EXISTS answered_rows (table_name TEXT NOT NULL, row_id TEXT NOT NULL, "
      "mark INTEGER NOT NULL, PRIMARY KEY (table_name, row_id)) WITHOUT ROWID;"
      "CREATE INDEX IF NOT EXISTS temp.answered_rows_mark ON answered_rows(mark);");
}

}  // namespace

StoreResult<void> note_answered_row(Connection& c, std::string_view table, std::string_view id) {
  if (auto made = ensure_table(c); !made) return made;
  // A row noted again moves to a new highest mark: with marks 1 and 2 held, noting the first row
  // again gives it 3, so a pull that took 2 still finds it.
  auto noted = c.execute(
      "INSERT INTO temp.answered_rows (table_name, row_id, mark) "
      "VALUES (?1, ?2, (SELECT coalesce(max(mark), 0) + 1 FROM temp.answered_rows)) "
      "ON CONFLICT (table_name, row_id) DO UPDATE SET mark = excluded.mark",
      {std::string(table), std::string(id)});
  if (!noted) return std::unexpected(noted.error());
  // With the newest mark at 1005, marks up to 5 go; the newest stays, so numbering carries on from
  // it.
  auto dropped = c.execute("DELETE FROM temp.answered_rows WHERE mark <= (SELECT max(mark) FROM temp.answered_rows) - ?1",
                           {kMarksKept});
  if (!dropped) return std::unexpected(dropped.error());
  return {};
}

StoreResult<std::int64_t> answered_rows_mark(Connection& c) {
  if (auto made = ensure_table(c); !made) return std::unexpected(made.error());
  // Gives 0 while nothing is marked; marks start at 1, so the first one made afterwards counts as
  // later.
  return c.query_int("SELECT coalesce(max(mark), 0) FROM temp.answered_rows");
}

StoreResult<std::set<std::string>> rows_answered_after(Connection& c, std::string_view table, std::int64_t mark) {
  if (auto made = ensure_table(c); !made) return std::unexpected(made.error());
  // Strictly greater, since the row holding `mark` itself was stored before the request.
  auto ids = c.query_texts("SELECT row_id FROM temp.answered_rows WHERE table_name = ?1 AND mark > ?2",
                           {std::string(table), mark});
  if (!ids) return std::unexpected(ids.error());
  return std::set<std::string>(ids->begin(), ids->end());
}

}  // namespace pos
