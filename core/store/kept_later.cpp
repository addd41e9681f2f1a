#include "core/store/kept_later.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/store/kept_seam.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/unsynced_run.hpp"
#include "core/util/log.hpp"

namespace pos {

namespace {

thread_local bool t_kept_later = false;
std::atomic<int> g_worker_held{0};
std::atomic<std::uint64_t> g_reads_waited{0};

void kept_later_now(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, t_kept_later ? 1 : 0); }

constexpr std::string_view kGate = "NOT pos_kept_later()";
constexpr std::string_view kCopySuffix = "_kept_later";

// Insert triggers another part compares whole with a form of its own: a gate would read to it as
// another form. They stay in the sale's transaction.
constexpr std::string_view kStayInTheSale[] = {"transaction_search_insert"};

// ---- the trigger's text ------------------------------------------------------------------------

struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool word = false;    // a keyword or a plain identifier
  bool quoted = false;  // an identifier in quotes
  int depth = 0;        // parentheses open before it
};

// The tokens of `sql` that matter here: words, quoted identifiers and single punctuation;
// strings and comments skipped.
std::vector<Token> tokens_of(std::string_view sql) {
  std::vector<Token> out;
  int depth = 0;
  std::size_t i = 0;
  const auto closing = [&](char close, std::size_t from) {
    std::size_t j = from + 1;
    while (j < sql.size()) {
      if (sql[j] == close) {
        if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return sql.size();
  };
  while (i < sql.size()) {
    const unsigned char ch = static_cast<unsigned char>(sql[i]);
    if (std::isspace(ch)) {
      ++i;
    } else if (ch == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const auto nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (ch == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const auto close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
    } else if (ch == '\'') {
      i = closing('\'', i);
    } else if (ch == '"' || ch == '`' || ch == '[') {
      const std::size_t end = closing(ch == '[' ? ']' : static_cast<char>(ch), i);
      out.push_back({i, end, false, true, depth});
      i = end;
    } else if (std::isalpha(ch) || ch == '_') {
      std::size_t j = i + 1;
      while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '$')) ++j;
      out.push_back({i, j, true, false, depth});
      i = j;
    } else {
      if (ch == ')') --depth;
      out.push_back({i, i + 1, false, false, depth});
      if (ch == '(') ++depth;
      ++i;
    }
  }
  return out;
}

bool is_word(std::string_view sql, const Token& t, std::string_view word) {
  if (!t.word || t.end - t.begin != word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (std::toupper(static_cast<unsigned char>(sql[t.begin + k])) != word[k]) return false;
  }
  return true;
}

// An identifier's name: a quoted one without its quotes.
std::optional<std::string> name_of(std::string_view sql, const Token& t) {
  if (t.word) return std::string(sql.substr(t.begin, t.end - t.begin));
  if (!t.quoted || t.end - t.begin < 2) return std::nullopt;
  const char open = sql[t.begin];
  const char close = open == '[' ? ']' : open;
  std::string out;
  for (std::size_t k = t.begin + 1; k + 1 < t.end; ++k) {
    out += sql[k];
    if (sql[k] == close && close != ']') ++k;
  }
  return out;
}

bool after_event(std::string_view sql, std::string_view event) {
  const auto t = tokens_of(sql.substr(0, std::min<std::size_t>(sql.size(), 400)));
  return t.size() > 4 && is_word(sql, t[3], "AFTER") && is_word(sql, t[4], event);
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool gated(const TriggerText& t) { return t.when.starts_with(kGate); }

// The condition as it was before the gate.
std::string ungated_when(const TriggerText& t) {
  if (!gated(t)) return t.when;
  std::string when = trimmed(std::string_view(t.when).substr(kGate.size()));
  if (when.starts_with("AND (") && when.ends_with(")")) {
    when = trimmed(std::string_view(when).substr(5, when.size() - 6));
  }
  return when;
}

std::string gated_when(const TriggerText& t) {
  return gated(t) ? t.when : t.when.empty() ? std::string(kGate) : fmt::format("{} AND ({})", kGate, t.when);
}

std::string gated_sql(const TriggerText& t) {
  return fmt::format("CREATE TRIGGER {} AFTER {} ON {} WHEN {} {}", quoted_identifier(t.name), t.event,
                     quoted_identifier(t.table), gated_when(t), t.body);
}

// The form before the gate (a table whose triggers can no longer be left for later).
std::string ungated_sql(const TriggerText& t) {
  const std::string when = ungated_when(t);
  return fmt::format("CREATE TRIGGER {} AFTER {} ON {}{} {}", quoted_identifier(t.name), t.event,
                     quoted_identifier(t.table), when.empty() ? "" : " WHEN " + when, t.body);
}

std::string insert_view_of(std::string_view table) { return std::string(table) + std::string(kCopySuffix); }
std::string insert_capture_of(std::string_view table) { return "kept_later_" + std::string(table); }
std::string update_view_of(std::string_view trigger) { return std::string(trigger) + "_kept_later_rows"; }
std::string update_capture_of(std::string_view trigger) { return "kept_later_" + std::string(trigger); }

// An insert trigger's copy on its table's view: the same condition and body.
std::string copy_sql(const TriggerText& t) {
  return fmt::format("CREATE TEMP TRIGGER {} INSTEAD OF INSERT ON {}{} {}",
                     quoted_identifier(t.name + std::string(kCopySuffix)), quoted_identifier(insert_view_of(t.table)),
                     t.when.empty() ? "" : " WHEN " + t.when, t.body);
}

// An update trigger's copy on its own view: its body alone, as its condition was tested when the
// row was noted (it reads the row before the write, which the copy no longer has).
std::string update_copy_sql(const TriggerText& t) {
  return fmt::format("CREATE TEMP TRIGGER {} INSTEAD OF INSERT ON {} {}",
                     quoted_identifier(t.name + std::string(kCopySuffix)), quoted_identifier(update_view_of(t.name)),
                     t.body);
}

StoreResult<bool> has_table(Connection& c) {
  auto n = c.query_int("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = 'kept_later'");
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// Triggers by name and text, in the order the store holds them.
using NamedTriggers = std::vector<std::pair<std::string, std::string>>;

// The triggers of `table` that follow `event` ("INSERT", "UPDATE").
StoreResult<NamedTriggers> triggers_after(Connection& c, std::string_view table, std::string_view event) {
  auto st = c.prepare(
      "SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 AND sql IS NOT NULL "
      "ORDER BY rowid");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(table)}); !b) return std::unexpected(b.error());
  NamedTriggers out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string sql(st->bytes(1));
    if (after_event(sql, event)) out.emplace_back(std::string(st->bytes(0)), std::move(sql));
  }
  return out;
}

