#include "core/kept/kept_sums.hpp"

#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_local_time.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_tables.hpp"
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

// Whether the key is of one row an element of a list the source row gives.
bool spread(const Key& k) { return k.make == Make::local_periods || k.make == Make::each; }

// A spread key's value of its element `element` (SQL: "p.value", or "value" in a subquery).
std::string element_sql(const Key& k, std::string_view element) {
  return k.value.empty() ? std::string(element) : fmt::format(fmt::runtime(k.value), fmt::arg("value", element));
}

// A key's value for the side's source row named `row`; a spread key's of the element its name
// gives.
std::string key_sql(const Key& k, const Side& s, std::string_view row) {
  switch (k.make) {
    case Make::local_periods:
    case Make::each:
      return element_sql(k, fmt::format("{}.value", k.each));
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

// The JSON array a spread key's elements are of, for the source row named `row`: the kept
// periods of the row's local day, or its `expr`.
std::string list_sql(const Key& k, const Side& s, std::string_view row) {
  if (k.make == Make::each) return over_row(k.expr, row);
  const Key day{.column = k.column, .decl = k.decl, .expr = k.expr, .make = Make::local_day};
  return periods_of_day_sql(key_sql(day, s, row));
}

// Each spread key's elements of the source row named `row`, as tables to join: "json_each(...) p",
// ", " between them; empty where the figure has none.
std::string spread_joins(const Figure& f, const Side& s, std::string_view row) {
  std::string out;
  for (const Key& k : f.keys) {
    if (spread(k)) out += fmt::format("{}json_each({}) {}", out.empty() ? "" : ", ", list_sql(k, s, row), k.each);
  }
  return out;
}

// The kept rows of the keys of the source row named `row`: " AND <column> = <value>" a key, a
// spread key's column among its elements' values.
std::string same_keys_sql(const Figure& f, const Side& s, std::string_view row) {
  std::string out;
  for (const Key& k : f.keys) {
    if (!spread(k)) {
      out += fmt::format(" AND {} = {}", k.column, key_sql(k, s, row));
      continue;
    }
    // Each row found by its key (a join with the elements would walk the table).
    out += fmt::format(" AND {} IN (SELECT {} FROM json_each({}))", k.column, element_sql(k, "value"),
                       list_sql(k, s, row));
  }
  return out;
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
  const std::string reached = fmt::format("{}.{} <= {}", row, s.doc, kept_build_reach_sql(s.build));
  return s.filed.empty() ? reached : fmt::format("{} AND {}", over_row(s.filed, row), reached);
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
  const std::string same_keys = same_keys_sql(f, s, row);
  std::string taken;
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
    const std::string joins = spread_joins(f, s, row);
    const std::string select =
        fmt::format("SELECT {}{}{} WHERE {}", values, part, joins.empty() ? "" : " FROM " + joins, reached);
    return fmt::format(
        "INSERT INTO {0}({1}, figures) {2} ON CONFLICT({1}) DO UPDATE SET figures = {3}_add(figures, excluded.figures, "
        "1);",
        f.name, columns, f.sums.day_may_be_none ? fmt::format("SELECT * FROM ({}) WHERE {}", select, day_named_sql(f)) : select,
        f.sums.fn);
  }
  const std::string left = f.sums.left.empty() ? fmt::format("{}_kept", f.sums.fn) : std::string(f.sums.left);
  return fmt::format(
      "UPDATE {0} SET figures = {1}_add(figures, {2}, -1) WHERE {3}{4};"
      "DELETE FROM {0} WHERE {3}{4} AND {5}(figures) <= 0;",
      f.name, f.sums.fn, s.taken.empty() ? part : over_row(s.taken, row), reached, same_keys_sql(f, s, row), left);
}

std::string sums_moves_sql(const Figure& f, std::string_view row, int sign) {
  std::string out;
  for (const Figure* of : {&f, f.with}) {
    if (!of) continue;
    for (const Side& s : of->sides) out += sums_move_sql(*of, s, row, sign);
  }
  return out;
}

std::vector<const Figure*> sums_group(const Figure& f) {
  std::vector<const Figure*> out;
  bool in_table = false;
  if (!f.version.key.empty()) {
    for (const Figure& e : kept_figures()) {
      if (e.kind != Kind::sums || e.version.key != f.version.key) continue;
      // The figure as it is given, where the table holds one of its name (a test's other version).
      in_table = in_table || e.name == f.name;
      out.push_back(e.name == f.name ? &f : &e);
    }
  }
  if (!in_table) return {&f};
  return out;
}

namespace {

// The businesses' triggers of a group's zone stem: the figures of the group remade by them.
struct ZoneTriggers {
  std::string_view stem;
  bool currency = false;
  std::vector<const Figure*> figures;
};

// The group's zone triggers, one set a stem, in the order the figures name them.
std::vector<ZoneTriggers> zone_triggers_of(const std::vector<const Figure*>& group) {
  std::vector<ZoneTriggers> out;
  for (const Figure* f : group) {
    if (!(f->remake & Remake::zone)) continue;
    auto it = std::ranges::find(out, f->zone_triggers, &ZoneTriggers::stem);
    if (it == out.end()) it = out.insert(out.end(), ZoneTriggers{f->zone_triggers});
    it->currency = it->currency || (f->remake & Remake::currency);
    it->figures.push_back(f);
  }
  return out;
}

// A side's insert, update and delete triggers: by the figure's stem, the side's on its source, or
// the kept table's own name.
std::string side_trigger_name(const Figure& f, const Side& s, std::string_view event) {
  if (!f.sums.trigger_stem.empty()) return fmt::format("{}_{}", f.sums.trigger_stem, event);
  if (s.triggers.empty()) return fmt::format("{}_{}", f.name, event);
  return fmt::format("{}_{}_{}", s.table, s.triggers, event);
}

std::string zone_trigger_name(std::string_view stem, std::string_view event) {
  return fmt::format("businesses_{}_{}", stem, event);
}

constexpr std::string_view kTriggerEvents[] = {"insert", "update", "delete"};

// The group's kept tables, each figure's with the tables made with it.
std::vector<std::string> group_tables(const std::vector<const Figure*>& group) {
  std::vector<std::string> out;
  for (const Figure* f : group) {
    out.emplace_back(f->name);
    out.insert(out.end(), f->also.begin(), f->also.end());
    if (f->with && std::ranges::find(f->also, f->with->name) == f->also.end()) out.emplace_back(f->with->name);
  }
  return out;
}

}  // namespace

std::vector<std::string> sums_trigger_names(const Figure& f) {
  const std::vector<const Figure*> group = sums_group(f);
  std::vector<std::string> out;
  for (const Figure* g : group) {
    for (const Side& s : g->sides) {
      for (const std::string_view event : kTriggerEvents) out.push_back(side_trigger_name(*g, s, event));
    }
    for (const std::string_view name : g->own.trigger_names) out.emplace_back(name);
  }
  for (const ZoneTriggers& z : zone_triggers_of(group)) {
    for (const std::string_view event : kTriggerEvents) out.push_back(zone_trigger_name(z.stem, event));
  }
  return out;
}

std::string sums_schema_sql(const Figure& f) {
  const std::vector<const Figure*> group = sums_group(f);
  std::string sql;
  for (const Figure* g : group) {
    sql += fmt::format("{};", g->table_sql);
    if (g->with) sql += fmt::format("{};", g->with->table_sql);
  }
  // On each source itself, its build's rows too: a document's part is worked out of its row as it
  // is written, the rows past the build's reach left to the build.
  for (const Figure* g : group) {
    for (const Side& s : g->sides) {
      const std::string of = s.update_of.empty() ? std::string() : fmt::format(" OF {}", s.update_of);
      const std::string when = s.when_reached ? fmt::format(" WHEN {}", reached_sql(s, "new")) : std::string();
      const std::string update_when =
          g->sums.update_when.empty() ? std::string() : fmt::format(" WHEN {}", g->sums.update_when);
      // The figure kept with it by the same triggers: its statements of the same source after this one's.
      const auto move = [&](std::string_view row, int sign) {
        std::string out = g->own.move ? g->own.move(*g, s, row, sign) : sums_move_sql(*g, s, row, sign);
        if (!g->with) return out;
        for (const Side& w : g->with->sides) {
          if (w.table == s.table) out += sums_move_sql(*g->with, w, row, sign);
        }
        return out;
      };
      sql += fmt::format(
          "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON {3}{7} BEGIN {5} END;"
          "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE{4} ON {3}{8} BEGIN {6}{5} END;"
          "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON {3} BEGIN {6} END;",
          side_trigger_name(*g, s, "insert"), side_trigger_name(*g, s, "update"), side_trigger_name(*g, s, "delete"),
          s.table, of, move("new", 1), move("old", -1), when, update_when);
    }
    if (g->own.triggers) sql += g->own.triggers(*g);
  }
  // A business's zone (or currency) set, changed or gone: its days are other days, made again in
  // the background from the start (a year's sales take seconds, too long for the business's
  // write), the reports reading the documents meanwhile.
  for (const ZoneTriggers& z : zone_triggers_of(group)) {
    // The tables made with a figure that follow its rows: emptied at once, made again with them.
    std::string restart;
    for (const Figure* g : z.figures) {
      for (const std::string_view t : g->zone_empties) restart += fmt::format("DELETE FROM {};", t);
    }
    for (const Figure* g : z.figures) {
      for (const Side& s : g->sides) restart += restart_kept_build_sql(g->name, s.build, s.walks);
    }
    sql += zone_change_triggers_sql(zone_trigger_name(z.stem, "insert"), zone_trigger_name(z.stem, "update"),
                                    zone_trigger_name(z.stem, "delete"), restart, z.currency);
  }
  return sql;
}

namespace {

// Whether every object of the figure's group is in the store, whatever its version.
StoreResult<bool> sums_objects_present(Connection& c, const Figure& f) {
  const std::vector<const Figure*> group = sums_group(f);
  std::vector<std::string> names = group_tables(group);
  for (const Figure* g : group) names.insert(names.end(), g->own.indexes.begin(), g->own.indexes.end());
  for (std::string& t : sums_trigger_names(f)) names.push_back(std::move(t));
  return kept_objects_present(c, names);
}

}  // namespace

StoreResult<bool> sums_whole(Connection& c, const Figure& f) {
  // Without a version, presence alone.
  if (!f.version.key.empty()) {
    auto version = meta_get(c, f.version.key);
    if (!version) return std::unexpected(version.error());
    if (*version != f.version.value) return false;
  }
  auto present = sums_objects_present(c, f);
  if (!present || !*present) return present;
  // An update trigger without the figure's update condition is of the form before it.
  for (const Figure* g : sums_group(f)) {
    if (g->sums.update_when.empty()) continue;
    for (const Side& s : g->sides) {
      auto held = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1 AND instr(sql, ?2) > 0",
                              {side_trigger_name(*g, s, "update"), std::string(g->sums.update_when)});
      if (!held) return std::unexpected(held.error());
      if (*held == 0) return false;
    }
  }
  return true;
}

