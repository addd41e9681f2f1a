#include "core/kept/plan_kept_figures.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/store/meta.hpp"

namespace pos {
namespace {

// The kept blobs: fixed-width numbers in the machine's own byte order, texts as a length and their
// bytes, an optional as a flag byte before its value.
class PlanBlobWriter {
 public:
  void number(double v) { put(&v, sizeof v); }
  void whole(std::int64_t v) { put(&v, sizeof v); }
  void flag(bool v) { out_.push_back(v ? '\1' : '\0'); }
  void text(std::string_view t) {
    const auto n = static_cast<std::uint32_t>(t.size());
    put(&n, sizeof n);
    out_.append(t);
  }
  void maybe_text(const std::optional<std::string>& t) {
    flag(t.has_value());
    if (t) text(*t);
  }
  std::string take() { return std::move(out_); }

 private:
  void put(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string out_;
};

class PlanBlobReader {
 public:
  explicit PlanBlobReader(std::string_view in) : in_(in) {}
  double number() {
    double v = 0;
    get(&v, sizeof v);
    return v;
  }
  std::int64_t whole() {
    std::int64_t v = 0;
    get(&v, sizeof v);
    return v;
  }
  bool flag() {
    char c = 0;
    get(&c, 1);
    return c != 0;
  }
  std::string text() {
    std::uint32_t n = 0;
    get(&n, sizeof n);
    if (!ok_ || in_.size() < n) {
      ok_ = false;
      return {};
    }
    std::string t(in_.substr(0, n));
    in_.remove_prefix(n);
    return t;
  }
  std::optional<std::string> maybe_text() {
    if (!flag()) return std::nullopt;
    return text();
  }
  // Every byte read, none missing.
  bool done() const { return ok_ && in_.empty(); }
  bool ok() const { return ok_; }

