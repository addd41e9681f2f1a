/*
 * Goes through the stored cloud products once and rewrites those whose selling units base_quantity
 * changes. The ids are collected before the first write, so no read is open on the table while its
 * rows are replaced. It opens no transaction of its own.
 */
#include "core/store/migrations.hpp"

#include <nlohmann/json.hpp>

#include "core/store/selling_units.hpp"
#include "core/store/rows.hpp"

namespace pos {

StoreResult<std::int64_t> migrate_selling_units(Connection& c) {
  // The text match is only a coarse filter, as "quantity" may stand anywhere in the document;
  // base_quantity decides.
  auto ids = c.query_texts("SELECT id FROM cloud_products WHERE data LIKE '%\"quantity\"%'");
  if (!ids) return std::unexpected(ids.error());
  std::int64_t changed = 0;
  for (const auto& id : *ids) {
    auto row = get_row(c, "cloud_products", id);
    if (!row) return std::unexpected(row.error());
    if (!*row || !(*row)->is_object() || !(*row)->contains("selling_units")) continue;
    Json doc = std::move(**row);
    Json units = doc["selling_units"];
    // Works on a copy, so a false answer leaves the product unwritten and uncounted.
    if (!base_quantity(units)) continue;
    doc["selling_units"] = std::move(units);
    auto stored = upsert_row(c, "cloud_products", doc);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) ++changed;
  }
  return changed;
}

}  // namespace pos
