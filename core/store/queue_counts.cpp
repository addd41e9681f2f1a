#include "core/store/queue_counts.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

#include <sqlite3.h>

#include <fmt/core.h>

#include "core/store/kept_seam.hpp"


namespace pos {

namespace {

struct Queue {
  std::string_view table;
  std::string_view build;
};
constexpr std::array<Queue, 2> kQueues = {Queue{"outbox", kOutboxCountsBuild}, Queue{"jobs", kJobCountsBuild}};
constexpr std::array<std::string_view, 3> kTriggerEnds = {"insert", "delete", "status"};

const Queue* queue_named(std::string_view table) {
  for (const Queue& q : kQueues) {
    if (q.table == table) return &q;
  }
  return nullptr;
}

// Only the pending and failed rows are kept: a write of a done entry matches no row. Done entries
// stay for good and are the most, so their writes do nothing more here. While the counts are being
// made (a store that had none), an entry past the build's mark is left to the build: it counts the
// entry as it stands when it reaches it, so the triggers must not have counted it before.
// Inside a transaction the entries it adds are counted once, at its commit (a sale queues some
// twenty: one UPDATE each was most of the outbox's share of its time); until then the triggers
// leave them, and their later writes in the same transaction, to that count.
std::string triggers_sql(const Queue& q) {
  return fmt::format(
      "CREATE TRIGGER {0}_counts_insert AFTER INSERT ON {0} WHEN NOT pos_queue_later('{0}', new.id) AND "
      "new.status <> 'done' AND new.id <= {1} BEGIN "
      "UPDATE queue_counts SET n = n + 1 WHERE queue = '{0}' AND status = new.status; END;"
      "CREATE TRIGGER {0}_counts_delete AFTER DELETE ON {0} WHEN old.status <> 'done' AND old.id <= {1} AND "
      "old.id < pos_queue_later_from('{0}') BEGIN "
      "UPDATE queue_counts SET n = n - 1 WHERE queue = '{0}' AND status = old.status; END;"
      "CREATE TRIGGER {0}_counts_status AFTER UPDATE OF status ON {0} WHEN old.status IS NOT new.status AND "
      "old.id <= {1} AND old.id < pos_queue_later_from('{0}') BEGIN "
      "UPDATE queue_counts SET n = n - 1 WHERE queue = '{0}' AND status = old.status; "
      "UPDATE queue_counts SET n = n + 1 WHERE queue = '{0}' AND status = new.status; END;",
      q.table, kept_build_reach_sql(q.build));
}

// The entries of this thread's open transaction on one connection that the triggers left to its
// commit: from the first one's id on (every id from it is the transaction's own, as new ids follow
// the largest). One connection at a time: a transaction begun on another one meanwhile counts its
// entries as they come.
struct CountedLater {
  sqlite3* db = nullptr;
  std::array<std::int64_t, kQueues.size()> from{};
};
constexpr std::int64_t kNoneLater = std::numeric_limits<std::int64_t>::max();
thread_local CountedLater t_counted_later;

std::optional<std::size_t> queue_index(sqlite3_value* v) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (!text) return std::nullopt;
  const std::string_view name(text, static_cast<std::size_t>(sqlite3_value_bytes(v)));
  for (std::size_t i = 0; i < kQueues.size(); ++i) {
    if (kQueues[i].table == name) return i;
  }
  return std::nullopt;
}

// Whether the connection's open transaction counts its entries at its commit. Not once the
// transaction is gone from under its `Tx` (SQLite rolls one back by itself on some errors): a write
// then stands alone and is counted as it comes.
bool counts_later_on(sqlite3* db) { return t_counted_later.db == db && sqlite3_get_autocommit(db) == 0; }

// pos_queue_later(queue, id): 1, the entry noted for the commit's count, while the connection's
// transaction counts at its commit; 0 otherwise.
void queue_later(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto q = queue_index(argv[0]);
  if (!q || !counts_later_on(sqlite3_context_db_handle(ctx))) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  auto& from = t_counted_later.from[*q];
  from = std::min(from, static_cast<std::int64_t>(sqlite3_value_int64(argv[1])));
  sqlite3_result_int(ctx, 1);
}

// pos_queue_later_from(queue): the first id left to the commit's count (the largest integer when
// none is).
void queue_later_from(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto q = queue_index(argv[0]);
  const bool ours = q && counts_later_on(sqlite3_context_db_handle(ctx));
  sqlite3_result_int64(ctx, ours ? t_counted_later.from[*q] : kNoneLater);
}

StoreResult<void> run_counts(Connection& c, const Queue& q, std::int64_t from, std::int64_t to) {
  // Through the status index, each status's entries of the run's ids alone.
  auto r = c.execute(fmt::format("UPDATE queue_counts SET n = n + (SELECT count(*) FROM {0} WHERE status = "
                                 "queue_counts.status AND id > ?1 AND id <= ?2) WHERE queue = '{0}'",
                                 q.table),
                     {from, to});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

StoreResult<void> keep_queue_counts(Connection& c) {
  std::string names = "'queue_counts'";
  for (const Queue& q : kQueues) {
    for (const auto end : kTriggerEnds) names += fmt::format(", '{}_counts_{}'", q.table, end);
  }
  auto present = c.query_int(fmt::format(
      "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'trigger') AND name IN ({})", names));
  if (!present) return std::unexpected(present.error());
  if (*present == static_cast<std::int64_t>(1 + kQueues.size() * kTriggerEnds.size())) {
    // Triggers made before the entries were counted at the commit: the same counts, made again in
    // the new form.
    auto older = c.query_int(fmt::format(
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ({}) AND instr(sql, 'pos_queue_later') = 0",
        names));
    if (!older) return std::unexpected(older.error());
    if (*older == 0) return {};
    auto tx = Tx::begin(c);
    if (!tx) return std::unexpected(tx.error());
    std::string sql;
    for (const Queue& q : kQueues) {
      for (const auto end : kTriggerEnds) sql += fmt::format("DROP TRIGGER {}_counts_{};", q.table, end);
      sql += triggers_sql(q);
    }
    if (auto r = c.execute_batch(sql); !r) return r;
    return tx->commit();
  }
  // Counted in the background (a year offline at a busy till is millions of entries waiting: a
  // count of them all here would hold back the first answer), the reads meanwhile counting what the
  // build has not reached.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  std::string sql = "DROP TABLE IF EXISTS queue_counts;";
  for (const Queue& q : kQueues) {
    for (const auto end : kTriggerEnds) sql += fmt::format("DROP TRIGGER IF EXISTS {}_counts_{};", q.table, end);
  }
  sql +=
      "CREATE TABLE queue_counts (queue TEXT NOT NULL, status TEXT NOT NULL, n INTEGER NOT NULL, "
      "PRIMARY KEY (queue, status)) WITHOUT ROWID;";
  for (const Queue& q : kQueues) {
    sql += fmt::format("INSERT INTO queue_counts (queue, status, n) VALUES ('{0}', 'pending', 0), ('{0}', 'failed', 0);",
                       q.table);
    sql += triggers_sql(q);
  }
  if (auto r = c.execute_batch(sql); !r) return r;
  for (const Queue& q : kQueues) {
    if (auto r = start_kept_build(c, q.build); !r) return r;
  }
  return tx->commit();
}

int register_queue_counts_functions(sqlite3* db) {
  // Not deterministic: they read the thread's transaction.
  int rc = sqlite3_create_function_v2(db, "pos_queue_later", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, queue_later,
                                      nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function_v2(db, "pos_queue_later_from", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                                    queue_later_from, nullptr, nullptr, nullptr);
  }
  return rc;
}

void queue_counts_at_begin(Connection& c) {
  if (t_counted_later.db) return;
  t_counted_later.db = c.handle();
  t_counted_later.from.fill(kNoneLater);
}

StoreResult<void> queue_counts_at_commit(Connection& c) {
  if (t_counted_later.db != c.handle()) return {};
  const CountedLater later = t_counted_later;
  // Once: a commit tried again after a failed one does not count the entries twice, and what the
  // transaction writes after this is counted as it comes.
  t_counted_later = CountedLater{};
  for (std::size_t i = 0; i < kQueues.size(); ++i) {
    if (later.from[i] == kNoneLater) continue;
    const Queue& q = kQueues[i];
    // The transaction's own entries by id, as they stand now, under the triggers' conditions.
    auto r = c.execute(fmt::format("UPDATE queue_counts SET n = n + (SELECT count(*) FROM {0} WHERE id >= ?1 AND "
                                   "status = queue_counts.status AND id <= {1}) WHERE queue = '{0}'",
                                   q.table, kept_build_reach_sql(q.build)),
                       {later.from[i]});
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

void queue_counts_at_end(Connection& c) {
  if (t_counted_later.db == c.handle()) t_counted_later = CountedLater{};
}

StoreResult<void> run_outbox_counts_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_counts(c, kQueues[0], from, to);
}

StoreResult<void> run_job_counts_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_counts(c, kQueues[1], from, to);
}

StoreResult<std::pair<std::int64_t, std::int64_t>> kept_queue_counts(Connection& c, std::string_view queue) {
  const Queue* q = queue_named(queue);
  if (!q) return std::unexpected(other_error(fmt::format("no queue {}", queue)));
  // One statement, so the counts and the build's mark are of one moment. While the counts are
  // not whole, the entries past the mark are counted here through the status index; read inside a
  // transaction, its own entries not yet counted (its commit counts them) are counted here too.
  auto st = c.prepare(fmt::format(
      "WITH rest(mark) AS (SELECT (SELECT mark FROM kept_builds WHERE name = '{1}' AND whole = 0)) "
      "SELECT coalesce((SELECT n FROM queue_counts WHERE queue = '{0}' AND status = 'pending'), 0) + "
      "(SELECT count(*) FROM {0}, rest WHERE status = 'pending' AND id > rest.mark) + "
      "(SELECT count(*) FROM {0}, rest WHERE id >= pos_queue_later_from('{0}') AND status = 'pending' AND "
      "id <= coalesce(rest.mark, 9223372036854775807)), "
      "coalesce((SELECT n FROM queue_counts WHERE queue = '{0}' AND status = 'failed'), 0) + "
      "(SELECT count(*) FROM {0}, rest WHERE status = 'failed' AND id > rest.mark) + "
      "(SELECT count(*) FROM {0}, rest WHERE id >= pos_queue_later_from('{0}') AND status = 'failed' AND "
      "id <= coalesce(rest.mark, 9223372036854775807))",
      q->table, q->build));
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  auto p = st->int64(0);
  auto f = st->int64(1);
  if (!p) return std::unexpected(p.error());
  if (!f) return std::unexpected(f.error());
  return std::pair{*p, *f};
}

}  // namespace pos
