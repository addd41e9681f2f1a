#include "core/stock/locations.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {

StoreResult<Json> business_location_row(Connection& c, std::string_view business_id, std::string_view location_id) {
  auto row = get_row(c, "cloud_inventory_locations", location_id);
  if (!row) return std::unexpected(row.error());
  // Another business's location answers exactly like a missing one, so ids leak nothing.
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That location is not here."));
  }
  return std::move(**row);
}

StoreResult<std::int64_t> count_transfers_into_location(Connection& c, std::string_view business_id,
                                                        std::string_view location_id) {
  return count_rows(c, "cloud_stock_adjustments",
                    fmt::format("business_id = ?1 AND json_extract(data, '$.{}') = ?2", "to_location_id"),
                    {std::string(business_id), std::string(location_id)});
}

}  // namespace pos