struct TableTriggers {
  std::vector<TriggerText> later;  // in the order the store holds them
  // Every insert trigger left in the sale's transaction or not, in that order, as the store holds it.
  NamedTriggers all;
  bool all_copyable = true;
};

StoreResult<TableTriggers> insert_triggers_of(Connection& c, std::string_view table) {
  auto inserts = triggers_after(c, table, "INSERT");
  if (!inserts) return std::unexpected(inserts.error());
  TableTriggers out;
  for (auto& [name, sql] : *inserts) {
    if (std::ranges::find(kStayInTheSale, std::string_view(name)) != std::end(kStayInTheSale)) continue;
    auto parsed = parse_insert_trigger(sql);
    if (!parsed || parsed->name != name || parsed->table != table) {
      out.all_copyable = false;
    } else {
      out.later.push_back(std::move(*parsed));
    }
    out.all.emplace_back(std::move(name), std::move(sql));
  }
  return out;
}

// Makes `triggers` again in their order, each as `form` gives it: a trigger made last fires first,
// so the order among them stays.
StoreResult<void> make_again(Connection& c, const std::vector<TriggerText>& triggers,
                             std::string (*form)(const TriggerText&)) {
  for (const auto& t : triggers) {
    if (auto r = c.execute_batch(fmt::format("DROP TRIGGER main.{};", quoted_identifier(t.name))); !r) return r;
  }
  for (const auto& t : triggers) {
    if (auto r = c.execute_batch(form(t) + ";"); !r) return r;
  }
  return {};
}

