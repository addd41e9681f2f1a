#pragma once
// Local row changes and their outbox entries. The writers that queue an entry take the caller's
// `Tx`, so a row and its entry always land together (a caller without a transaction does not
// compile); they never open one of their own.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos {

// Carried by every write of one command so its outbox entries share a group.
struct ChangeContext {
  std::string group_id;
  std::optional<std::string> user_id;
  std::optional<std::string> business_id;
  // The program's own working-out from another change (a category's tax passed on to its
  // products, stock counting turned on by a receipt): the product fields it writes go by last
  // write wins, as the change they follow does, and never refuse that change.
  bool worked_out = false;
};

// A fresh context with a new group id.
ChangeContext make_change_context(std::optional<std::string> user_id, std::optional<std::string> business_id);

enum class OutboxOp { Insert, Update, Delete };
std::string_view outbox_op_text(OutboxOp op);

// True for the tables whose rows carry a copy of the paying bank account.
bool is_payment_table(std::string_view table);

StoreResult<Json> insert_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json row,
                             std::optional<std::string_view> label = std::nullopt);
// The same, also handing back the stored row's text (`dump_json` of the row returned), for a
// caller that answers with the row and need not write it again.
StoreResult<Json> insert_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json row,
                             std::optional<std::string_view> label, std::string& stored_text);

// Inserts a row whose document is already written as text (what `dump_json` writes for it, see
// ObjectText), with the columns `keys` gives from it; its outbox entry carries the same text. Not for
// the payment tables, whose rows are given a copy of their bank account on the way in.
StoreResult<void> insert_row_text(Tx& c, const ChangeContext& ctx, std::string_view table,
                                  const RowTextKeys& keys, const std::string& text,
                                  std::optional<std::string_view> label = std::nullopt);

// Rows inserted as insert_row_text inserts them, a few taken one at a time (a sale's movements):
// each row's outbox entry is queued when it is added, in its place among the entries written
// around it, and the rows go in together at `write`, in one statement, so the table's triggers are
// set up once for them all and not once a row. Until then the rows are not in the table.
class RowTextInserts {
 public:
  explicit RowTextInserts(std::string_view table) : table_(table) {}
  StoreResult<void> add(Tx& c, const ChangeContext& ctx, std::string id, std::optional<std::string> business_id,
                        std::string updated_at, std::string text);
  StoreResult<void> write(Tx& c);
  bool empty() const { return rows_.empty(); }

 private:
  struct Row {
    std::string id;
    std::optional<std::string> business_id;
    std::string updated_at, text;
  };
  std::string table_;
  std::vector<Row> rows_;
};

// Shallow-merges `patch` into the stored row; "{table} {id} is not here" when it is missing.
StoreResult<Json> update_row(Tx& c, const ChangeContext& ctx, std::string_view table, std::string_view id,
                             Json patch, std::optional<std::string_view> label = std::nullopt);
// The same, on `stored`: the row as the caller has just read it in this transaction (its `id` is
// the row's), which is not read again.
StoreResult<Json> update_read_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json stored,
                                  Json patch, std::optional<std::string_view> label = std::nullopt);

// update_read_row of each of `stored` with the one `patch`, in the order given: every row and its
// outbox entry as that writes them, the rows in one statement and the entries in another. A row
// without a text `id` fails the whole call before anything is written. Gives how many rows.
StoreResult<std::int64_t> update_read_rows(Tx& c, const ChangeContext& ctx, std::string_view table, std::vector<Json> stored,
                                           Json patch, std::optional<std::string_view> label = std::nullopt);

// update_read_rows of the rows whose stored documents are the texts `stored` (each as just read
// in this transaction, in the order given): the same rows and entries byte for byte. A text that
// is exactly what dump_json writes has the patch spliced into it, without its tree being built and
// written again; any other is read and written as update_read_rows does.
StoreResult<std::int64_t> update_read_row_texts(Tx& c, const ChangeContext& ctx, std::string_view table,
                                                const std::vector<std::string>& stored, Json patch,
                                                std::optional<std::string_view> label = std::nullopt);
// The same with `rowids[i]` the rowid of the row `stored[i]` was read from (as many): the rows
// are found by it.
StoreResult<std::int64_t> update_read_row_texts(Tx& c, const ChangeContext& ctx, std::string_view table,
                                                const std::vector<std::string>& stored,
                                                std::span<const std::int64_t> rowids, Json patch,
                                                std::optional<std::string_view> label = std::nullopt);

