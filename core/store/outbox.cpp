/*
 * Keeps the state of queued local changes as they are pushed to the cloud. An entry is picked by
 * pending_outbox_batch while "pending", and then ends as "done", stays "pending" after a failed
 * attempt, or becomes "failed". A failed entry also holds back the entries that hang on it, and
 * repair_outbox can put certain failed ones back in line. The reads that return entries select
 * kOutboxColumns and map them through read_outbox_row.
 */
#include "core/store/outbox.hpp"

#include <fmt/core.h>

#include "core/store/business_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/queue_counts.hpp"
#include "core/util/ids.hpp"

namespace pos {

// Columns are read by position, so the numbers here must follow the order of kOutboxColumns; a
// column added in the middle shifts all those after it. A column that cannot be read fails the
// whole row, while JSON that does not parse only leaves its field empty.
StoreResult<OutboxRow> read_outbox_row(const Stmt& st) {
  OutboxRow o;
  if (auto e = take_column(st.int64(0), o.id)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.text(1), o.created_at)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.text(2), o.group_id)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(3), o.user_id)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(4), o.business_id)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.text(5), o.table_name)) return std::unexpected(std::move(*e));
  {
    auto op = st.text(6);
    if (!op) return std::unexpected(op.error());
    o.op = *op == "INSERT" ? OutboxOp::Insert : *op == "UPDATE" ? OutboxOp::Update : OutboxOp::Delete;
  }
  if (auto e = take_column(st.text(7), o.row_id)) return std::unexpected(std::move(*e));
  {
    auto data = st.opt_text(8);
    if (!data) return std::unexpected(data.error());
    if (*data) {
      if (auto parsed = parse_json(**data)) o.data = std::move(*parsed);
    }
  }
  {
    auto changed = st.opt_text(9);
    if (!changed) return std::unexpected(changed.error());
    if (*changed) {
      // The list is taken whole or not at all: ["name", 3] leaves `changed` empty rather than
      // holding just "name". An empty array gives an empty list, which is not the same as none.
      if (auto parsed = parse_json(**changed); parsed && parsed->is_array()) {
        std::vector<std::string> keys;
        bool all_text = true;
        for (const auto& k : *parsed) {
          if (!k.is_string()) {
            all_text = false;
            break;
          }
          keys.push_back(k.get<std::string>());
        }
        if (all_text) o.changed = std::move(keys);
      }
    }
  }
  if (auto e = take_column(st.text(10), o.status)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.int64(11), o.attempts)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(12), o.error)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(13), o.pushed_at)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(14), o.label)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(15), o.retry_since)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.int64(16), o.retries)) return std::unexpected(std::move(*e));
  return o;
}

namespace {

// An entry that hangs on an earlier one of its group waits while that one is failed: a document's
// payments are not taken off the cloud while the cloud still keeps the document.
constexpr std::string_view kNotHeldBack =
    "(hangs_on IS NULL OR NOT EXISTS (SELECT 1 FROM outbox h WHERE h.id = outbox.hangs_on AND h.status = 'failed'))";

}  // namespace

// The explicit NULL test keeps entries of no business, because NULL NOT IN a non-empty list is not
// true in SQL. The table must stay without an alias here, since kNotHeldBack refers to it as
// "outbox". Ordering by id pushes changes in the order they were queued.
StoreResult<std::vector<OutboxRow>> pending_outbox_batch(Connection& c, std::int64_t limit) {
  auto st = c.prepare(fmt::format(
      "SELECT {} FROM outbox WHERE status = 'pending' AND (business_id IS NULL OR business_id NOT IN {}) AND {} "
      "ORDER BY id LIMIT ?1",
      kOutboxColumns, kLocalBusinessIds, kNotHeldBack));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, limit); !b) return std::unexpected(b.error());
  return collect_rows<OutboxRow>(*st, read_outbox_row);
}

// Clears the last error and the run of retries but keeps `attempts` as the entry's total. The
// held-back jobs are dropped only once the update has succeeded.
StoreResult<void> mark_outbox_done(Connection& c, std::int64_t id) {
  if (auto r = without_count(c.execute(
          "UPDATE outbox SET status = 'done', pushed_at = ?2, error = NULL, retry_since = NULL, retries = 0 WHERE id = ?1",
          {id, now_text()}));
      !r) {
    return r;
  }
  // A delete that landed takes out the postings it held back.
  return drop_jobs_withheld_by(c, id);
}

// The coalesce keeps the start of a run: a first failure at time A sets retry_since to A and
// retries to 1, and a second at time B leaves A and makes retries 2. The status is not touched, so
// a later batch picks the entry up again.
StoreResult<void> outbox_attempt_failed(Connection& c, std::int64_t id, std::string_view error) {
  return without_count(c.execute(
      "UPDATE outbox SET attempts = attempts + 1, error = ?2, retries = retries + 1, "
      "retry_since = coalesce(retry_since, ?3) WHERE id = ?1",
      {id, std::string(error), now_text()}));
}

// `attempts` still counts this last try, while the run's own fields are cleared, so an entry put
// back in line starts a new run. From here on, entries whose hangs_on names this id are left out
// of the batches.
StoreResult<void> mark_outbox_failed(Connection& c, std::int64_t id, std::string_view error) {
  return without_count(c.execute(
      "UPDATE outbox SET status = 'failed', attempts = attempts + 1, error = ?2, retry_since = NULL, retries = 0 "
      "WHERE id = ?1",
      {id, std::string(error)}));
}