StoreResult<void> drop_copies(Connection& c, std::string_view view, std::string_view capture) {
  return c.execute_batch(fmt::format("DROP VIEW IF EXISTS temp.{0}; DROP TRIGGER IF EXISTS temp.{1};",
                                     quoted_identifier(view), quoted_identifier(capture)));
}

StoreResult<void> drop_insert_copies(Connection& c, std::string_view table) {
  return drop_copies(c, insert_view_of(table), insert_capture_of(table));
}

StoreResult<void> drop_update_copies(Connection& c, std::string_view trigger) {
  return drop_copies(c, update_view_of(trigger), update_capture_of(trigger));
}

StoreResult<void> make_view(Connection& c, std::string_view view, std::string_view table) {
  return c.execute_batch(fmt::format("CREATE TEMP VIEW {} AS SELECT rowid AS rowid, * FROM main.{};",
                                     quoted_identifier(view), quoted_identifier(table)));
}

// Makes update trigger `at` of `all` again in the form `sql`, and every one made after it again as
// it is: a trigger made last fires first, so their order stays.
StoreResult<void> make_update_again(Connection& c, const NamedTriggers& all, NamedTriggers::const_iterator from,
                                    const std::string& sql) {
  const auto at = static_cast<std::size_t>(from - all.begin());
  for (std::size_t i = at; i < all.size(); ++i) {
    if (auto r = c.execute_batch(fmt::format("DROP TRIGGER main.{};", quoted_identifier(all[i].first))); !r) return r;
  }
  for (std::size_t i = at; i < all.size(); ++i) {
    if (auto r = c.execute_batch((i == at ? sql : all[i].second) + ";"); !r) return r;
  }
  return {};
}

// The copies of the update triggers left for later, for the schema as it stands.
StoreResult<void> make_update_copies_in_tx(Connection& c, KeptCopies& k) {
  for (const auto& [table, trigger] : kKeptLaterUpdates) {
    const std::string key(trigger);
    auto all = triggers_after(c, table, "UPDATE");
    if (!all) return std::unexpected(all.error());
    const auto at = std::ranges::find_if(*all, [&](const auto& t) { return t.first == trigger; });
    std::optional<TriggerText> parsed;
    if (at != all->end()) parsed = parse_update_trigger(at->second);
    const bool later =
        parsed && parsed->name == trigger && parsed->table == table && update_body_kept_later(parsed->body);
    if (!later) {
      // Gone, or no longer of the shape that can wait: it stays in the sale, without a gate.
      if (parsed && gated(*parsed)) {
        if (auto r = make_update_again(c, *all, at, ungated_sql(*parsed)); !r) return r;
      }
      if (auto r = drop_update_copies(c, key); !r) return r;
      k.copied.erase(key);
      continue;
    }
    if (!gated(*parsed)) {
      if (auto r = make_update_again(c, *all, at, gated_sql(*parsed)); !r) return r;
      parsed->when = gated_when(*parsed);
    }
    const std::string text = parsed->event + '\n' + parsed->when + '\n' + parsed->body + '\n';
    const auto was = k.copied.find(key);
    if (was != k.copied.end() && was->second.text == text) continue;
    if (auto r = drop_update_copies(c, key); !r) return r;
    k.copied.erase(key);
    const std::string view = update_view_of(key);
    if (auto r = make_view(c, view, table); !r) return r;
    if (auto r = c.execute_batch(update_copy_sql(*parsed) + ";"); !r) return r;
    // The note, where the trigger would have fired: its own condition, over the row before and after.
    const std::string when = ungated_when(*parsed);
    if (auto r = c.execute_batch(fmt::format(
            "CREATE TEMP TRIGGER {} AFTER {} ON main.{} WHEN pos_kept_later(){} BEGIN "
            "INSERT INTO kept_later (tbl, row) VALUES ({}, new.rowid); END;",
            quoted_identifier(update_capture_of(key)), parsed->event, quoted_identifier(table),
            when.empty() ? "" : " AND (" + when + ")", quoted_text(key)));
        !r) {
      return r;
    }
    k.copied[key] = KeptCopy{text, std::string(table), view, update_capture_of(key)};
  }
  return {};
}

