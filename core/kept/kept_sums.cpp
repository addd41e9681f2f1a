#include "core/kept/kept_sums.hpp"

#include <fmt/core.h>

#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_local_time.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_schema.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/store/meta.hpp"

namespace pos::kept {
namespace {

// A declaration's SQL over the source row named `row`: "{row}" and "{none}" (kKeptNoInstant) in it
// filled in.
std::string over_row(std::string_view sql, std::string_view row) {
  return fmt::format(fmt::runtime(sql), fmt::arg("row", row), fmt::arg("none", kKeptNoInstant));
}

// Whether a key's `expr` is SQL over the row rather than a column of it.
bool over_the_row(const Key& k) { return k.expr.find("{row}") != std::string_view::npos; }

// A key's value for the side's source row named `row`.
std::string key_sql(const Key& k, const Side& s, std::string_view row) {
  switch (k.make) {
    case Make::local_day:
      if (over_the_row(k)) return local_day_at_sql(row, over_row(k.expr, row));
      return s.day_otherwise.empty() ? local_day_sql(row, k.expr)
                                     : local_day_or_sql(row, over_row(s.day_otherwise, row));
    case Make::local_hour:
      return over_the_row(k) ? local_hour_at_sql(row, over_row(k.expr, row)) : local_hour_sql(row, k.expr);
    case Make::constant:
      return std::string(s.constant);
    default:
      return over_the_row(k) ? over_row(k.expr, row) : fmt::format("{}.{}", row, k.expr);
  }
}

// The figure's sums as its table names them: its `figures` blob, or its columns.
std::string sum_columns(const Figure& f) {
  if (f.sums.columns.empty()) return "figures";
  std::string out;
  for (const std::string_view c : f.sums.columns) out += (out.empty() ? "" : ", ") + std::string(c);
  return out;
}

// The side's part over the row named `row`: the blob's, or each column's (", " between), named
// "p" (or "p0", "p1", ...) where `named`.
std::string parts_sql(const Figure& f, const Side& s, std::string_view row, bool named) {
  if (f.sums.columns.empty()) return over_row(s.part, row) + (named ? " AS p" : "");
  std::string out;
  for (std::size_t i = 0; i < s.parts.size(); ++i) {
    out += fmt::format("{}{}", out.empty() ? "" : ", ", over_row(s.parts[i], row));
    if (named) out += fmt::format(" AS p{}", i);
  }
  return out;
}

// The sums of a key already kept and `excluded`'s, added.
std::string added_sql(const Figure& f) {
  if (f.sums.columns.empty()) return fmt::format("figures = {}_add(figures, excluded.figures, 1)", f.sums.fn);
  std::string out;
  for (const std::string_view c : f.sums.columns) {
    out += fmt::format("{}{} = {} + excluded.{}", out.empty() ? "" : ", ", c, c, c);
  }
  return out;
}

// The name a key goes by in a grouped select: its column's first letter.
std::string_view key_alias(const Key& k) { return k.column.substr(0, 1); }

// The key columns, ", " between them.
std::string key_columns(const Figure& f) {
  std::string out;
  for (const Key& k : f.keys) out += (out.empty() ? "" : ", ") + std::string(k.column);
  return out;
}

// Where a row's day may be none: the filter that leaves out a row of none, over its day's alias.
std::string day_named_sql(const Figure& f) {
  for (const Key& k : f.keys) {
    if (k.make == Make::local_day) return fmt::format("{} IS NOT NULL", key_alias(k));
  }
  return "true";
}

// The row counts and its document is one the side's build has passed.
std::string reached_sql(const Side& s, std::string_view row) {
  return fmt::format("{} AND {}.{} <= {}", s.filed.empty() ? std::string("true") : over_row(s.filed, row), row, s.doc,
                     kept_build_reach_sql(s.build));
}

// The row's document is one no unfinished build of the side has reached: the counted form's pass.
std::string counted_passed_sql(const Side& s, std::string_view row) {
  return fmt::format("NOT EXISTS (SELECT 1 FROM kept_builds WHERE name = '{}' AND whole = 0 AND mark < {}.{})", s.build,
                     row, s.doc);
}

// `sums_move_sql` of column sums in the counted form (`Sums::counted_form`).
std::string counted_sums_move_sql(const Figure& f, const Side& s, std::string_view row, int sign) {
  const std::string passed = counted_passed_sql(s, row);
  const std::string filed = s.filed.empty() ? std::string() : over_row(s.filed, row) + " AND ";
  if (sign > 0) {
    std::string values, added;
    for (const Key& k : f.keys) values += key_sql(k, s, row) + ", ";
    for (std::size_t i = 0; i < f.sums.columns.size(); ++i) {
      const std::string_view c = f.sums.columns[i];
      const std::string by = i == 0 && !s.parts.empty() ? over_row(s.parts[0], row) : fmt::format("excluded.{}", c);
      added += fmt::format("{}{} = {} + {}", added.empty() ? "" : ", ", c, c, by);
    }
    return fmt::format("INSERT INTO {}({}, {}) SELECT {}{} WHERE {}{} ON CONFLICT DO UPDATE SET {};", f.name,
                       key_columns(f), sum_columns(f), values, parts_sql(f, s, row, false), filed, passed, added);
  }
  std::string same_keys, taken;
  for (const Key& k : f.keys) {
    same_keys += fmt::format("{}{} = {}", same_keys.empty() ? "" : " AND ", k.column, key_sql(k, s, row));
  }
  for (std::size_t i = 0; i < f.sums.columns.size() && i < s.parts.size(); ++i) {
    taken += fmt::format("{}{} = {} - {}", taken.empty() ? "" : ", ", f.sums.columns[i], f.sums.columns[i],
                         over_row(s.parts[i], row));
  }
  return fmt::format("UPDATE {0} SET {1} WHERE {2} AND {3}{4};DELETE FROM {0} WHERE {2} AND {5} <= 0;", f.name, taken,
                     same_keys, f.sums.take_filed ? filed : std::string(), passed, f.sums.columns.front());
}

// A key's name in a side's rows.
std::string_view rows_alias(const Key& k) { return k.alias.empty() ? key_alias(k) : k.alias; }

// The names of the keys (`first` on) in a side's rows, ", " between them.
std::string rows_aliases(const Figure& f, std::size_t first = 0) {
  std::string out;
  for (std::size_t i = first; i < f.keys.size(); ++i) {
    out += (out.empty() ? "" : ", ") + std::string(rows_alias(f.keys[i]));
  }
  return out;
}

// `sums_move_sql` of a side of several rows a source row (`Side::rows`): their parts added by key,
// or taken away with the rows gone that fall to zero.
std::string rows_sums_move_sql(const Figure& f, const Side& s, std::string_view row, int sign) {
  const std::string rows = sums_rows_sql(s, row, "", " AND " + counted_passed_sql(s, row));
  const std::string keys = key_columns(f);
  if (sign > 0) {
    std::string parts, added;
    for (std::size_t i = 0; i < f.sums.columns.size() && i < s.parts.size(); ++i) {
      parts += fmt::format(", {}", s.parts[i]);
      added += fmt::format("{}{} = {} + excluded.{}", added.empty() ? "" : ", ", f.sums.columns[i], f.sums.columns[i],
                           f.sums.columns[i]);
    }
    return fmt::format(
        "INSERT INTO {0} ({1}, {2}) SELECT {3}{4} FROM ({5}) WHERE true ON CONFLICT ({1}) DO UPDATE SET {6};", f.name,
        keys, sum_columns(f), rows_aliases(f), parts, rows, added);
  }
  std::string taken, same;
  for (std::size_t i = 0; i < f.sums.columns.size() && i < s.parts.size(); ++i) {
    taken += fmt::format("{}{} = {} - x.{}", taken.empty() ? "" : ", ", f.sums.columns[i], f.sums.columns[i],
                         s.parts[i]);
  }
  for (const Key& k : f.keys) {
    same += fmt::format("{}{}.{} = x.{}", same.empty() ? "" : " AND ", f.name, k.column, rows_alias(k));
  }
  // The rows of the row's business that fell to zero, found by the rest of their keys.
  std::string rest;
  for (std::size_t i = 1; i < f.keys.size(); ++i) rest += (rest.empty() ? "" : ", ") + std::string(f.keys[i].column);
  if (f.keys.size() > 2) rest = fmt::format("({})", rest);
  return fmt::format(
      "UPDATE {0} SET {1} FROM ({2}) AS x WHERE {3};"
      "DELETE FROM {0} WHERE {4} = {5} AND {6} <= 0 AND {7} IN (SELECT {8} FROM ({2}));",
      f.name, taken, rows, same, f.keys.front().column, key_sql(f.keys.front(), s, row), f.sums.columns.front(), rest,
      rows_aliases(f, 1));
}

// A run of a side of several rows a source row (`sums_rows_run_sql`).
StoreResult<void> run_rows_side(Connection& c, const Figure& f, const Side& s, std::int64_t from, std::int64_t to) {
  auto st = c.prepare(sums_rows_run_sql(f, s));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({from, to}); !b) return std::unexpected(b.error());
  auto done = st->step();
  if (!done) return std::unexpected(done.error());
  return {};
}

// `sums_move_sql` of column sums: each column's part added, or taken away with the row gone once
// its count is.
std::string column_sums_move_sql(const Figure& f, const Side& s, std::string_view row, int sign) {
  if (!s.rows.empty()) return rows_sums_move_sql(f, s, row, sign);
  if (f.sums.counted_form) return counted_sums_move_sql(f, s, row, sign);
  const std::string keys = key_columns(f), reached = reached_sql(s, row);
  if (sign > 0) {
    std::string values;
    for (const Key& k : f.keys) {
      const bool named = f.sums.day_may_be_none && k.make != Make::constant;
      values += key_sql(k, s, row) + (named ? fmt::format(" AS {}", key_alias(k)) : std::string()) + ", ";
    }
    const std::string select = fmt::format("SELECT {}{} WHERE {}", values, parts_sql(f, s, row, false), reached);
    return fmt::format("INSERT INTO {}({}, {}) {} ON CONFLICT({}) DO UPDATE SET {};", f.name, keys, sum_columns(f),
                       f.sums.day_may_be_none ? fmt::format("SELECT * FROM ({}) WHERE {}", select, day_named_sql(f)) : select,
                       keys, added_sql(f));
  }
  std::string same_keys, taken;
  for (const Key& k : f.keys) same_keys += fmt::format(" AND {} = {}", k.column, key_sql(k, s, row));
  for (std::size_t i = 0; i < f.sums.columns.size() && i < s.parts.size(); ++i) {
    taken += fmt::format("{}{} = {} - ({})", taken.empty() ? "" : ", ", f.sums.columns[i], f.sums.columns[i],
                         over_row(s.parts[i], row));
  }
  return fmt::format("UPDATE {0} SET {1} WHERE {2}{3};DELETE FROM {0} WHERE {2}{3} AND {4} <= 0;", f.name, taken, reached,
                     same_keys, f.sums.columns.front());
}

}  // namespace

