#include "cloud/sync/stock_arrivals.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/meta.hpp"
#include "core/store/stock_quantity.hpp"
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

// By figure table, the rows a movement of this till waiting in the outbox moves.
StoreResult<std::map<std::string, std::set<std::string>>> rows_kept_here(Connection& c) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& [table, sql] : {std::pair{kArrivalProducts, kKeptProductsSql}, std::pair{kArrivalBatches, kKeptBatchesSql}}) {
    auto kept = c.query_texts(sql);
    if (!kept) return std::unexpected(kept.error());
    out[std::string(table)] = std::set<std::string>(kept->begin(), kept->end());
  }
  return out;
}

}  // namespace

StoreResult<StockArrivals> stock_arrivals_before_pull(Connection& c, const std::string& business_id, bool stamps) {
  StockArrivals out;
  auto kept = rows_kept_here(c);
  if (!kept) return std::unexpected(kept.error());
  out.kept = std::move(*kept);
  if (!stamps) return out;
  for (const auto table : {kArrivalProducts, kArrivalBatches}) {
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

StoreResult<std::int64_t> movements_held_from_cloud(Connection& c, const std::string& business_id,
                                                    const std::vector<std::string>* products) {
  // Those held counted from an index alone, less those whose insert waits (a few rows of the
  // outbox): a history is never read row by row here either.
  if (!products) {
    return c.query_int(
        "SELECT (SELECT count(*) FROM cloud_stock_adjustments WHERE business_id = ?1) - (SELECT count(DISTINCT "
        "o.row_id) FROM outbox o JOIN cloud_stock_adjustments m ON m.id = o.row_id WHERE o.table_name = "
        "'cloud_stock_adjustments' AND o.op = 'INSERT' AND o.status IN ('pending', 'failed') AND m.business_id = ?1)",
        {business_id});
  }
  return c.query_int(
      "SELECT (SELECT count(*) FROM cloud_stock_adjustments WHERE business_id = ?1 AND json_extract(data, "
      "'$.product_id') IN (SELECT value FROM json_each(?2))) - (SELECT count(DISTINCT o.row_id) FROM outbox o "
      "JOIN cloud_stock_adjustments m ON m.id = o.row_id WHERE o.table_name = 'cloud_stock_adjustments' AND "
      "o.op = 'INSERT' AND o.status IN ('pending', 'failed') AND m.business_id = ?1 AND json_extract(m.data, "
      "'$.product_id') IN (SELECT value FROM json_each(?2)))",
      {business_id, Json(*products).dump()});
}

StoreResult<std::int64_t> movements_found_not_counted(Connection& c, const std::set<std::string>& ids) {
  if (ids.empty()) return 0;
  return c.query_int(
      "SELECT count(*) FROM json_each(?1) AS f WHERE NOT EXISTS (SELECT 1 FROM cloud_stock_adjustments m WHERE "
      "m.id = f.value) OR EXISTS (SELECT 1 FROM outbox o WHERE o.table_name = 'cloud_stock_adjustments' AND "
      "o.row_id = f.value AND o.op = 'INSERT' AND o.status IN ('pending', 'failed'))",
      {Json(ids).dump()});
}

StoreResult<std::int64_t> take_arrived_movements(Tx& c, const StockArrivals& arrivals, std::int64_t held_before,
                                                 const std::set<std::string>* figures_after) {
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
  if (moved.empty()) return 0;
  // A row this till wrote since the pull began (a sale that drew on the batch meanwhile) is kept
  // as it is here just as one kept before: the pull leaves its figure, which lacks the page.
  auto kept_now = rows_kept_here(c);
  if (!kept_now) return std::unexpected(kept_now.error());
  std::int64_t changed = 0;
  for (const auto& [table, by_row] : moved) {
    const std::string key = table == kArrivalProducts ? "stock" : "quantity";
    const auto kept = arrivals.kept.find(table);
    const auto& kept_since = (*kept_now)[table];
    const auto stamped = arrivals.stamped.find(table);
    for (const auto& [id, change] : by_row) {
      if (std::fabs(change) < kStockTolerance) continue;
      auto row = get_row(c, table, id);
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      bool held_here = (kept != arrivals.kept.end() && kept->second.contains(id)) || kept_since.contains(id);
      if (!held_here) {
        auto waiting = row_has_pending_change(c, table, id);
        if (!waiting) return std::unexpected(waiting.error());
        held_here = *waiting;
      }
      // Without stamps (a pull of what changed) the pull writes a product's figure right after the
      // movements behind it, and never a batch's: a batch takes the movements that drew on it here.
      bool written_again = stamped == arrivals.stamped.end() && table == kArrivalProducts;
      if (stamped != arrivals.stamped.end()) {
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