StoreResult<void> make_copies_in_tx(Connection& c, KeptCopies& k) {
  for (const std::string_view table : kKeptLaterTables) {
    auto triggers = insert_triggers_of(c, table);
    if (!triggers) return std::unexpected(triggers.error());
    if (!triggers->all_copyable) {
      // One of another shape: the whole table's insert triggers stay in the transaction, in order,
      // the gates taken off any that has one.
      if (std::ranges::any_of(triggers->later, gated)) {
        for (const auto& [name, sql] : triggers->all) {
          if (auto r = c.execute_batch(fmt::format("DROP TRIGGER main.{};", quoted_identifier(name))); !r) return r;
        }
        for (const auto& [name, sql] : triggers->all) {
          const auto parsed = parse_insert_trigger(sql);
          if (auto r = c.execute_batch((parsed && gated(*parsed) ? ungated_sql(*parsed) : sql) + ";"); !r) return r;
        }
      }
      if (auto r = drop_insert_copies(c, table); !r) return r;
      k.copied.erase(std::string(table));
      continue;
    }
    if (std::ranges::any_of(triggers->later, [](const TriggerText& t) { return !gated(t); })) {
      if (auto r = make_again(c, triggers->later, gated_sql); !r) return r;
      for (auto& t : triggers->later) t.when = gated_when(t);
    }
    std::string text;
    for (const auto& t : triggers->later) text += t.name + '\n' + t.when + '\n' + t.body + '\n';
    const auto was = k.copied.find(table);
    if (was != k.copied.end() && was->second.text == text) continue;
    if (auto r = drop_insert_copies(c, table); !r) return r;
    k.copied.erase(std::string(table));
    if (triggers->later.empty()) continue;
    if (auto r = make_view(c, insert_view_of(table), table); !r) return r;
    for (const auto& t : triggers->later) {
      if (auto r = c.execute_batch(copy_sql(t) + ";"); !r) return r;
    }
    if (auto r = c.execute_batch(fmt::format(
            "CREATE TEMP TRIGGER {} AFTER INSERT ON main.{} WHEN pos_kept_later() BEGIN "
            "INSERT INTO kept_later (tbl, row) VALUES ({}, new.rowid); END;",
            quoted_identifier(insert_capture_of(table)), quoted_identifier(table), quoted_text(table)));
        !r) {
      return r;
    }
    k.copied[std::string(table)] = KeptCopy{std::move(text), std::string(table), insert_view_of(table),
                                            insert_capture_of(table)};
  }
  return make_update_copies_in_tx(c, k);
}

}  // namespace

int register_kept_later_function(sqlite3* db) {
  // Not deterministic: read at every call.
  return sqlite3_create_function_v2(db, "pos_kept_later", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, kept_later_now,
                                    nullptr, nullptr, nullptr);
}