std::string sums_rows_sql(const Side& s, std::string_view row, std::string_view from, std::string_view passed) {
  return fmt::format(fmt::runtime(s.rows), fmt::arg("row", row), fmt::arg("from", from), fmt::arg("passed", passed));
}

std::string sums_rows_run_sql(const Figure& f, const Side& s) {
  // The source named p, its documents in (?1, ?2]; the triggers add nothing past the mark.
  constexpr std::string_view kRow = "p";
  const std::string rows = sums_rows_sql(s, kRow, over_row(s.rows_from, kRow),
                                         fmt::format(" AND {0}.{1} > ?1 AND {0}.{1} <= ?2", kRow, s.doc));
  const std::string aliases = rows_aliases(f);
  std::string parts, summed, added;
  for (std::size_t i = 0; i < f.sums.columns.size() && i < s.parts.size(); ++i) {
    parts += fmt::format(", {}", s.parts[i]);
    summed += fmt::format(", sum({0}) AS {0}", s.parts[i]);
    added += fmt::format("{}{} = {} + excluded.{}", added.empty() ? "" : ", ", f.sums.columns[i], f.sums.columns[i],
                         f.sums.columns[i]);
  }
  return fmt::format(
      "INSERT INTO {0} ({1}, {2}) SELECT {3}{4} FROM (SELECT {3}{5} FROM ({6}) GROUP BY {3}) WHERE true "
      "ON CONFLICT ({1}) DO UPDATE SET {7};",
      f.name, key_columns(f), sum_columns(f), aliases, parts, summed, rows, added);
}

