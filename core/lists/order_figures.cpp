/*
 * Counts the web-shop orders by stage, payment and day of creation, and the live products by
 * category, each in SQL over one business's rows. The order figures have two routes to the same
 * result struct: one statement that tests every order, or three statements that each name their
 * own partial index. The entry point picks the route, and both share the rule that turns a day
 * bound into text or NULL. A failed prepare, bind, step or column read ends the call with that
 * error, so no half-filled result is returned.
 */
#include "core/lists/order_figures.hpp"

#include <variant>
#include <vector>

#include <fmt/core.h>

#include "core/lists/list_filters.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/order_indexes.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// NULL stands for an open end, and the statements test for it. The text is trimmed first, so " all
// " is open too, but the match is case-sensitive: "All" goes through as text, which julianday()
// reads as NULL, and then no order passes the comparison.
SqlValue order_day_bound(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  const auto t = trim_ws(*text);
  if (t.empty() || t == "all") return std::monostate{};
  return std::string(t);
}

StoreResult<OrderFigures> walked_order_figures(Connection& c, std::string_view business_id, const OrderFiguresQuery& q) {
  auto table = registered_table("cloud_webshop_orders");
  if (!table) return std::unexpected(table.error());
  // An order without a status reads as pending and so counts as new; left NULL, it would make the
  // NOT tests below NULL and drop out of them.
  const auto st = fmt::format("coalesce({}, 'pending')", list_field("status"));
  const auto stages = [&st](std::vector<std::string> names) { return order_stage_filter(st, names); };
  const auto is_new = fmt::format("NOT ({})", stages({"confirmed", "ready", "done", "cancelled"}));
  const auto is_unpaid = fmt::format("NOT ({}) AND coalesce({}, '') NOT IN ('paid', 'refunded')",
                                     stages({"done", "cancelled"}), list_field("payment_status"));
  const auto to_deliver =
      fmt::format("{} AND coalesce({}, '') <> 'pickup'", stages({"confirmed", "ready"}), list_field("delivery_method"));
  const auto created = fmt::format("julianday({})", list_field("created_at"));
  const auto value = list_money("total");
  // The period is half-open: from 2024-05-01 to 2024-05-02, an order made at 23:59 on the 1st
  // counts and one at 00:00 on the 2nd does not. The outer coalesce is for a business without
  // orders, where sum() gives NULL.
  const auto sql = fmt::format(
      "SELECT coalesce(sum(CASE WHEN {0} AND ?2 IS NOT NULL AND {1} >= julianday(?2) AND (?3 IS NULL OR {1} < "
      "julianday(?3)) THEN 1 ELSE 0 END), 0), coalesce(sum(CASE WHEN {2} THEN 1 ELSE 0 END), 0), "
      "coalesce(sum(CASE WHEN {2} THEN {3} ELSE 0 END), 0), coalesce(sum(CASE WHEN {4} THEN 1 ELSE 0 END), 0) "
      "FROM {5} {6} WHERE business_id = ?1",
      is_new, created, is_unpaid, value, to_deliver, sql_identifier("cloud_webshop_orders"),
      indexed_by_when_made(c, kOrdersListIndex));
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all({std::string(business_id), order_day_bound(q.day_start), order_day_bound(q.day_end)}); !b) {
    return std::unexpected(b.error());
  }
  // An aggregate without GROUP BY gives one row even over no orders, so only the step's error is
  // looked at.
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  OrderFigures out;
  if (auto e = take_column(stmt->int64(0), out.new_today)) return std::unexpected(std::move(*e));
  if (auto e = take_column(stmt->int64(1), out.unpaid)) return std::unexpected(std::move(*e));
  if (auto e = take_column(stmt->real(2), out.unpaid_sum)) return std::unexpected(std::move(*e));
  if (auto e = take_column(stmt->int64(3), out.to_deliver)) return std::unexpected(std::move(*e));
  return out;
}