namespace {

// An AFTER INSERT (or, `update`, AFTER UPDATE [OF ...]) trigger of the plain shape, in its parts.
std::optional<TriggerText> parse_after_trigger(std::string_view sql, bool update) {
  const auto t = tokens_of(sql);
  if (t.size() < 9 || !is_word(sql, t[0], "CREATE") || !is_word(sql, t[1], "TRIGGER") || !is_word(sql, t[3], "AFTER") ||
      !is_word(sql, t[4], update ? "UPDATE" : "INSERT")) {
    return std::nullopt;
  }
  std::size_t on = 5;
  if (update && is_word(sql, t[5], "OF")) {
    while (on < t.size() && !(t[on].depth == 0 && is_word(sql, t[on], "ON"))) ++on;
    // At least one column after OF.
    if (on < 7 || on + 1 >= t.size()) return std::nullopt;
  }
  if (!is_word(sql, t[on], "ON") || on + 2 >= t.size()) return std::nullopt;
  auto name = name_of(sql, t[2]);
  auto table = name_of(sql, t[on + 1]);
  if (!name || !table) return std::nullopt;
  std::size_t i = on + 2;
  if (i + 2 < t.size() && is_word(sql, t[i], "FOR") && is_word(sql, t[i + 1], "EACH") && is_word(sql, t[i + 2], "ROW")) {
    i += 3;
  }
  if (i >= t.size()) return std::nullopt;
  std::size_t when_from = 0;
  if (is_word(sql, t[i], "WHEN")) {
    if (i + 1 >= t.size()) return std::nullopt;
    when_from = t[i + 1].begin;
    ++i;
    while (i < t.size() && !(t[i].depth == 0 && is_word(sql, t[i], "BEGIN"))) ++i;
    if (i >= t.size()) return std::nullopt;
  } else if (!is_word(sql, t[i], "BEGIN")) {
    return std::nullopt;
  }
  TriggerText out;
  out.name = std::move(*name);
  out.table = std::move(*table);
  out.event = trimmed(sql.substr(t[4].begin, t[on].begin - t[4].begin));
  if (when_from != 0) out.when = trimmed(sql.substr(when_from, t[i].begin - when_from));
  out.body = trimmed(sql.substr(t[i].begin));
  if (out.body.empty() || (when_from != 0 && out.when.empty())) return std::nullopt;
  return out;
}

}  // namespace

std::optional<TriggerText> parse_insert_trigger(std::string_view sql) {
  auto out = parse_after_trigger(sql, false);
  // As the store's own forms write it, whatever the case it was given in.
  if (out) out->event = "INSERT";
  return out;
}

std::optional<TriggerText> parse_update_trigger(std::string_view sql) { return parse_after_trigger(sql, true); }

bool update_body_kept_later(std::string_view body) {
  const auto t = tokens_of(body);
  if (t.size() < 5 || !is_word(body, t[0], "BEGIN") || !is_word(body, t[1], "UPDATE") ||
      !is_word(body, t.back(), "END") || body.substr(t[t.size() - 2].begin, 1) != ";") {
    return false;
  }
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    // One statement, and nothing of the row before the write.
    if (is_word(body, t[i], "OLD")) return false;
    if (i + 2 < t.size() && t[i].depth == 0 && body.substr(t[i].begin, 1) == ";") return false;
  }
  return true;
}

StoreResult<void> make_kept_later_copies(Connection& c, KeptCopies& k) {
  auto version = c.query_int("PRAGMA main.schema_version");
  if (!version) return std::unexpected(version.error());
  if (*version == k.made_for) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = make_copies_in_tx(c, k); !r) {
    // What this transaction made of them is gone with it: made again next time.
    k.copied.clear();
    k.made_for = -1;
    return r;
  }
  if (auto r = tx->commit(); !r) {
    k.copied.clear();
    k.made_for = -1;
    return r;
  }
  auto after = c.query_int("PRAGMA main.schema_version");
  if (!after) return std::unexpected(after.error());
  k.made_for = *after;
  return {};
}

