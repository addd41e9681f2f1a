#pragma once
// One supplier's account and history: removing a supplier nothing points at, the figures of its
// purchase orders, and its statement of bills, payments and what is still owed. The routines that
// only read take the business from the supplier's own row, never from the caller.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/books/statement_records.hpp"
#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Removes the supplier of `business_id` while no purchase order, supplier bill, supplier payment
// or expense of that business names it; refuses with "That supplier is not here." or
// "{name} has {orders|bills|payments|expenses} on record. ...". Requires: the caller's transaction.
StoreResult<void> delete_supplier_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                      std::string_view supplier_id);

struct SupplierOrderFigures {
  std::int64_t order_count = 0;
  std::int64_t draft_orders = 0;
  std::int64_t open_orders = 0;
  std::int64_t received_orders = 0;
  std::int64_t overdue_orders = 0;
  double total_spend = 0;
  double received_spend = 0;
  double open_value = 0;
  double average_order_value = 0;
  std::optional<std::string> last_order_date;
  std::optional<std::int64_t> average_lead_days;
  std::optional<double> on_time_rate;
  std::vector<MonthTotal> months;  // twelve, oldest first
};

// The figures of these purchase orders as of `today` ("YYYY-MM-DD"; the UTC date when unreadable).
SupplierOrderFigures compute_order_figures(std::span<const Json> orders, std::string_view today);
// The figures of the supplier's orders (its own business's, by id, at most 100000); "That supplier
// is not here." when no supplier has the id. Only reads.
StoreResult<SupplierOrderFigures> supplier_order_figures(Connection& c, std::string_view supplier_id,
                                                         std::string_view today);
// The answer object: the figures' keys in order, then "months".
std::string write_order_figures(const SupplierOrderFigures& figures);

// The supplier's statement as of `today`: with a readable `from` or `to` the lines of that period,
// else those of the last 30 days and every bill still owed; ageing and amount due always count
// every open bill. "That supplier is not here." when no supplier has the id. Only reads.
StoreResult<SupplierStatementData> build_supplier_statement(Connection& c, std::string_view supplier_id,
                                                            std::string_view today,
                                                            std::optional<std::string_view> from,
                                                            std::optional<std::string_view> to);

}  // namespace pos
