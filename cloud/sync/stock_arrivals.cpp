#include "cloud/sync/stock_arrivals.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/stock/stock_quantity.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

constexpr std::string_view kArrivalProducts = "cloud_products";
constexpr std::string_view kArrivalBatches = "cloud_product_inventory";

// The products and batches a movement of this till waiting in the outbox moves: a pull keeps
// their figures as they are here.
constexpr std::string_view kKeptProductsSql =
    "SELECT DISTINCT json_extract(data, '$.product_id') FROM outbox WHERE table_name = 'cloud_stock_adjustments' "
    "AND op = 'INSERT' AND status IN ('pending', 'failed') AND json_extract(data, '$.product_id') IS NOT NULL";
constexpr std::string_view kKeptBatchesSql =
    "SELECT DISTINCT json_extract(b.value, '$.inventory_item_id') FROM outbox, json_each(outbox.data, "
    "'$.batch_changes') AS b WHERE outbox.table_name = 'cloud_stock_adjustments' AND outbox.op = 'INSERT' AND "
    "outbox.status IN ('pending', 'failed') AND json_extract(b.value, '$.inventory_item_id') IS NOT NULL";

}  // namespace

StoreResult<StockArrivals> stock_arrivals_before_pull(Connection& c, const std::string& business_id, bool stamps) {
  StockArrivals out;
  for (const auto& [table, sql] : {std::pair{kArrivalProducts, kKeptProductsSql}, std::pair{kArrivalBatches, kKeptBatchesSql}}) {
    auto kept = c.query_texts(sql);
    if (!kept) return std::unexpected(kept.error());
    out.kept[std::string(table)] = std::set<std::string>(kept->begin(), kept->end());
    if (!stamps) continue;
    // The table names are this file's own constants.
    auto stamps = c.query_texts(std::string("SELECT id || char(31) || coalesce(json_extract(data, '$.updated_at'), '') "
                                            "FROM \"") +
                                    std::string(table) + "\" WHERE business_id = ?1",
                                {business_id});
    if (!stamps) return std::unexpected(stamps.error());
    auto& stamped = out.stamped[std::string(table)];
    for (const auto& text : *stamps) {
      const auto cut = text.find('\x1f');
      stamped.emplace(text.substr(0, cut), text.substr(cut + 1));
    }
  }
  return out;
}

StoreResult<std::int64_t> last_held_movement(Connection& c) {
  return c.query_int("SELECT coalesce(max(rowid), 0) FROM cloud_stock_adjustments");
}

StoreResult<std::int64_t> take_arrived_movements(Tx& c, const StockArrivals& arrivals, std::int64_t held_before,
                                                 const std::set<std::string>* figures_after) {
  // Nothing to add to when no figure is kept here, the pull took no stamps and writes no figure
  // after these movements: skip parsing the page.
  const bool any_kept = std::ranges::any_of(arrivals.kept, [](const auto& k) { return !k.second.empty(); });
  if (!any_kept && arrivals.stamped.empty() && (!figures_after || figures_after->empty())) return 0;
  // Movements made here are in their figures already: those made before the page are held below
  // the mark, and one made since waits in the outbox.
  auto rows = select_rows(c, "cloud_stock_adjustments",
                          "rowid > CAST(?1 AS INTEGER) AND NOT EXISTS (SELECT 1 FROM outbox o WHERE o.table_name = "
                          "'cloud_stock_adjustments' AND o.row_id = cloud_stock_adjustments.id AND o.status IN "
                          "('pending', 'failed'))",
                          {std::to_string(held_before)}, "rowid", kEveryRow, 0);
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::map<std::string, double>> moved;  // by table, then row
  for (const auto& movement : *rows) {
    if (auto product = json_string(movement, "product_id")) {
      moved[std::string(kArrivalProducts)][*product] += json_f64(movement, "quantity_change").value_or(0);
    }
    const auto changes = movement.find("batch_changes");
    if (changes == movement.end() || !changes->is_array()) continue;
    for (const auto& change : *changes) {
      if (auto batch = json_string(change, "inventory_item_id")) {
        moved[std::string(kArrivalBatches)][*batch] += json_f64(change, "quantity_change").value_or(0);
      }
    }
  }
  std::int64_t changed = 0;
  for (const auto& [table, by_row] : moved) {
    const std::string key = table == kArrivalProducts ? "stock" : "quantity";
    const auto kept = arrivals.kept.find(table);
    const auto stamped = arrivals.stamped.find(table);
    for (const auto& [id, change] : by_row) {
      if (std::fabs(change) < kStockTolerance) continue;
      auto row = get_row(c, table, id);
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      const bool held_here = kept != arrivals.kept.end() && kept->second.contains(id);
      bool written_again = stamped == arrivals.stamped.end();
      if (!written_again) {
        const auto before = stamped->second.find(id);
        written_again = before == stamped->second.end() ||
                        before->second != json_string(**row, "updated_at").value_or("");
      }
      const bool written_next = table == kArrivalProducts && figures_after && figures_after->contains(id);
      if (!held_here && !written_next && written_again) continue;
      const double figure = json_f64(**row, key).value_or(0);
      if (auto r = merge_row_local(c, table, id, Json{{key, snap_stock_quantity(figure + change)}}); !r) {
        return std::unexpected(r.error());
      }
      ++changed;
    }
  }
  return changed;
}

}  // namespace pos
