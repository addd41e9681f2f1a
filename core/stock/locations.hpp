#pragma once
// Stock locations of a business: reading one that must be the business's own, and the stock
// history that keeps a location from being deleted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// The location's row; "That location is not here." when there is none or it belongs to
// another business.
StoreResult<Json> business_location_row(Connection& c, std::string_view business_id, std::string_view location_id);

// How many of the business's stock movements brought stock into the location.
StoreResult<std::int64_t> count_transfers_into_location(Connection& c, std::string_view business_id,
                                                        std::string_view location_id);

// A location as the front end saves it; no `id` means a new location.
struct LocationInput {
  std::string business_id;
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> description;
  std::optional<double> latitude;
  std::optional<double> longitude;
  bool is_default = false;
  bool is_active = true;
  std::optional<std::string> by_user_id;
};

// What a location holds of one product.
struct LocationContentsLine {
  std::string product_id;
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> unit;
  double quantity = 0;
  double value = 0;  // at cost, to the cent
  std::int64_t batches = 0;
};

// Adds or changes a location of the business: the name trimmed and unique in the business
// (ASCII letter case aside), one default at most (the first location always), the default never
// switched off. An id of another business's location is refused with "That location is not here.".
// Gives the stored document. Requires: the caller's transaction open; a failure after the
// default moved leaves the rollback to it.
StoreResult<Json> save_location_row(Tx& c, const LocationInput& input);

// Removes a location that never held stock nor received a transfer; the default stays.
// Requires: the caller's transaction open.
StoreResult<void> delete_location_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                      std::string_view location_id);

// The business's default location, else its oldest; none without locations.
StoreResult<std::optional<std::string>> default_location(Connection& c, std::string_view business_id);

// The products in the location's active batches with stock, by name without regard to case.
StoreResult<std::vector<LocationContentsLine>> stock_by_product(Connection& c, std::string_view business_id,
                                                                std::string_view location_id);

// The line as the front end reads it: "productId", "name", "sku", "unit", "quantity", "value",
// "batches".
OrderedJson location_contents_json(const LocationContentsLine& line);

}  // namespace pos