// Outbox entries held while one lives, on this thread, for the transaction of `c`: every entry
// `outbox_insert_text` queues there meanwhile (the only writer of entries) waits, in its order, and
// they go in together at `write`, in one statement, with the ids they would have had one by one
// and the same content, so the outbox's insert trigger is set up once for them all and not once an
// entry; entries queued after `write` go in one by one. Until then they are not in the outbox:
// only for a part of a write that reads no entry (a sale's lines). `write` must be called before
// the transaction commits; entries still held when one goes (a write that failed part way, whose
// transaction rolls back) are dropped. Not nested.
class HeldOutboxEntries {
 public:
  explicit HeldOutboxEntries(Tx& c);
  ~HeldOutboxEntries();
  HeldOutboxEntries(const HeldOutboxEntries&) = delete;
  HeldOutboxEntries& operator=(const HeldOutboxEntries&) = delete;
  StoreResult<void> write();
  // The entries held so far go in; those queued later are still held.
  StoreResult<void> write_so_far();

  // One entry's values, in the outbox insert's column order.
  using Entry = std::array<SqlValue, 10>;

 private:
  friend StoreResult<void> name_one_row(Tx&, const ChangeContext&, std::string_view, const std::string&,
                                        std::string_view, std::string_view, std::optional<std::string_view>);
  friend StoreResult<std::int64_t> outbox_insert_text(Tx&, const ChangeContext&, std::string_view, OutboxOp,
                                                      std::string_view, std::optional<std::string>,
                                                      const std::vector<std::string>*, std::optional<std::string_view>);
  Connection* conn_;
  HeldOutboxEntries* outer_;
  std::vector<Entry> entries_;
};

// Merges a correction that must not travel to the cloud; a missing row is left alone.
StoreResult<void> merge_row_local(Connection& c, std::string_view table, std::string_view id, const Json& patch);
// The same on `row`, the stored row as the caller has just read it in this transaction: merged in
// place and written, not read again.
StoreResult<void> merge_read_row_local(Connection& c, std::string_view table, Json& row, const Json& patch);

// Products' stock figures merged as merge_read_row_local merges them, a few taken one at a time (a
// sale's lines): a figure its local_stock column keeps waits, the last for each product, and the
// figures go in together at `write`, in one statement, so the column's triggers are set up once
// for them all. Any other merge is written at once, the figures waiting written first. Until
// `write`, a waiting figure is in `row` alone: nothing else may write those products meanwhile.
class LocalStockFigures {
 public:
  StoreResult<void> merge(Connection& c, Json& row, const Json& patch);
  StoreResult<void> write(Connection& c);

 private:
  std::vector<std::pair<std::string, std::string>> figures_;  // product id and figure, in their first order
};

// Stores a row from the cloud unless the row has an unpushed local change; true when it changed.
// A product whose stock movements are not pushed yet keeps its local `stock`, and a batch named in
// such a movement's "batch_changes" its local `quantity`, and a customer named in a waiting
// balance change its local balances, and a bill or invoice named by a waiting payment its paid
// figures: the cloud's figures do not count them until it takes them. Stock quantities are stored
// snapped; a bill or invoice whose row or payments change is queued to have its paid figures
// worked out again (core/store/paid_figures.hpp). For a command storing the cloud's answer: the
// row is marked, so a pull whose page was asked for before leaves it (core/store/answered_rows.hpp).
StoreResult<bool> apply_cloud_row(Connection& c, std::string_view table, const Json& row);

// Applies a page of cloud rows with one look at the outbox for the whole page; gives how many
// stored rows changed. Same rules as `apply_cloud_row` for every row.
StoreResult<std::int64_t> apply_cloud_rows(Connection& c, std::string_view table, const std::vector<Json>& rows);

// The bank snapshot object of a payment row, or null.
StoreResult<Json> make_bank_snapshot(Connection& c, std::optional<std::string_view> bank_account_id);

// Gives the entry's id; 0 while the entries are held (`HeldOutboxEntries`), which have none yet.
StoreResult<std::int64_t> outbox_insert(Tx& c, const ChangeContext& ctx, std::string_view table, OutboxOp op,
                                        std::string_view row_id, const Json* data,
                                        const std::vector<std::string>* changed,
                                        std::optional<std::string_view> label);
// The same with the row's text already written (`data_text` is `dump_json` of the row, or none).
StoreResult<std::int64_t> outbox_insert_text(Tx& c, const ChangeContext& ctx, std::string_view table,
                                             OutboxOp op, std::string_view row_id,
                                             std::optional<std::string> data_text,
                                             const std::vector<std::string>* changed,
                                             std::optional<std::string_view> label);

