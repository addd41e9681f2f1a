#pragma once
// Rows whose paid figures this till works out from payment rows of another table: a supplier bill
// from its bill payments, an invoice from its invoice payments. Two tills each send the figures
// they worked out, and a pull brings back a copy made before this till's payments reached the
// cloud, so the figures are never taken from a pulled row while a payment of it waits in the
// outbox, and every row a pull touches (or whose payments it touches) is queued here to have its
// figures worked out again once the pull has brought the payment rows.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct PaidFiguresTable {
  std::string_view table;                // the row kept, e.g. "cloud_supplier_bills"
  std::string_view payments;             // its payment rows, e.g. "cloud_supplier_bill_payments"
  std::vector<std::string_view> links;   // the payment's keys that name a row it counts (or counted) for
  std::vector<std::string_view> figures; // the row's keys worked out from its payments
};

std::span<const PaidFiguresTable> paid_figures_tables();
// The entry whose kept rows are in `table`, or nullptr.
const PaidFiguresTable* paid_figures_of(std::string_view table);
// The entry whose payment rows are in `table`, or nullptr.
const PaidFiguresTable* paid_figures_paid_by(std::string_view table);

// The ids of the kept rows named by a payment waiting in the outbox (pending or failed, not refused
// on its condition; a removal included, whose entry carries the removed row).
StoreResult<std::set<std::string>> rows_awaiting_payments(Connection& c, const PaidFiguresTable& entry);

// The kept rows `payment` (a payment row of `entry`) names.
std::vector<std::string> rows_named_by_payment(const PaidFiguresTable& entry, const Json& payment);

// Queues kept rows of `entry` to have their figures worked out again after the pull. The queue is
// kept in the store, so a run cut short finds it again.
StoreResult<void> queue_paid_figures(Connection& c, const PaidFiguresTable& entry, const std::vector<std::string>& ids);
// The first `limit` queued ids of `entry`'s rows, in id order.
StoreResult<std::vector<std::string>> queued_paid_figures(Connection& c, const PaidFiguresTable& entry,
                                                          std::size_t limit);
StoreResult<void> clear_queued_paid_figures(Connection& c, const PaidFiguresTable& entry, std::string_view id);

// Queues what a page about to be stored changes: for kept rows, each row whose stored document
// differs; for payment rows, the rows named by each payment that differs, before and after.
// `docs[i]` is the document stored for `ids[i]`. Other tables pass untouched.
StoreResult<void> queue_pulled_paid_figures(Connection& c, std::string_view table, const std::vector<std::string>& ids,
                                            const std::vector<const Json*>& docs);

}  // namespace pos