StoreResult<void> open_sums(Connection& c, const Figure& f) {
  // The figures sharing its version key are checked and made with it: the first of them opens
  // them all, the others then find them whole.
  auto whole = sums_whole(c, f);
  if (!whole) return std::unexpected(whole.error());
  if (*whole) return {};
  // New, missing a trigger or of another version: made empty with its triggers on, and filled in
  // the background, the reads working out what the build has not reached from the documents.
  const std::vector<const Figure*> group = sums_group(f);
  const std::vector<std::string> tables = group_tables(group);
  auto version = f.version.key.empty() ? StoreResult<std::optional<std::string>>() : meta_get(c, f.version.key);
  if (!version) return std::unexpected(version.error());
  bool in_place = *version && std::ranges::find(f.version.in_place, std::string_view(**version)) !=
                                  f.version.in_place.end();
  if (in_place) {
    auto present = sums_objects_present(c, f);
    if (!present) return std::unexpected(present.error());
    in_place = *present;
  }
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (in_place) {
    // Its rows read as this version's (kept_in_place.hpp): only the triggers are made again, a
    // build under way going on.
    if (auto r = c.execute_batch(drop_kept_objects_sql(sums_trigger_names(f), {}) + sums_schema_sql(f)); !r) return r;
    if (auto r = meta_set(c, f.version.key, f.version.value); !r) return r;
    return tx->commit();
  }
  for (const std::string& t : tables) {
    if (auto r = put_away_kept_tables(c, {t}); !r) return r;
  }
  const std::string drop = drop_kept_objects_sql(sums_trigger_names(f), tables);
  if (auto r = c.execute_batch(drop + sums_schema_sql(f)); !r) return r;
  std::vector<std::string_view> started;
  for (const Figure* g : group) {
    for (const Figure* of : {g, g->with}) {
      for (const Side& s : of ? of->sides : std::span<const Side>()) {
        if (std::ranges::find(started, s.build) != started.end()) continue;
        started.push_back(s.build);
        if (auto r = start_kept_build(c, s.build); !r) return r;
      }
    }
  }
  if (!f.version.key.empty()) {
    if (auto r = meta_set(c, f.version.key, f.version.value); !r) return r;
  }
  return tx->commit();
}