// Each figure over the orders it counts alone, each set read from its own partial index (the
// unpaid in the list index's order, as the sum has always been added).
StoreResult<OrderFigures> indexed_order_figures(Connection& c, std::string_view business_id,
                                                const OrderFiguresQuery& q) {
  const auto st = fmt::format("coalesce({}, 'pending')", list_field("status"));
  const auto stages = [&st](std::vector<std::string> names) { return order_stage_filter(st, names); };
  const auto orders = sql_identifier("cloud_webshop_orders");
  OrderFigures out;
  {
    // SQLite refuses INDEXED BY on a partial index unless the WHERE clause implies that index's
    // own condition, so the term has to stay in the statement. The stage test then takes out the
    // done and cancelled orders.
    auto stmt = c.prepare(fmt::format("SELECT count(*), coalesce(sum({}), 0) FROM {} INDEXED BY {} WHERE business_id = "
                                      "?1 AND {} AND NOT ({})",
                                      list_money("total"), orders, kOrdersUnpaidIndex, kUnpaidOrderTerm,
                                      stages({"done", "cancelled"})));
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all({std::string(business_id)}); !b) return std::unexpected(b.error());
    if (auto row = stmt->step(); !row) return std::unexpected(row.error());
    if (auto e = take_column(stmt->int64(0), out.unpaid)) return std::unexpected(std::move(*e));
    if (auto e = take_column(stmt->real(1), out.unpaid_sum)) return std::unexpected(std::move(*e));
  }
  auto to_deliver = c.query_int(fmt::format("SELECT count(*) FROM {} INDEXED BY {} WHERE business_id = ?1 AND {}",
                                            orders, kOrdersToDeliverIndex, kToDeliverOrderTerm),
                                {std::string(business_id)});
  if (!to_deliver) return std::unexpected(to_deliver.error());
  out.to_deliver = *to_deliver;
  const SqlValue start = order_day_bound(q.day_start);
  // Without a start no order is new, as in the walked statement, so new_today keeps its 0.
  if (std::holds_alternative<std::monostate>(start)) return out;
  const auto created = fmt::format("julianday({})", list_field("created_at"));
  auto fresh = c.query_int(fmt::format("SELECT count(*) FROM {} INDEXED BY {} WHERE business_id = ?1 AND {} AND {} >= "
                                       "julianday(?2) AND (?3 IS NULL OR {} < julianday(?3))",
                                       orders, kOrdersNewIndex, kNewOrderTerm, created, created),
                           {std::string(business_id), start, order_day_bound(q.day_end)});
  if (!fresh) return std::unexpected(fresh.error());
  out.new_today = *fresh;
  return out;
}

}  // namespace

StoreResult<OrderFigures> query_order_figures(Connection& c, std::string_view business_id, const OrderFiguresQuery& q,
                                              ListRowsFrom from) {
  if (from == ListRowsFrom::documents) return walked_order_figures(c, business_id, q);
  // An older store's partial indexes may not be made yet: the figures are walked meanwhile.
  for (const std::string_view index : {kOrdersUnpaidIndex, kOrdersToDeliverIndex, kOrdersNewIndex}) {
    // Naming an index that does not exist would fail the statement, so a single missing one sends
    // all three figures to the walk.
    if (indexed_by_when_made(c, index).empty()) return walked_order_figures(c, business_id, q);
  }
  return indexed_order_figures(c, business_id, q);
}

StoreResult<ListCounts> query_category_counts(Connection& c, std::string_view business_id) {
  const auto category = list_field("category_id");
  // A product without the is_deleted member counts as live.
  auto stmt = c.prepare(fmt::format(
      "SELECT {0}, count(*) FROM {1} WHERE business_id = ?1 AND coalesce({2}, 0) = 0 AND {3} IS NULL AND {0} IS NOT "
      "NULL GROUP BY 1",
      category, sql_identifier("cloud_products"), list_field("is_deleted"), list_field("deleted_at")));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  ListCounts out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    std::string id;
    std::int64_t n = 0;
    if (auto e = take_column(stmt->text(0), id)) return std::unexpected(std::move(*e));
    if (auto e = take_column(stmt->int64(1), n)) return std::unexpected(std::move(*e));
    // GROUP BY gives each category once, so no earlier count is overwritten.
    out[std::move(id)] = n;
  }
}

}  // namespace pos
