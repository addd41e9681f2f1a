#include "core/kept/kept_rows.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"

namespace pos::kept {
namespace {

constexpr std::string_view kMakeTrigger = "CREATE TRIGGER IF NOT EXISTS ";

// The source as the side's triggers and runs name it.
std::string source_of(const Figure& f, const Side& s) {
  return f.rows.quoted_source ? sql_identifier(s.table) : std::string(s.table);
}

// A trigger's name from the stem its side gives it: "{table}_{stem}_{event}", or the kept table's
// own "{name}_{event}" without one.
std::string rows_trigger_name(const Figure& f, const Side& s, std::string_view event) {
  return s.triggers.empty() ? fmt::format("{}_{}", f.name, event) : fmt::format("{}_{}_{}", s.table, s.triggers, event);
}

// The kept row (or rows) of the source row named `row` ("new"), from its columns.
std::string insert_of_row(const Figure& f, const Side& s, std::string_view row) {
  if (f.rows.columns.empty()) return on_source_row(s.part, row);
  return fmt::format("{} INTO {} ({}) VALUES ({});", f.rows.insert, f.name, f.rows.columns, on_source_row(s.part, row));
}

// What is kept of the source row named `row` ("old", or "new" before it is made again), deleted.
std::string delete_of_row(const Figure& f, const Side& s, std::string_view row) {
  if (!f.rows.take.empty()) {
    std::string out = on_source_row(f.rows.take, row);
    const std::string_view mark = "{constant}";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + s.constant.size())) {
      out.replace(at, mark.size(), s.constant);
    }
    return out;
  }
  return fmt::format("DELETE FROM {} WHERE {} = {}.rowid;", f.name, f.rows.doc, row);
}

// The update trigger's take and insert with `Rows::update_filed`: each under the side's `filed`
// over its own row.
std::string filed_take_of_row(const Figure& f, const Side& s) {
  std::string take = delete_of_row(f, s, "old");
  const std::size_t where = take.find(" WHERE ");
  if (where == std::string::npos) return take;
  return take.insert(where + 7, fmt::format("{} AND ", on_source_row(s.filed, "old")));
}

std::string filed_insert_of_row(const Figure& f, const Side& s) {
  return fmt::format("{} INTO {} ({}) SELECT {} WHERE {};", f.rows.insert, f.name, f.rows.columns,
                     on_source_row(s.part, "new"), on_source_row(s.filed, "new"));
}

// A trigger's WHEN over its row, with the space before it; empty for none.
std::string when_of(std::string_view sql, std::string_view row) {
  return sql.empty() ? std::string() : fmt::format(" WHEN {}", on_source_row(sql, row));
}

// What SQLite keeps of a CREATE text made `IF NOT EXISTS`: the same without those words, nor the
// statement's last ";".
std::string as_kept(std::string_view sql, std::string_view make) {
  std::string out(sql);
  const std::string guarded = fmt::format("{}IF NOT EXISTS ", make);
  if (out.starts_with(guarded)) out.replace(0, guarded.size(), make);
  if (out.ends_with(';')) out.pop_back();
  return out;
}

// Whether every index `Rows::objects` makes is in the store in the form it makes it: one made in
// another form, or missing, would be one CREATE INDEX over every kept row, seconds under the
// store's lock on a large table, so the table is made again in the background instead.
StoreResult<bool> rows_indexes_in_form(Connection& c, std::string_view sql) {
  constexpr std::string_view kMake = "CREATE INDEX IF NOT EXISTS ";
  for (std::size_t at = sql.find(kMake); at != std::string_view::npos; at = sql.find(kMake, at + 1)) {
    const std::size_t name_at = at + kMake.size();
    const std::string name(sql.substr(name_at, sql.find(' ', name_at) - name_at));
    const std::string made = fmt::format("CREATE INDEX {}", sql.substr(name_at, sql.find(';', name_at) - name_at));
    auto there = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1 AND sql = ?2",
                             {name, made});
    if (!there) return std::unexpected(there.error());
    if (*there == 0) return false;
  }
  return true;
}

