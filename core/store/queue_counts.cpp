#include "core/store/queue_counts.hpp"

#include <array>
#include <string>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"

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
std::string triggers_sql(const Queue& q) {
  return fmt::format(
      "CREATE TRIGGER {0}_counts_insert AFTER INSERT ON {0} WHEN new.status <> 'done' AND new.id <= {1} BEGIN "
      "UPDATE queue_counts SET n = n + 1 WHERE queue = '{0}' AND status = new.status; END;"
      "CREATE TRIGGER {0}_counts_delete AFTER DELETE ON {0} WHEN old.status <> 'done' AND old.id <= {1} BEGIN "
      "UPDATE queue_counts SET n = n - 1 WHERE queue = '{0}' AND status = old.status; END;"
      "CREATE TRIGGER {0}_counts_status AFTER UPDATE OF status ON {0} WHEN old.status IS NOT new.status AND "
      "old.id <= {1} BEGIN "
      "UPDATE queue_counts SET n = n - 1 WHERE queue = '{0}' AND status = old.status; "
      "UPDATE queue_counts SET n = n + 1 WHERE queue = '{0}' AND status = new.status; END;",
      q.table, kept_build_reach_sql(q.build));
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
  if (*present == static_cast<std::int64_t>(1 + kQueues.size() * kTriggerEnds.size())) return {};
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
  // not whole, the entries past the mark are counted here through the status index.
  auto st = c.prepare(fmt::format(
      "WITH rest(mark) AS (SELECT (SELECT mark FROM kept_builds WHERE name = '{1}' AND whole = 0)) "
      "SELECT coalesce((SELECT n FROM queue_counts WHERE queue = '{0}' AND status = 'pending'), 0) + "
      "(SELECT count(*) FROM {0}, rest WHERE status = 'pending' AND id > rest.mark), "
      "coalesce((SELECT n FROM queue_counts WHERE queue = '{0}' AND status = 'failed'), 0) + "
      "(SELECT count(*) FROM {0}, rest WHERE status = 'failed' AND id > rest.mark)",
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