 private:
  void get(void* p, std::size_t n) {
    if (!ok_ || in_.size() < n) {
      ok_ = false;
      return;
    }
    std::memcpy(p, in_.data(), n);
    in_.remove_prefix(n);
  }
  std::string_view in_;
  bool ok_ = true;
};

std::string_view plan_value_bytes(sqlite3_value* v) {
  const void* p = sqlite3_value_blob(v);
  const int n = sqlite3_value_bytes(v);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

std::string_view plan_value_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void plan_result_blob(sqlite3_context* ctx, const std::string& bytes) {
  sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

void sql_plan_schedule_facts(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    auto doc = parse_json(plan_value_text(argv[0]));
    if (!doc) return sqlite3_result_null(ctx);
    plan_result_blob(ctx, encode_schedule_facts(schedule_facts(*doc)));
  } catch (...) {
    sqlite3_result_null(ctx);
  }
}

// The list the aggregate gathers: each instalment's id and facts; `unread` once any facts are
// missing, so the plan's kept figures are not worked out from part of its instalments.
struct PlanFactsList {
  std::vector<std::pair<std::string, std::string>> rows;
  bool unread = false;
};

void sql_plan_facts_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto** slot = static_cast<PlanFactsList**>(sqlite3_aggregate_context(ctx, sizeof(PlanFactsList*)));
  if (!slot) return sqlite3_result_error_nomem(ctx);
  try {
    if (!*slot) *slot = new PlanFactsList();
    PlanFactsList& list = **slot;
    if (sqlite3_value_type(argv[1]) != SQLITE_BLOB) {
      list.unread = true;
      return;
    }
    list.rows.emplace_back(std::string(plan_value_text(argv[0])), std::string(plan_value_bytes(argv[1])));
  } catch (...) {
    if (*slot) (*slot)->unread = true;
  }
}

void sql_plan_facts_final(sqlite3_context* ctx) {
  auto** slot = static_cast<PlanFactsList**>(sqlite3_aggregate_context(ctx, 0));
  if (!slot || !*slot) return sqlite3_result_null(ctx);
  std::unique_ptr<PlanFactsList> list(*slot);
  *slot = nullptr;
  try {
    PlanBlobWriter w;
    w.flag(list->unread);
    for (const auto& [id, facts] : list->rows) {
      w.text(id);
      w.text(facts);
    }
    plan_result_blob(ctx, w.take());
  } catch (...) {
    sqlite3_result_null(ctx);
  }
}

void sql_plan_kept(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    auto plan = parse_json(plan_value_text(argv[0]));
    if (!plan) return sqlite3_result_null(ctx);
    std::vector<std::pair<std::string, ScheduleFacts>> rows;
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
      PlanBlobReader r(plan_value_bytes(argv[1]));
      if (r.flag()) return sqlite3_result_null(ctx);
      while (r.ok() && !r.done()) {
        std::string id = r.text();
        const std::string bytes = r.text();
        if (!r.ok()) return sqlite3_result_null(ctx);
        auto facts = decode_schedule_facts(bytes);
        if (!facts) return sqlite3_result_null(ctx);
        rows.emplace_back(std::move(id), std::move(*facts));
      }
      if (!r.done()) return sqlite3_result_null(ctx);
    }
    // The readers took a plan's instalments in id order, which the summary's order keeps for ties.
    std::ranges::sort(rows, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ScheduleFacts> facts;
    facts.reserve(rows.size());
    for (auto& row : rows) facts.push_back(std::move(row.second));
    plan_result_blob(ctx, encode_kept_plan_figures(kept_plan_figures(*plan, std::move(facts))));
  } catch (...) {
    sqlite3_result_null(ctx);
  }
}

// An instalment's plan as the readers group them: its "plan_id" when that is text.
std::string schedule_plan_of(std::string_view row) {
  return fmt::format("CASE json_type({0}.data, '$.plan_id') WHEN 'text' THEN json_extract({0}.data, '$.plan_id') END",
                     row);
}

// Works out again the kept figures of the plans `where` picks (over cloud_installment_plans as
// `p`). Taken out and written again rather than replaced: inside a trigger, the conflict policy of
// the statement that fired it would stand in for the body's own.
std::string recompute_plan_figures(std::string_view where) {
  return fmt::format(
      "DELETE FROM plan_kept_figures WHERE plan_id IN (SELECT p.id FROM cloud_installment_plans p WHERE {0});"
      "INSERT INTO plan_kept_figures (plan_id, created, figures) SELECT p.id, {1}, pos_plan_kept(p.data, (SELECT "
      "pos_plan_facts(f.id, f.facts) FROM plan_schedule_facts f WHERE f.plan_id = p.id)) FROM "
      "cloud_installment_plans p WHERE {0};",
      where, kPlanCreatedOrder);
}

// The facts of the instalment row `row` ("new"), written again under its id.
std::string plan_schedule_facts_of(std::string_view row) {
  return fmt::format(
      "DELETE FROM plan_schedule_facts WHERE id = {0}.id;"
      "INSERT INTO plan_schedule_facts (id, plan_id, facts) VALUES ({0}.id, {1}, pos_plan_schedule_facts({0}.data));",
      row, schedule_plan_of(row));
}

std::string plan_kept_batch() {
  const std::string plan_new = fmt::format("p.id = ({})", schedule_plan_of("new"));
  const std::string plan_old =
      fmt::format("p.id = ({0}) AND ({0}) IS NOT ({1})", schedule_plan_of("old"), schedule_plan_of("new"));
  return fmt::format(
      // Keyed by the rows' ids rather than their rowids: a row written again by a replacing insert
      // takes a new rowid without its delete trigger running.
      "CREATE TABLE IF NOT EXISTS plan_schedule_facts (id TEXT PRIMARY KEY, plan_id TEXT, facts BLOB);"
      "CREATE INDEX IF NOT EXISTS plan_schedule_facts_plan ON plan_schedule_facts(plan_id);"
      "CREATE TABLE IF NOT EXISTS plan_kept_figures (plan_id TEXT PRIMARY KEY, created, figures BLOB);"
      "CREATE TRIGGER IF NOT EXISTS plan_kept_schedule_insert AFTER INSERT ON cloud_installment_schedules BEGIN "
      "{0}{1} END;"
      // A refresh writes every instalment again, most of them as they were: only a change the
      // summary reads works the plan out again.
      "CREATE TRIGGER IF NOT EXISTS plan_kept_schedule_update AFTER UPDATE OF id, data ON cloud_installment_schedules "
      "WHEN old.id IS NOT new.id OR ({3}) IS NOT ({4}) OR pos_plan_schedule_facts(old.data) IS NOT "
      "pos_plan_schedule_facts(new.data) BEGIN DELETE FROM plan_schedule_facts WHERE id = old.id; {0}{1}{2} END;"
      "CREATE TRIGGER IF NOT EXISTS plan_kept_schedule_delete AFTER DELETE ON cloud_installment_schedules BEGIN "
      "DELETE FROM plan_schedule_facts WHERE id = old.id; {5} END;"
      "CREATE TRIGGER IF NOT EXISTS plan_kept_plan_insert AFTER INSERT ON cloud_installment_plans BEGIN {6} END;"
      "CREATE TRIGGER IF NOT EXISTS plan_kept_plan_update AFTER UPDATE OF id, data ON cloud_installment_plans "
      "WHEN old.id IS NOT new.id OR old.data IS NOT new.data BEGIN DELETE FROM plan_kept_figures WHERE plan_id = "
      "old.id; {6} END;"
      "CREATE TRIGGER IF NOT EXISTS plan_kept_plan_delete AFTER DELETE ON cloud_installment_plans BEGIN "
      "DELETE FROM plan_kept_figures WHERE plan_id = old.id; END;",
      plan_schedule_facts_of("new"), recompute_plan_figures(plan_new), recompute_plan_figures(plan_old),
      schedule_plan_of("old"), schedule_plan_of("new"),
      recompute_plan_figures(fmt::format("p.id = ({})", schedule_plan_of("old"))),
      recompute_plan_figures("p.rowid = new.rowid"));
}

}  // namespace

std::string encode_schedule_facts(const ScheduleFacts& f) {
  PlanBlobWriter w;
  w.text(f.due_key);
  w.whole(f.number);
  w.maybe_text(f.due);
  w.maybe_text(f.id);
  w.number(f.paid);
  w.number(f.fine);
  w.number(f.left);
  w.flag(f.settled);
  return w.take();
}

std::optional<ScheduleFacts> decode_schedule_facts(std::string_view bytes) {
  PlanBlobReader r(bytes);
  ScheduleFacts f;
  f.due_key = r.text();
  f.number = r.whole();
  f.due = r.maybe_text();
  f.id = r.maybe_text();
  f.paid = r.number();
  f.fine = r.number();
  f.left = r.number();
  f.settled = r.flag();
  if (!r.done()) return std::nullopt;
  return f;
}

std::string encode_kept_plan_figures(const KeptPlanFigures& k) {
  PlanBlobWriter w;
  const PlanSummary& s = k.summary;
  w.number(s.collected);
  w.number(s.balance);
  w.number(s.advance_due);
  w.number(s.monthly);
  w.whole(s.installments_left);
  w.maybe_text(s.next_id);
  w.maybe_text(s.next_due_date);
  w.number(s.next_amount);
  w.number(s.fines);
  w.maybe_text(k.status);
  w.whole(static_cast<std::int64_t>(k.dues.size()));
  for (const auto& [due, running] : k.dues) {
    w.text(due);
    w.number(running);
  }
  return w.take();
}

std::optional<KeptPlanFigures> decode_kept_plan_figures(std::string_view bytes) {
  PlanBlobReader r(bytes);
  KeptPlanFigures k;
  PlanSummary& s = k.summary;
  s.collected = r.number();
  s.balance = r.number();
  s.advance_due = r.number();
  s.monthly = r.number();
  s.installments_left = r.whole();
  s.next_id = r.maybe_text();
  s.next_due_date = r.maybe_text();
  s.next_amount = r.number();
  s.fines = r.number();
  k.status = r.maybe_text();
  const std::int64_t dues = r.whole();
  if (!r.ok() || dues < 0) return std::nullopt;
  for (std::int64_t i = 0; i < dues && r.ok(); ++i) {
    std::string due = r.text();
    const double running = r.number();
    k.dues.emplace_back(std::move(due), running);
  }
  if (!r.done()) return std::nullopt;
  return k;
}

int register_plan_figure_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "pos_plan_schedule_facts", 1, kFlags, nullptr, sql_plan_schedule_facts,
                                      nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "pos_plan_facts", 2, kFlags, nullptr, nullptr, sql_plan_facts_step,
                                  sql_plan_facts_final, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "pos_plan_kept", 2, kFlags, nullptr, sql_plan_kept, nullptr, nullptr, nullptr);
}