std::string sums_move_sql(const Figure& f, const Side& s, std::string_view row, int sign) {
  if (!f.sums.columns.empty()) return column_sums_move_sql(f, s, row, sign);
  const std::string columns = key_columns(f), part = over_row(s.part, row), reached = reached_sql(s, row);
  if (sign > 0) {
    std::string values;
    for (const Key& k : f.keys) {
      // Where the day may be none, the row is selected by its day's name (a constant as it is).
      const bool named = f.sums.day_may_be_none && k.make != Make::constant;
      values += key_sql(k, s, row) + (named ? fmt::format(" AS {}", key_alias(k)) : std::string()) + ", ";
    }
    const std::string select = fmt::format("SELECT {}{} WHERE {}", values, part, reached);
    return fmt::format(
        "INSERT INTO {0}({1}, figures) {2} ON CONFLICT({1}) DO UPDATE SET figures = {3}_add(figures, excluded.figures, "
        "1);",
        f.name, columns, f.sums.day_may_be_none ? fmt::format("SELECT * FROM ({}) WHERE {}", select, day_named_sql(f)) : select,
        f.sums.fn);
  }
  std::string same_keys;
  for (const Key& k : f.keys) same_keys += fmt::format(" AND {} = {}", k.column, key_sql(k, s, row));
  return fmt::format(
      "UPDATE {0} SET figures = {1}_add(figures, {2}, -1) WHERE {3}{4};"
      "DELETE FROM {0} WHERE {3}{4} AND {1}_kept(figures) <= 0;",
      f.name, f.sums.fn, part, reached, same_keys);
}

