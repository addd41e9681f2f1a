#pragma once
// The push queue: local changes waiting to reach the cloud, oldest first.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

struct OutboxRow {
  std::int64_t id = 0;
  std::string created_at;
  std::string group_id;
  std::optional<std::string> user_id;
  std::optional<std::string> business_id;
  std::string table_name;
  OutboxOp op = OutboxOp::Delete;
  std::string row_id;
  std::optional<Json> data;  // none when NULL or not JSON
  std::optional<std::vector<std::string>> changed;
  std::string status;
  std::int64_t attempts = 0;
  std::optional<std::string> error;
  std::optional<std::string> pushed_at;
  std::optional<std::string> label;
  // The current run of "retry later" answers: when its first came, and how many came since. A
  // success or a give-up ends the run; a manual retry of a failed entry starts a fresh one.
  std::optional<std::string> retry_since;
  std::int64_t retries = 0;
};

// The column list of every outbox read, in `OutboxRow` order.
inline constexpr std::string_view kOutboxColumns =
    "id, created_at, group_id, user_id, business_id, table_name, op, row_id, data, changed, status, attempts, "
    "error, pushed_at, label, retry_since, retries";

// Maps one result row (selected with kOutboxColumns) to an `OutboxRow`.
StoreResult<OutboxRow> read_outbox_row(const Stmt& st);

// The oldest "pending" entries, leaving out those of businesses that exist only on this computer
// and those that hang on a failed entry (push_conditions.hpp).
StoreResult<std::vector<OutboxRow>> pending_outbox_batch(Connection& c, std::int64_t limit);
// Landed: the jobs the entry held back are taken out with it (push_conditions.hpp).
StoreResult<void> mark_outbox_done(Connection& c, std::int64_t id);
// Counts a failed attempt that may succeed later, in the attempts and in the current run of them
// (started now when none runs); the entry stays "pending".
StoreResult<void> outbox_attempt_failed(Connection& c, std::int64_t id, std::string_view error);
// Gives up on an entry after an answer that retrying would not change; its run of retries ends.
StoreResult<void> mark_outbox_failed(Connection& c, std::int64_t id, std::string_view error);
// Puts entries that failed on known, recoverable refusals back in line; gives how many.
StoreResult<std::int64_t> repair_outbox(Connection& c);
// (pending, failed)
StoreResult<std::pair<std::int64_t, std::int64_t>> outbox_counts(Connection& c);
// Whether any entry waits to be pushed (one that hangs on a failed entry does not): one look,
// however many wait (a shop long offline holds hundreds of thousands).
StoreResult<bool> outbox_has_pending(Connection& c);
// The 200 newest "failed" entries, newest first.
StoreResult<std::vector<OutboxRow>> failed_outbox_rows(Connection& c);
// The same, only the entries of no business and those of `business_id` (none: of no business alone).
StoreResult<std::vector<OutboxRow>> business_failed_outbox_rows(Connection& c,
                                                                const std::optional<std::string>& business_id);

}  // namespace pos
