#include "core/kept/kept_counts.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_rows.hpp"

namespace pos::kept {
namespace {

// A key's value over the source row named `row` ("new", "old", or none for the source's own
// columns): its SQL over {row}, or the column of the row it names.
std::string class_value(const Key& k, std::string_view row) {
  if (k.expr.find("{row}") != std::string_view::npos) return on_source_row(k.expr, row);
  return row.empty() ? std::string(k.expr) : fmt::format("{}.{}", row, k.expr);
}

// Each key written by `each` ({0} its column, {1} its value over `row`), `between` them.
std::string class_terms(const Figure& f, std::string_view row, std::string_view each, std::string_view between) {
  std::string out;
  for (const Key& k : f.keys) {
    if (!out.empty()) out += between;
    out += fmt::format(fmt::runtime(each), k.column, class_value(k, row));
  }
  return out;
}

// The side's `filed` over `row`.
std::string filed_sql(const Side& s, std::string_view row) { return on_source_row(s.filed, row); }

// The same as a condition before another ("... AND "); empty where every row counts.
std::string filed_before(const Side& s, std::string_view row) {
  return s.filed.empty() ? std::string() : fmt::format("({}) AND ", filed_sql(s, row));
}

// The row `row` counted in its class (made at 0 where it has none yet), where `when` holds.
std::string add_sql(const Figure& f, std::string_view row, std::string_view when) {
  const std::string match = class_terms(f, row, "{0} IS {1}", " AND ");
  return fmt::format(
      "INSERT INTO {0} SELECT {1}, 0 WHERE {3}NOT EXISTS (SELECT 1 FROM {0} WHERE {2}); UPDATE {0} SET n = n + 1 "
      "WHERE {3}{2};",
      f.name, class_terms(f, row, "{1}", ", "), match, when);
}

// The row `row` taken from its class, the class going at none, where `when` holds.
std::string take_sql(const Figure& f, std::string_view row, std::string_view when) {
  const std::string match = class_terms(f, row, "{0} IS {1}", " AND ");
  return fmt::format("UPDATE {0} SET n = n - 1 WHERE {2}{1}; DELETE FROM {0} WHERE {1} AND n <= 0;", f.name, match,
                     when);
}

// The table: each key's column as declared, then the count.
std::string table_sql(const Figure& f) {
  std::string columns;
  for (const Key& k : f.keys) {
    if (!columns.empty()) columns += ", ";
    columns += k.decl.empty() ? std::string(k.column) : fmt::format("{} {}", k.column, k.decl);
  }
  return fmt::format("CREATE TABLE {} ({}, n INTEGER NOT NULL)", f.name, columns);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> counts_objects(const Figure& f) {
  const Side& s = f.sides.front();
  std::string columns;
  for (const Key& k : f.keys) columns += fmt::format("{}{}", columns.empty() ? "" : ", ", k.column);
  const auto when = [&s](std::string_view row) {
    return s.filed.empty() ? std::string() : fmt::format(" WHEN {}", filed_sql(s, row));
  };
  // A row moves only when its class (or whether it counts) changes: a sale's stock figure written
  // on a product's row leaves its counts alone but where the stock crosses its low mark or zero.
  std::string same;
  for (const Key& k : f.keys) {
    same += fmt::format("{}{} IS {}", same.empty() ? "" : " AND ", class_value(k, "new"), class_value(k, "old"));
  }
  std::string moved = fmt::format("NOT ({})", same);
  if (!s.filed.empty()) {
    moved += fmt::format(" OR ({}) IS NOT ({})", filed_sql(s, "old"), filed_sql(s, "new"));
  }
  return {
      {std::string(f.name), table_sql(f)},
      {fmt::format("{}_class", f.name), fmt::format("CREATE INDEX {0}_class ON {0}({1})", f.name, columns)},
      {fmt::format("{}_add", f.name), fmt::format("CREATE TRIGGER {0}_add AFTER INSERT ON {1}{2} BEGIN {3} END", f.name,
                                                 s.table, when("new"), add_sql(f, "new", ""))},
      {fmt::format("{}_take", f.name), fmt::format("CREATE TRIGGER {0}_take AFTER DELETE ON {1}{2} BEGIN {3} END",
                                                  f.name, s.table, when("old"), take_sql(f, "old", ""))},
      {fmt::format("{}_move", f.name),
       fmt::format("CREATE TRIGGER {0}_move AFTER UPDATE{1} ON {2} WHEN {3} BEGIN {4} {5} END", f.name,
                   s.update_of.empty() ? std::string() : fmt::format(" OF {}", s.update_of), s.table, moved,
                   take_sql(f, "old", filed_before(s, "old")), add_sql(f, "new", filed_before(s, "new")))}};
}

StoreResult<void> open_counts(Connection& c, const Figure& f) {
  if (f.sides.size() != 1 || f.keys.empty()) {
    return std::unexpected(other_error(fmt::format("the kept counts {} need one source and a key", f.name)));
  }
  const auto objects = counts_objects(f);
  nlohmann::json texts = nlohmann::json::array(), older = nlohmann::json::array();
  for (const auto& [name, sql] : objects) texts.push_back({name, sql});
  for (const std::string_view name : f.counts.older_triggers) older.push_back(name);
  // Counted by every trigger as this build makes it, and by none of another form, the counts are
  // the source's rows; a trigger missing has let writes go by uncounted.
  auto held = c.query_int(
      "SELECT (SELECT count(*) FROM sqlite_master m JOIN json_each(?1) j ON m.name = j.value ->> 0 AND m.sql = "
      "j.value ->> 1) = json_array_length(?1) AND NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND "
      "name IN (SELECT value FROM json_each(?2)))",
      {texts.dump(), older.dump()});
  if (!held) return std::unexpected(held.error());
  if (*held != 0) return {};
  std::string sql;
  for (const std::string_view name : f.counts.older_triggers) sql += fmt::format("DROP TRIGGER IF EXISTS {};", name);
  for (const auto& [name, text] : objects) {
    if (text.starts_with("CREATE TRIGGER ")) sql += fmt::format("DROP TRIGGER IF EXISTS {};", name);
  }
  const Side& s = f.sides.front();
  sql += fmt::format("DROP TABLE IF EXISTS {0}; {1}; {2}; INSERT INTO {0} SELECT {3}, count(*) FROM {4}{5} GROUP BY ",
                     f.name, objects[0].second, objects[1].second, class_terms(f, "", "{1}", ", "), s.table,
                     s.filed.empty() ? std::string() : fmt::format(" WHERE {}", filed_sql(s, "")));
  for (std::size_t i = 1; i <= f.keys.size(); ++i) sql += fmt::format("{}{}", i > 1 ? ", " : "", i);
  sql += ";";
  for (std::size_t i = 2; i < objects.size(); ++i) sql += objects[i].second + ";";
  // All or nothing: a table left without its triggers would miss the next writes.
  if (auto r = c.execute_batch("SAVEPOINT kept_counts;"); !r) return r;
  if (auto r = c.execute_batch(sql); !r) {
    (void)c.execute_batch("ROLLBACK TO kept_counts; RELEASE kept_counts;");
    return r;
  }
  return c.execute_batch("RELEASE kept_counts;");
}

}  // namespace pos::kept