namespace {

// `run_sums_side` of a figure with a spread key (a blob's sums): each source row's keys and lists
// worked out once (a document's products are read once for its month and its year), then its
// elements' parts summed by key. Its part is over the elements alone.
StoreResult<void> run_spread_side(Connection& c, const Figure& f, const Side& s, std::int64_t from, std::int64_t to) {
  std::string worked, chosen, joins, grouped;
  for (std::size_t i = 0; i < f.keys.size(); ++i) {
    const Key& k = f.keys[i];
    const std::string sep = i == 0 ? "" : ", ";
    worked += fmt::format("{}{} AS k{}", sep, spread(k) ? list_sql(k, s, "f") : key_sql(k, s, "f"), i);
    chosen += fmt::format("{}{} AS g{}", sep, spread(k) ? key_sql(k, s, "") : fmt::format("x.k{}", i), i);
    if (spread(k)) joins += fmt::format(", json_each(x.k{}) {}", i, k.each);
    grouped += fmt::format("{}g{}", sep, i);
  }
  const std::string rows =
      s.run_rows.empty() ? fmt::format("{0} f WHERE f.{1} > ?1 AND f.{1} <= ?2", s.table, s.doc) : std::string(s.run_rows);
  const std::string summed = fmt::format("{}_sum({})", f.sums.fn, over_row(s.part, "f"));
  auto st = c.prepare(fmt::format(
      "WITH x AS MATERIALIZED (SELECT {0} FROM {1} AND {2}) INSERT INTO {3}({4}, {5}) SELECT {6}, {7} FROM x{8} "
      "WHERE 1 GROUP BY {9} ON CONFLICT({4}) DO UPDATE SET {10}",
      worked, rows, s.filed.empty() ? std::string("true") : over_row(s.filed, "f"), f.name, key_columns(f),
      sum_columns(f), chosen, summed, joins, grouped, added_sql(f)));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({from, to}); !b) return std::unexpected(b.error());
  auto done = st->step();
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

StoreResult<void> run_sums_side(Connection& c, const Figure& f, const Side& s, std::int64_t from, std::int64_t to) {
  if (!s.rows.empty()) return run_rows_side(c, f, s, from, to);
  if (std::ranges::any_of(f.keys, spread)) return run_spread_side(c, f, s, from, to);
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

namespace {

// `rows` with its bounds ?1 and ?2 numbered `from` and `to` instead.
std::string renumbered(std::string_view rows, int from, int to) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool bound = rows[i] == '?' && i + 1 < rows.size() && (rows[i + 1] == '1' || rows[i + 1] == '2') &&
                       (i + 2 >= rows.size() || rows[i + 2] < '0' || rows[i + 2] > '9');
    if (!bound) {
      out += rows[i];
      continue;
    }
    out += fmt::format("?{}", rows[i + 1] == '1' ? from : to);
    ++i;
  }
  return out;
}

// The rows of the side's source past the mark bound to ?`mark`, each as the figure's row: its keys
// and its part under the figure's columns, those under `where`.
std::string rest_sql(const Figure& f, const Side& s, std::string_view where, int mark, int end) {
  std::string values;
  for (const Key& k : f.keys) values += fmt::format("{} AS {}, ", key_sql(k, s, "f"), k.column);
  std::string parts;
  if (f.sums.columns.empty()) {
    parts = fmt::format("{} AS figures", over_row(s.part, "f"));
  } else {
    for (std::size_t i = 0; i < s.parts.size() && i < f.sums.columns.size(); ++i) {
      parts += fmt::format("{}{} AS {}", parts.empty() ? "" : ", ", over_row(s.parts[i], "f"), f.sums.columns[i]);
    }
  }
  std::string rows = s.run_rows.empty() ? fmt::format("{0} f WHERE f.{1} > ?{2}", s.table, s.doc, mark)
                                        : renumbered(s.run_rows, mark, end);
  // A spread key's elements joined to each row.
  if (const std::string joins = spread_joins(f, s, "f"); !joins.empty()) {
    rows = fmt::format("(SELECT f.* FROM {}) f, {} WHERE true", rows, joins);
  }
  std::string kept_where(where);
  for (const Key& k : f.keys) {
    if (f.sums.day_may_be_none && k.make == Make::local_day) kept_where += fmt::format(" AND {} IS NOT NULL", k.column);
  }
  return fmt::format("SELECT * FROM (SELECT {}{} FROM {} AND {}) WHERE {}", values, parts, rows,
                     s.filed.empty() ? std::string("true") : over_row(s.filed, "f"), kept_where);
}

}  // namespace