// A change that rests on a row a command may delete without a column of its own naming it (a
// receipt spreads an order's landed costs into the cost of its goods): queued before the change's
// own entries, it goes as a write naming the row does (RowReference in core/store/registry.hpp):
// only while the cloud still has the row, moving its version as it lands, so a delete sent on the
// version read before is refused; refused itself, the change is undone and `refusal` says what to
// record again. Nothing is queued for a row not here or made here and not yet sent.
StoreResult<void> name_row(Tx& c, const ChangeContext& ctx, std::string_view table, std::string_view id,
                           std::string_view refusal, std::optional<std::string_view> label = std::nullopt);

// The entry `landed` (not itself a naming) just landed: when it was the last waiting write of its
// change group and the group named rows (its "there" entries landed), each named row is named again
// after it, a change of nothing but the version that lands only while the row is there, queued in
// the caller's transaction (the one marking `landed` done), so it goes even after a stop.
// Why this closes the gap between a naming and its write: a pull stores the named table before
// the tables naming it (`pull_stage`). Another till holding the version this confirm gives read the
// naming rows after it, so after the write: its own guard sees the write and deletes nothing. One
// holding the naming's version may have missed the write, and its delete on that version lands
// only before this confirm, which then finds the row gone and is refused: the row is brought back
// from this till's copy (cloud/sync/push.cpp), the write standing. A delete on the naming's
// version sent after the confirm landed is refused by the version. How many were queued.
StoreResult<std::int64_t> name_again_after_group(Tx& c, std::int64_t landed);

// A row a posting the cloud made for this till rests on (an account its lines post to, the tax
// report its payment is for), named again once the posting is in, as a change group's named rows
// are after its last write: a delete on another till that landed between the posting's naming and
// the posting itself is met by the row brought back from this till's copy, `sentence` left where a
// person looks; the posting stands. Queued in the caller's transaction with a group of its own.
// False, nothing queued, when this till holds no copy of the row to bring back.
StoreResult<bool> name_again_after_posting(Tx& c, const ChangeContext& ctx, std::string_view table,
                                           std::string_view row_id, std::string_view label,
                                           std::string_view sentence);
// The row a posting rests on is gone from the cloud and from this till alike: `sentence` (what to
// add again) is left in needs attention as a refused entry of the row, never sent.
StoreResult<void> say_posted_row_gone(Tx& c, const ChangeContext& ctx, std::string_view table,
                                      std::string_view row_id, std::string_view label, std::string_view sentence);

// The way a removal goes when another till may have written the row, or a row naming it, since
// this till's command checked it. Every removal names one: there is no plain delete.
class DeleteWay {
 public:
  // On the version the command's guard read the row at: the cloud removes it only while it is
  // still there, so an edit of it on another till first, or a write naming it there (which moves
  // its version as it lands, see RowReference in core/store/registry.hpp), refuses the removal
  // with `refusal`; the row is taken again as the cloud holds it. Not for a table the cloud keeps
  // no version of (`cloud_keeps_version`): `delete_row` refuses it, and such a row goes with the
  // row it belongs to, on that one's version.
  static DeleteWay on_version(std::string_view refusal) { return DeleteWay(refusal); }
  // A row removed with the row it belongs to (a deleted document's lines and payments), queued
  // after that one's removal in the same change and hanging on it (hang_later_entries_on): it
  // goes only once that removal landed, which went on its version.
  static DeleteWay with_its_document() { return DeleteWay(std::nullopt); }
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  explicit DeleteWay(std::optional<std::string_view> refusal)
      : refusal_(refusal ? std::optional<std::string>(std::string(*refusal)) : std::nullopt) {}
  std::optional<std::string> refusal_;
};

// Removes the row and queues its removal for the cloud (a payment's removal carries the row), the
// removal going the `way` given.
StoreResult<void> delete_row(Tx& c, const ChangeContext& ctx, std::string_view table, std::string_view id,
                             const DeleteWay& way, std::optional<std::string_view> label = std::nullopt);

// Removes the rows matching `condition` whose ids are not in `keep`, sparing rows with
// unpushed changes; gives the number removed. A removed payment queues the rows it counted for.
StoreResult<std::int64_t> select_ids(Connection& c, std::string_view table, std::string_view condition,
                                     const std::vector<std::string>& params, const std::set<std::string>& keep);

// The same removal inside the caller's transaction, for a command that mirrors the cloud's rows
// of one parent and drops the local ones the cloud no longer has. No outbox entry is queued; the
// removed rows are marked as the cloud's answer (core/store/answered_rows.hpp).
StoreResult<std::int64_t> delete_rows_not_kept(Tx& tx, std::string_view table, std::string_view condition,
                                               const std::vector<std::string>& params,
                                               const std::set<std::string>& keep);

// True while the outbox holds a "pending" or "failed" entry for the row.
StoreResult<bool> row_has_pending_change(Connection& c, std::string_view table, std::string_view id);

}  // namespace pos