// Runs all its statements in one transaction, and their order matters. Item data is corrected
// first, then the failed items and payments are requeued, then their bills, and last the silent
// refusals are cleared away. The result counts requeued entries only, not the rewritten or deleted
// ones.
StoreResult<std::int64_t> repair_outbox(Connection& c) {
  // A row with a later queued delete is not revived, as pushing it again would only bring back
  // what that delete removes. The text relies on the outer query naming its outbox row "o".
  static constexpr std::string_view kNoLaterDelete =
      "NOT EXISTS (SELECT 1 FROM outbox d WHERE d.table_name = o.table_name AND d.row_id = o.row_id "
      "AND d.op = 'DELETE' AND d.id > o.id)";
  const std::string failed_bills = fmt::format(
      "SELECT o.row_id FROM outbox o WHERE o.table_name = 'cloud_supplier_bills' AND o.op = 'INSERT' "
      "AND o.status = 'failed' "
      "AND o.error LIKE '%cannot insert a non-DEFAULT value into column \"balance_due\"%' AND {}",
      kNoLaterDelete);
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  // Pending entries are corrected along with failed ones, so that an item requeued below goes out
  // with the new item_type instead of the one the check refused.
  auto rewrite = c.execute(
      "UPDATE outbox SET data = json_set(data, '$.item_type', 'inventory') "
      "WHERE table_name = 'cloud_supplier_bill_items' AND op <> 'DELETE' AND status IN ('pending', 'failed') "
      "AND json_extract(data, '$.item_type') = 'product'");
  if (!rewrite) return std::unexpected(rewrite.error());
  // Must run before the bills are requeued: failed_bills looks for bill inserts that are still
  // "failed", and would find none of them afterwards. For a bill whose insert failed on
  // balance_due, an item refused for its missing bill goes back to "pending" here, and the bill
  // itself follows in the next statement.
  auto children = c.execute(fmt::format(
      "UPDATE outbox AS o SET status = 'pending', error = NULL "
      "WHERE o.status = 'failed' AND o.op <> 'DELETE' "
      "AND o.table_name IN ('cloud_supplier_bill_items', 'cloud_supplier_bill_payments') "
      "AND (o.error LIKE '%cloud_supplier_bill_items_item_type_check%' "
      "OR o.error LIKE '%cloud_supplier_bill_items_bill_id_fkey%' "
      "OR o.error LIKE '%cloud_supplier_bill_payments_bill_id_fkey%') "
      "AND json_extract(o.data, '$.bill_id') IN ({}) AND {}",
      failed_bills, kNoLaterDelete));
  if (!children) return std::unexpected(children.error());
  // The alias is "b" because the subquery has its own "o". Besides the insert, a failed update of
  // the same bill is requeued if its error names balance_due too.
  auto bills = c.execute(fmt::format(
      "UPDATE outbox AS b SET status = 'pending', error = NULL "
      "WHERE b.table_name = 'cloud_supplier_bills' AND b.status = 'failed' AND b.op <> 'DELETE' "
      "AND b.error LIKE '%\"balance_due\"%' AND b.row_id IN ({})",
      failed_bills));
  if (!bills) return std::unexpected(bills.error());
  // The program's own working-out that an earlier run left refused in needs attention, with no
  // sentence for anyone: it is made again on the cloud's row after a pull, as one refused now is.
  auto unspoken = c.execute(
      "DELETE FROM outbox WHERE status = 'failed' AND id IN (SELECT entry_id FROM outbox_conditions WHERE refused = 1 "
      "AND coalesce(refusal, '') = '')");
  if (!unspoken) return std::unexpected(unspoken.error());
  // Comes after the entries are deleted, since it removes only conditions whose entry is gone; run
  // first, it would find those entries still there. A NULL refusal counts as an empty one.
  auto conditions = c.execute(
      "DELETE FROM outbox_conditions WHERE refused = 1 AND coalesce(refusal, '') = '' AND entry_id NOT IN (SELECT id "
      "FROM outbox)");
  if (!conditions) return std::unexpected(conditions.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return *children + *bills;
}

StoreResult<std::pair<std::int64_t, std::int64_t>> outbox_counts(Connection& c) {
  return kept_queue_counts(c, "outbox");
}

StoreResult<bool> outbox_has_pending(Connection& c) {
  // EXISTS gives 0 or 1, so there is a row to read even when the queue is empty.
  auto any = c.query_int(fmt::format("SELECT EXISTS (SELECT 1 FROM outbox WHERE status = 'pending' AND {})", kNotHeldBack));
  if (!any) return std::unexpected(any.error());
  return *any != 0;
}

StoreResult<std::vector<OutboxRow>> failed_outbox_rows(Connection& c) {
  auto st = c.prepare(fmt::format("SELECT {} FROM outbox WHERE status = 'failed' ORDER BY id DESC LIMIT 200",
                                  kOutboxColumns));
  if (!st) return std::unexpected(st.error());
  return collect_rows<OutboxRow>(*st, read_outbox_row);
}

// The business filter applies before the limit, so the 200 are this business's own and those of no
// business; filtering the result of failed_outbox_rows instead could lose older ones behind other
// businesses' entries.
StoreResult<std::vector<OutboxRow>> business_failed_outbox_rows(Connection& c,
                                                                const std::optional<std::string>& business_id) {
  // A NULL ?1 matches no business id, so only the entries of no business are left.
  auto st = c.prepare(fmt::format(
      "SELECT {} FROM outbox WHERE status = 'failed' AND (business_id IS NULL OR business_id = ?1) "
      "ORDER BY id DESC LIMIT 200",
      kOutboxColumns));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, business_id ? SqlValue(*business_id) : SqlValue(std::monostate{})); !b) return std::unexpected(b.error());
  return collect_rows<OutboxRow>(*st, read_outbox_row);
}

}  // namespace pos