std::string sums_moves_sql(const Figure& f, std::string_view row, int sign) {
  std::string out;
  for (const Figure* of : {&f, f.with}) {
    if (!of) continue;
    for (const Side& s : of->sides) out += sums_move_sql(*of, s, row, sign);
  }
  return out;
}

std::vector<std::string> sums_trigger_names(const Figure& f) {
  std::vector<std::string> out;
  for (const Side& s : f.sides) {
    for (const std::string_view event : {"insert", "update", "delete"}) {
      out.push_back(fmt::format("{}_{}_{}", s.table, s.triggers, event));
    }
  }
  if (f.remake & Remake::zone) {
    for (const std::string_view event : {"insert", "update", "delete"}) {
      out.push_back(fmt::format("businesses_{}_{}", f.zone_triggers, event));
    }
  }
  return out;
}

std::string sums_schema_sql(const Figure& f) {
  const std::vector<std::string> names = sums_trigger_names(f);
  std::string sql = fmt::format("{};", f.table_sql);
  // On each source itself, its build's rows too: a document's part is worked out of its row as it
  // is written, the rows past the build's reach left to the build.
  for (std::size_t i = 0; i < f.sides.size(); ++i) {
    const Side& s = f.sides[i];
    const std::string of = s.update_of.empty() ? std::string() : fmt::format(" OF {}", s.update_of);
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON {3} BEGIN {5} END;"
        "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE{4} ON {3} BEGIN {6}{5} END;"
        "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON {3} BEGIN {6} END;",
        names[i * 3], names[i * 3 + 1], names[i * 3 + 2], s.table, of, sums_move_sql(f, s, "new", 1),
        sums_move_sql(f, s, "old", -1));
  }
  if (f.remake & Remake::zone) {
    // A business's zone set, changed or gone: its days are other days, made again in the
    // background from the start (a year's sales take seconds, too long for the business's write),
    // the reports reading the documents meanwhile.
    std::string restart;
    for (const Side& s : f.sides) restart += restart_kept_build_sql(f.name, s.build, s.walks);
    const std::size_t zone = f.sides.size() * 3;
    sql += zone_change_triggers_sql(names[zone], names[zone + 1], names[zone + 2], restart);
  }
  return sql;
}

StoreResult<bool> sums_whole(Connection& c, const Figure& f) {
  auto version = meta_get(c, f.version.key);
  if (!version) return std::unexpected(version.error());
  if (*version != f.version.value) return false;
  std::vector<std::string> names{std::string(f.name)};
  for (std::string& t : sums_trigger_names(f)) names.push_back(std::move(t));
  return kept_objects_present(c, names);
}