StoreResult<std::int64_t> do_kept_work_left(Connection& c, KeptCopies& k) {
  auto any = c.query_int("SELECT EXISTS (SELECT 1 FROM main.kept_later)");
  if (!any) return std::unexpected(any.error());
  if (*any == 0) return 0;
  if (auto r = make_kept_later_copies(c, k); !r) return std::unexpected(r.error());
  // Its loss at a power cut loses nothing: the rows it takes away come back with it.
  UnsyncedRun unsynced(c);
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  // The notes in their order, each run of notes of one table as its first and last.
  struct Run {
    std::string noted;
    std::int64_t first = 0, last = 0, notes = 0;
  };
  std::vector<Run> runs;
  {
    auto st = c.prepare("SELECT tbl, seq FROM main.kept_later ORDER BY seq");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto seq = st->int64(1);
      if (!seq) return std::unexpected(seq.error());
      const std::string_view noted = st->bytes(0);
      if (!runs.empty() && runs.back().noted == noted) {
        runs.back().last = *seq;
        ++runs.back().notes;
      } else {
        runs.push_back(Run{std::string(noted), *seq, *seq, 1});
      }
    }
  }
  std::int64_t done = 0;
  std::set<std::string> without_copies;
  for (const Run& run : runs) {
    const auto copy = k.copied.find(run.noted);
    if (copy == k.copied.end()) {
      // Its triggers are gone (their figure put away): there is no work left of them.
      without_copies.insert(run.noted);
      continue;
    }
    // The rows as they are now (an update trigger's work done with the row the sale left), a run of
    // a sale's lines in one statement, in the notes' order. SQLite reads them all before the copies
    // fire (they are triggers), which changes nothing: the copies write only the kept tables.
    auto r = c.execute(fmt::format("INSERT INTO temp.{} SELECT d.rowid, d.* FROM main.kept_later k, main.{} d "
                                   "WHERE k.seq BETWEEN ?1 AND ?2 AND d.rowid = k.row ORDER BY k.seq",
                                   quoted_identifier(copy->second.view), quoted_identifier(copy->second.source)),
                       {run.first, run.last});
    if (!r) return std::unexpected(r.error());
    done += run.notes;
  }
  // What the figures' triggers left to finish at a writer's end (the movements' search folded in),
  // once a table each.
  std::set<std::string_view> finished;
  for (const Run& run : runs) {
    if (!k.copied.contains(run.noted) || !finished.insert(run.noted).second) continue;
    if (auto r = finish_kept_work_of(c, run.noted); !r) return std::unexpected(r.error());
  }
  for (const auto& table : without_copies) {
    log_warn("store", "kept work left for later of {} dropped: its triggers are gone now", table);
  }
  if (auto r = c.execute("DELETE FROM main.kept_later"); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return done;
}

KeptLaterWorkerHeldForTests::KeptLaterWorkerHeldForTests() { g_worker_held.fetch_add(1); }
KeptLaterWorkerHeldForTests::~KeptLaterWorkerHeldForTests() { g_worker_held.fetch_sub(1); }
std::uint64_t kept_later_reads_waited_for_tests() { return g_reads_waited.load(); }

StoreResult<std::int64_t> kept_work_left(Connection& c) {
  auto there = has_table(c);
  if (!there) return std::unexpected(there.error());
  if (!*there) return 0;
  return c.query_int("SELECT count(*) FROM main.kept_later");
}

// ---- the store's side ----------------------------------------------------------------------------

KeptLater::KeptLater(Store& s) : store_(s), log_(s.path().string() + "-wal"), worker_([this] { run(); }) {}

KeptLater::~KeptLater() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  poked_.notify_all();
  done_.notify_all();
  worker_.join();
}