// The batch of every trigger.
std::string rows_triggers_batch(const std::vector<std::pair<std::string, std::string>>& triggers) {
  std::string out;
  for (const auto& t : triggers) out += t.second;
  return out;
}

// The names of those of `triggers` the store keeps of another text than they make: without their
// body or their condition as they make them. The sale's kept work after its commit makes some of
// them again with a gate before their condition (kept_later.hpp), which is this text still.
StoreResult<std::vector<std::string>> triggers_of_other_text(
    Connection& c, const std::vector<std::pair<std::string, std::string>>& triggers) {
  nlohmann::json made = nlohmann::json::array();
  for (const auto& [name, sql] : triggers) {
    const std::string kept = as_kept(sql, "CREATE TRIGGER ");
    const std::size_t begin = kept.find(" BEGIN ");
    if (begin == std::string::npos) continue;
    const std::size_t when = kept.substr(0, begin).find(" WHEN ");
    made.push_back({name, kept.substr(begin + 1),
                    when == std::string::npos ? std::string() : kept.substr(when + 6, begin - when - 6)});
  }
  return c.query_texts(
      "SELECT m.name FROM sqlite_master m JOIN json_each(?1) j ON j.value ->> 0 = m.name WHERE m.type = 'trigger' "
      "AND (instr(m.sql, j.value ->> 1) = 0 OR instr(m.sql, j.value ->> 2) = 0)",
      {made.dump()});
}

// The figure's open, inside its savepoint.
StoreResult<void> open_rows_in(Connection& c, const Figure& f) {
  const auto triggers = rows_triggers(f);
  auto in_form = rows_in_form(c, f);
  if (!in_form) return std::unexpected(in_form.error());
  if (*in_form) {
    // A trigger of an older text would go on keeping the rows its old way: made again as this
    // build makes it, with any that is missing.
    auto older = triggers_of_other_text(c, triggers);
    if (!older) return std::unexpected(older.error());
    std::string drop;
    for (const std::string& name : *older) drop += fmt::format("DROP TRIGGER IF EXISTS {};", name);
    return c.execute_batch(drop + std::string(f.rows.objects) + rows_triggers_batch(triggers));
  }
  // Missing, or of another form: made again empty, its triggers with it (they name its columns),
  // and filled from the documents in the background, its triggers keeping every write from now on.
  if (auto r = put_away_kept_tables(c, {f.name}); !r) return r;
  std::string drop;
  for (const auto& t : triggers) drop += fmt::format("DROP TRIGGER IF EXISTS {};", t.first);
  if (auto r = c.execute_batch(fmt::format("{}DROP TABLE IF EXISTS {}; {}; {}{}", drop, f.name, f.table_sql,
                                           f.rows.objects, rows_triggers_batch(triggers)));
      !r) {
    return r;
  }
  for (const Side& s : f.sides) {
    if (auto r = start_kept_build(c, s.build); !r) return r;
  }
  if (!f.version.key.empty()) return meta_set(c, f.version.key, f.version.value);
  return {};
}

}  // namespace

std::string on_source_row(std::string_view sql, std::string_view row) {
  const std::string_view mark = row.empty() ? "{row}." : "{row}";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = sql.find(mark); at != std::string_view::npos; at = sql.find(mark, copied)) {
    out.append(sql.substr(copied, at - copied));
    out.append(row);
    copied = at + mark.size();
  }
  out.append(sql.substr(copied));
  return out;
}