StoreResult<std::optional<Stmt>> read_made(Connection& c, const Figure& f, std::string_view where,
                                           const SqlParams& args) {
  // The counted form's rows, a side of several rows a source row and moves of the figure's own count
  // by rules of their own, which this read does not follow: their readers read the documents.
  if (f.sums.counted_form || f.own.move || std::ranges::any_of(f.sides, [](const Side& s) { return !s.rows.empty(); })) {
    return std::optional<Stmt>();
  }
  auto whole = sums_whole(c, f);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return std::optional<Stmt>();
  // Each side's mark, read once; a side of a kept source still being made has rows of that source
  // missing on either side of its mark.
  std::vector<std::optional<std::int64_t>> marks;
  for (const Side& s : f.sides) {
    if (!s.from_figure.empty()) {
      auto source = kept_build_state(c, s.from_figure);
      if (!source) return std::unexpected(source.error());
      if (!source->whole) return std::optional<Stmt>();
    }
    auto state = kept_build_state(c, s.build);
    if (!state) return std::unexpected(state.error());
    marks.push_back(state->whole ? std::nullopt : std::optional<std::int64_t>(state->mark));
  }
  const std::string keys = key_columns(f), columns = sum_columns(f);
  std::string summed = fmt::format("{0}_sum(figures) AS figures", f.sums.fn);
  if (!f.sums.columns.empty()) {
    summed.clear();
    for (const std::string_view col : f.sums.columns) summed += fmt::format("{0}sum({1}) AS {1}", summed.empty() ? "" : ", ", col);
  }
  SqlParams bound = args;
  std::string rows = fmt::format("SELECT {}, {} FROM {} WHERE {}", keys, columns, f.name, where);
  for (std::size_t i = 0; i < f.sides.size(); ++i) {
    if (!marks[i]) continue;
    bound.emplace_back(*marks[i]);
    const int mark = static_cast<int>(bound.size());
    // Rows of another table's index bound on both sides: up to the last.
    if (!f.sides[i].run_rows.empty()) bound.emplace_back(std::numeric_limits<std::int64_t>::max());
    rows += " UNION ALL " + rest_sql(f, f.sides[i], where, mark, static_cast<int>(bound.size()));
  }
  auto st = c.prepare(fmt::format("SELECT {0}, {1} FROM ({2}) GROUP BY {0} ORDER BY {0}", keys, summed, rows));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(bound); !b) return std::unexpected(b.error());
  return std::optional<Stmt>(std::move(*st));
}

StoreResult<std::optional<Stmt>> read_made(Connection& c, std::string_view name, std::string_view where,
                                           const SqlParams& args) {
  return on_declared_figure(name, [&](const Figure& f) { return read_made(c, f, where, args); });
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
  return on_declared_figure(name, [&](const Figure& f) { return sums_whole(c, f); });
}

StoreResult<void> open_sums(Connection& c, std::string_view name) {
  return on_declared_figure(name, [&](const Figure& f) { return open_sums(c, f); });
}


}  // namespace pos::kept