void KeptLater::run() {
  std::unique_lock lock(m_);
  for (;;) {
    while (!stop_ && !(due_ && g_worker_held.load() == 0)) {
      // Held by a test: looked at again now and then, as nothing says when the hold ends.
      if (g_worker_held.load() != 0) poked_.wait_for(lock, std::chrono::milliseconds(5));
      else poked_.wait(lock);
    }
    if (stop_) return;
    due_ = false;
    lock.unlock();
    {
      // The take does the work (DbGuard), unless another take did it first.
      auto guard = lock_db(store_);
    }
    // Its commit did not wait for the disk: its pages are written out here, off the lock, so the
    // till's next commit syncs its own pages alone (through a descriptor of its own, the same pages).
    if (const int fd = ::open(log_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      (void)::fdatasync(fd);
      ::close(fd);
    }
    lock.lock();
  }
}

void KeptLater::poke() {
  {
    std::lock_guard lock(m_);
    due_ = true;
  }
  poked_.notify_one();
}

void KeptLater::round_done() {
  {
    std::lock_guard lock(m_);
    rounds.fetch_add(1);
  }
  done_.notify_all();
}

void KeptLater::wait_round(std::uint64_t before) {
  g_reads_waited.fetch_add(1);
  std::unique_lock lock(m_);
  // Bounded, so a read never hangs on a round that another path finished without a word.
  done_.wait_for(lock, std::chrono::milliseconds(100),
                 [&] { return stop_ || failed.load() || rounds.load() != before; });
}

KeptWorkLater::KeptWorkLater(Store& s, Connection& c) {
  KeptLater* k = s.kept_later_.get();
  if (!k || k->failed.load() || c.in_transaction() || t_kept_later) return;
  if (auto made = make_kept_later_copies(c, k->copies); !made) {
    log_warn("store", "a sale's kept figures are worked out in its transaction: {}", made.error().text);
    return;
  }
  if (k->copies.copied.empty()) return;
  store_ = &s;
  // Before the commit: a read begun after it sees the work as due (Store::read_sees_kept_work).
  s.kept_later_due_.store(true);
  t_kept_later = true;
  on_ = true;
}

KeptWorkLater::~KeptWorkLater() {
  if (!on_) return;
  t_kept_later = false;
  store_->kept_later_->poke();
}

StoreResult<void> do_kept_work_at_open(Connection& c) {
  auto there = has_table(c);
  if (!there) return std::unexpected(there.error());
  if (!*there) return {};
  KeptCopies copies;
  auto done = do_kept_work_left(c, copies);
  if (!done) return std::unexpected(done.error());
  if (*done > 0) log_info("store", "kept figures of {} documents a sale left at its end worked out", *done);
  // The copies were made for the schema before the open makes it: made again after.
  for (const auto& [noted, copy] : copies.copied) {
    if (auto r = drop_copies(c, copy.view, copy.capture); !r) return r;
  }
  return {};
}

StoreResult<void> Store::start_kept_later() {
  auto guard = lock_db(*this);
  if (kept_later_) return {};
  auto k = std::make_unique<KeptLater>(*this);
  if (auto r = make_kept_later_copies(conn_, k->copies); !r) return r;
  auto left = kept_work_left(conn_);
  if (!left) return std::unexpected(left.error());
  kept_later_ = std::move(k);
  // Rows an open could not work out are tried again at the next take of the lock.
  if (*left > 0) kept_later_due_.store(true);
  return {};
}

void Store::work_kept_later() {
  KeptLater* k = kept_later_.get();
  if (!k) {
    kept_later_due_.store(false);
    return;
  }
  auto done = do_kept_work_left(conn_, k->copies);
  if (!done) {
    // Tried again at every take of the lock until it goes through; sales meanwhile keep their
    // figures in their own transactions, and reads do not wait for it.
    if (!k->failed.exchange(true)) {
      log_error("store", "a sale's kept figures could not be worked out after its commit: {}", done.error().text);
    }
    k->round_done();
    return;
  }
  if (k->failed.exchange(false)) log_info("store", "the sales' kept figures left for later are worked out again");
  // The round counts before the work stops being due: a read that finds it not due and the count
  // as it was began after the work (Store::read_sees_kept_work).
  k->round_done();
  kept_later_due_.store(false);
}

std::uint64_t Store::kept_later_rounds() const { return kept_later_ ? kept_later_->rounds.load() : 0; }

bool Store::read_sees_kept_work(Connection& reader, std::uint64_t done_before) {
  KeptLater* k = kept_later_.get();
  if (!k || k->failed.load()) return true;
  if (!kept_later_due_.load() && k->rounds.load() == done_before) return true;
  auto left = reader.query_int("SELECT EXISTS (SELECT 1 FROM main.kept_later)");
  return !left || *left == 0;
}

void Store::wait_kept_later(std::uint64_t done_before) {
  if (kept_later_) kept_later_->wait_round(done_before);
}

}  // namespace pos
