#include "core/store/queue_counts.hpp"

#include <array>
#include <string>

#include <fmt/core.h>

namespace pos {

namespace {

constexpr std::array<std::string_view, 2> kQueues = {"outbox", "jobs"};
constexpr std::array<std::string_view, 3> kTriggerEnds = {"insert", "delete", "status"};

// Only the pending and failed rows are kept: a write of a done entry matches no row. Done entries
// stay for good and are the most, so their writes do nothing more here.
std::string triggers_sql(std::string_view q) {
  return fmt::format(
      "CREATE TRIGGER {0}_counts_insert AFTER INSERT ON {0} WHEN new.status <> 'done' BEGIN "
      "UPDATE queue_counts SET n = n + 1 WHERE queue = '{0}' AND status = new.status; END;"
      "CREATE TRIGGER {0}_counts_delete AFTER DELETE ON {0} WHEN old.status <> 'done' BEGIN "
      "UPDATE queue_counts SET n = n - 1 WHERE queue = '{0}' AND status = old.status; END;"
      "CREATE TRIGGER {0}_counts_status AFTER UPDATE OF status ON {0} WHEN old.status IS NOT new.status BEGIN "
      "UPDATE queue_counts SET n = n - 1 WHERE queue = '{0}' AND status = old.status; "
      "UPDATE queue_counts SET n = n + 1 WHERE queue = '{0}' AND status = new.status; END;",
      q);
}

}  // namespace

StoreResult<void> keep_queue_counts(Connection& c) {
  std::string names = "'queue_counts'";
  for (const auto q : kQueues) {
    for (const auto end : kTriggerEnds) names += fmt::format(", '{}_counts_{}'", q, end);
  }
  auto present = c.query_int(fmt::format(
      "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'trigger') AND name IN ({})", names));
  if (!present) return std::unexpected(present.error());
  if (*present == static_cast<std::int64_t>(1 + kQueues.size() * kTriggerEnds.size())) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  std::string sql = "DROP TABLE IF EXISTS queue_counts;";
  for (const auto q : kQueues) {
    for (const auto end : kTriggerEnds) sql += fmt::format("DROP TRIGGER IF EXISTS {}_counts_{};", q, end);
  }
  sql +=
      "CREATE TABLE queue_counts (queue TEXT NOT NULL, status TEXT NOT NULL, n INTEGER NOT NULL, "
      "PRIMARY KEY (queue, status)) WITHOUT ROWID;";
  for (const auto q : kQueues) {
    // Through the status index: only the entries not done are read, once.
    sql += fmt::format(
        "INSERT INTO queue_counts (queue, status, n) VALUES "
        "('{0}', 'pending', (SELECT count(*) FROM {0} WHERE status = 'pending')), "
        "('{0}', 'failed', (SELECT count(*) FROM {0} WHERE status = 'failed'));",
        q);
    sql += triggers_sql(q);
  }
  if (auto r = c.execute_batch(sql); !r) return r;
  return tx->commit();
}

StoreResult<std::pair<std::int64_t, std::int64_t>> kept_queue_counts(Connection& c, std::string_view queue) {
  auto st = c.prepare(
      "SELECT coalesce((SELECT n FROM queue_counts WHERE queue = ?1 AND status = 'pending'), 0), "
      "coalesce((SELECT n FROM queue_counts WHERE queue = ?1 AND status = 'failed'), 0)");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(queue)); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  auto p = st->int64(0);
  auto f = st->int64(1);
  if (!p) return std::unexpected(p.error());
  if (!f) return std::unexpected(f.error());
  return std::pair{*p, *f};
}

}  // namespace pos