std::vector<std::pair<std::string, std::string>> rows_triggers(const Figure& f) {
  std::vector<std::pair<std::string, std::string>> out;
  // A row left under the same rowid goes by a delete, so what is kept of the rows sees it go.
  for (const Side& s : f.sides) {
    const std::string source = source_of(f, s), add = insert_of_row(f, s, "new");
    const std::string of = s.update_of.empty() ? std::string() : fmt::format(" OF {}", s.update_of);
    const std::string when = f.rows.update_when.empty() ? std::string() : fmt::format(" WHEN {}", f.rows.update_when);
    const std::string_view between = f.rows.between;
    const std::string insert =
        f.rows.take_on_insert ? fmt::format("{}{}{}", delete_of_row(f, s, "new"), between, add) : add;
    std::string name = rows_trigger_name(f, s, "insert");
    out.emplace_back(name, fmt::format("{}{} AFTER INSERT ON {}{} BEGIN {} END;", kMakeTrigger, name, source,
                                       when_of(s.filed, "new"), insert));
    name = rows_trigger_name(f, s, "delete");
    out.emplace_back(name, fmt::format("{}{} AFTER DELETE ON {}{} BEGIN {} END;", kMakeTrigger, name, source,
                                       when_of(s.filed, "old"), delete_of_row(f, s, "old")));
    name = rows_trigger_name(f, s, "update");
    const bool filed = f.rows.update_filed && !s.filed.empty() && !f.rows.columns.empty();
    out.emplace_back(name, fmt::format("{}{} AFTER UPDATE{} ON {}{} BEGIN {}{}{} END;", kMakeTrigger, name, of, source,
                                       when, filed ? filed_take_of_row(f, s) : delete_of_row(f, s, "old"), between,
                                       filed                     ? filed_insert_of_row(f, s)
                                       : f.rows.update_takes_new ? insert
                                                                 : add));
  }
  if (f.own.triggers) {
    // Its own, one statement each.
    const std::string own = f.own.triggers(f);
    for (std::size_t at = own.find(kMakeTrigger); at != std::string::npos;) {
      const std::size_t next = own.find(kMakeTrigger, at + kMakeTrigger.size());
      const std::size_t name_at = at + kMakeTrigger.size();
      out.emplace_back(own.substr(name_at, own.find(' ', name_at) - name_at),
                       own.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
  }
  return out;
}

StoreResult<bool> rows_in_form(Connection& c, const Figure& f) {
  if (!f.version.key.empty()) {
    auto version = meta_get(c, f.version.key);
    if (!version) return std::unexpected(version.error());
    if (*version != f.version.value) return false;
  }
  auto table = (f.remake & Remake::shape)
                   ? c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1 AND sql = ?2",
                                 {std::string(f.name), as_kept(f.table_sql, "CREATE TABLE ")})
                   : c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                 {std::string(f.name)});
  if (!table) return std::unexpected(table.error());
  if (*table == 0) return false;
  if (f.rows.remade_without_a_trigger) {
    std::vector<std::string> names;
    for (auto& t : rows_triggers(f)) names.push_back(std::move(t.first));
    auto there = c.query_int(
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (SELECT value FROM json_each(?1))",
        {nlohmann::json(names).dump()});
    if (!there) return std::unexpected(there.error());
    if (*there != static_cast<std::int64_t>(names.size())) return false;
  }
  return rows_indexes_in_form(c, f.rows.objects);
}

StoreResult<void> open_rows(Connection& c, const Figure& f) {
  // All or nothing: a table left without its build started would answer for documents it does not
  // hold.
  if (auto r = c.execute_batch("SAVEPOINT kept_rows;"); !r) return r;
  if (auto r = open_rows_in(c, f); !r) {
    (void)c.execute_batch("ROLLBACK TO kept_rows; RELEASE kept_rows;");
    return r;
  }
  return c.execute_batch("RELEASE kept_rows;");
}

StoreResult<void> fill_rows(Connection& c, const Figure& f, const Side& s, std::int64_t from, std::int64_t to) {
  if (f.rows.columns.empty()) {
    return std::unexpected(other_error(fmt::format("{} makes its rows by a statement of its own", f.name)));
  }
  // A document the triggers kept since the build began holds the rows of its document as it is
  // now: deleted and made again, the same rows (what is kept of the rows sees both).
  for (const std::string& sql :
       {fmt::format("DELETE FROM {} WHERE {} > ?1 AND {} <= ?2", f.name, f.rows.doc, f.rows.doc),
        fmt::format("INSERT INTO {} ({}) SELECT {} FROM {} WHERE {} > ?1 AND {} <= ?2", f.name, f.rows.columns,
                    on_source_row(s.part, ""), source_of(f, s), s.doc, s.doc)}) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

StoreResult<void> open_rows(Connection& c, std::string_view name) {
  return on_declared_figure(name, [&](const Figure& f) { return open_rows(c, f); });
}

}  // namespace pos::kept