namespace {

// Figures kept by another version of their rules are worked out again when the store opens.
// 2: an instalment due "" is not among the dated ones.
constexpr std::string_view kPlanKeptVersion = "2";
constexpr std::string_view kPlanKeptVersionKey = "plan_kept_figures_version";

}  // namespace

StoreResult<void> create_plan_kept_figures(Connection& c) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'plan_kept_figures'");
  if (!had) return std::unexpected(had.error());
  auto version = meta_get(c, kPlanKeptVersionKey);
  if (!version) return std::unexpected(version.error());
  // All or nothing: a store left with the tables but without their rows would keep no figures.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(plan_kept_batch()); !r) return r;
  // A store made before the tables: every instalment's facts from the rows, through the same
  // function the triggers call (one small row per instalment).
  if (*had == 0) {
    const std::string fill = fmt::format(
        "INSERT INTO plan_schedule_facts (id, plan_id, facts) SELECT s.id, {0}, pos_plan_schedule_facts(s.data) FROM "
        "cloud_installment_schedules s;",
        schedule_plan_of("s"));
    if (auto r = c.execute_batch(fill); !r) return r;
  }
  if (*had == 0 || *version != kPlanKeptVersion) {
    // The plans' figures are worked out again in the background; the reads work out those not
    // made yet from the plans' own rows.
    if (auto r = start_kept_build(c, kPlanFiguresBuild); !r) return r;
    if (auto r = meta_set(c, kPlanKeptVersionKey, kPlanKeptVersion); !r) return r;
  }
  return tx->commit();
}

StoreResult<void> run_plan_figures_build(Connection& c, std::int64_t from, std::int64_t to) {
  const std::string where = "p.rowid > ?1 AND p.rowid <= ?2";
  for (const std::string& sql :
       {fmt::format("DELETE FROM plan_kept_figures WHERE plan_id IN (SELECT p.id FROM cloud_installment_plans p WHERE "
                    "{})",
                    where),
        fmt::format("INSERT INTO plan_kept_figures (plan_id, created, figures) SELECT p.id, {1}, pos_plan_kept(p.data, "
                    "(SELECT pos_plan_facts(f.id, f.facts) FROM plan_schedule_facts f WHERE f.plan_id = p.id)) FROM "
                    "cloud_installment_plans p WHERE {0}",
                    where, kPlanCreatedOrder)}) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace pos
