/*
 * Turns the statement's next result row into an owned struct, one reader per row shape. Each call
 * steps the statement itself, so a caller repeats it until it gets an empty optional, which means
 * the rows have ended; a failed step or column comes back as the error instead. Columns are taken
 * by position, so a query's select list must keep the order that its reader expects.
 */
#include "core/books/ledger_rows.hpp"

#include "core/kept/packed_ids.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {


}  // namespace

StoreResult<std::optional<TrialBalanceRow>> read_trial_balance_row(Stmt& st) {
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  TrialBalanceRow r;
  // The braced list runs every column read, left to right, before the loop looks at a result, so
  // the leftmost failure is the one returned.
  for (auto e : {take_column(st.text(0), r.id), take_column(st.text(1), r.code), take_column(st.text(2), r.name),
                 take_column(st.text(3), r.account_type), take_column(st.text(4), r.normal_balance), take_column(st.real(5), r.debit),
                 take_column(st.real(6), r.credit)}) {
    if (e) return std::unexpected(std::move(*e));
  }
  return r;
}

StoreResult<std::optional<DrawerEvent>> read_drawer_event(Stmt& st) {
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  DrawerEvent r;
  for (auto e : {take_column(st.text(0), r.id), take_column(st.text(1), r.business_id), take_column(st.opt_text(2), r.session_id),
                 take_column(st.text(3), r.created_at), take_column(st.text(4), r.reason), take_column(st.opt_text(5), r.transaction_id),
                 take_column(st.opt_text(6), r.by_name)}) {
    // `e` is a copy of the list's const element, which is what lets its error be moved out.
    if (e) return std::unexpected(std::move(*e));
  }
  return r;
}

StoreResult<std::optional<LedgerLine>> read_ledger_line(Stmt& st) {
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  LedgerLine r;
  // Read apart from the row because the column may be NULL; `entry_date` then stays empty.
  std::optional<std::string> date;
  // A kept line's description may be held packed (core/kept/packed_ids.hpp), the only BLOB there.
  const bool packed = !st.is_text(4) && !st.is_null(4);
  for (auto e : {take_column(st.text(0), r.id), take_column(st.text(1), r.entry_id), take_column(st.text(2), r.entry_number),
                 take_column(st.opt_text(3), date), packed ? std::nullopt : take_column(st.opt_text(4), r.description),
                 take_column(st.opt_text(5), r.reference),
                 take_column(st.opt_text(6), r.source_type), take_column(st.real(7), r.debit), take_column(st.real(8), r.credit)}) {
    if (e) return std::unexpected(std::move(*e));
  }
  if (packed) {
    std::string text;
    if (!unpack_ids_into(st.bytes(4), text)) {
      return std::unexpected(store_error("a kept ledger line's description does not read"));
    }
    r.description = std::move(text);
  }
  // A stored time stamp counts by its calendar date.
  if (date) r.entry_date = std::string(leading_chars(*date, 10));
  // A date of "2024-03-05T09:30:00" has become "2024-03-05" here, while `running` is still 0.
  return r;
}

}  // namespace pos