StoreResult<void> open_sums(Connection& c, const Figure& f) {
  auto whole = sums_whole(c, f);
  if (!whole) return std::unexpected(whole.error());
  if (*whole) return {};
  // New, missing a trigger or of another version: made empty with its triggers on, and filled in
  // the background, the reads working out what the build has not reached from the documents.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = put_away_kept_tables(c, {f.name}); !r) return r;
  const std::string drop = drop_kept_objects_sql(sums_trigger_names(f), {std::string(f.name)});
  if (auto r = c.execute_batch(drop + sums_schema_sql(f)); !r) return r;
  for (const Side& s : f.sides) {
    if (auto r = start_kept_build(c, s.build); !r) return r;
  }
  if (auto r = meta_set(c, f.version.key, f.version.value); !r) return r;
  return tx->commit();
}

StoreResult<void> run_sums_side(Connection& c, const Figure& f, const Side& s, std::int64_t from, std::int64_t to) {
  if (!s.rows.empty()) return run_rows_side(c, f, s, from, to);
  // The documents past the mark are left alone by the triggers, so their parts are added here once,
  // found by the source's index by document. Each key goes by its alias, a constant as it is.
  std::string chosen, values, grouped;
  for (const Key& k : f.keys) {
    if (k.make == Make::constant) {
      chosen += fmt::format("{}, ", s.constant);
      continue;
    }
    chosen += fmt::format("{}, ", key_alias(k));
    values += fmt::format("{} AS {}, ", key_sql(k, s, "f"), key_alias(k));
    grouped += fmt::format("{}{}", grouped.empty() ? "" : ", ", key_alias(k));
  }
  const std::string rows =
      s.run_rows.empty() ? fmt::format("{0} f WHERE f.{1} > ?1 AND f.{1} <= ?2", s.table, s.doc) : std::string(s.run_rows);
  std::string summed = fmt::format("{}_sum(p)", f.sums.fn);
  if (!f.sums.columns.empty()) {
    summed.clear();
    for (std::size_t i = 0; i < s.parts.size(); ++i) summed += fmt::format("{}sum(p{})", summed.empty() ? "" : ", ", i);
  }
  auto st = c.prepare(fmt::format(
      "INSERT INTO {0}({1}, {2}) "
      "SELECT {3}{4} FROM (SELECT {5}{6} FROM {7} AND {8}) WHERE {9} GROUP BY {10} "
      "ON CONFLICT({1}) DO UPDATE SET {11}",
      f.name, key_columns(f), sum_columns(f), chosen, summed, values, parts_sql(f, s, "f", true), rows,
      s.filed.empty() ? std::string("true") : over_row(s.filed, "f"),
      f.sums.day_may_be_none ? day_named_sql(f) : std::string("true"), grouped, added_sql(f)));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({from, to}); !b) return std::unexpected(b.error());
  auto done = st->step();
  if (!done) return std::unexpected(done.error());
  return {};
}

StoreResult<void> run_sums_sides(Connection& c, const Figure& f, std::int64_t from, std::int64_t to) {
  for (const Figure* of : {&f, f.with}) {
    if (!of) continue;
    for (const Side& s : of->sides) {
      if (auto r = run_sums_side(c, *of, s, from, to); !r) return r;
    }
  }
  return {};
}

StoreResult<bool> sums_whole(Connection& c, std::string_view name) {
  auto f = declared_figure(name);
  if (!f) return std::unexpected(f.error());
  return sums_whole(c, **f);
}

StoreResult<void> open_sums(Connection& c, std::string_view name) {
  auto f = declared_figure(name);
  if (!f) return std::unexpected(f.error());
  return open_sums(c, **f);
}

StoreResult<void> run_sums_side(Connection& c, std::string_view name, std::size_t side, std::int64_t from,
                                std::int64_t to) {
  auto f = declared_figure(name);
  if (!f) return std::unexpected(f.error());
  if (side >= (*f)->sides.size()) return std::unexpected(other_error(fmt::format("{} has no side {}", name, side)));
  return run_sums_side(c, **f, (*f)->sides[side], from, to);
}

}  // namespace pos::kept
