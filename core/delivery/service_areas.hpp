#pragma once
// Where a business delivers (service areas), the ways of delivering there at what price
// (delivery options), and the business's shipping mode that says which price counts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

struct ServiceAreaInput {
  std::string business_id;
  std::string name;
  std::string type;  // "atoll", "city_island" or "boat_vessel"
  std::optional<std::string> atoll;
  std::optional<std::string> district;
};

// The kind of area the front end means when it sends none.
std::string default_area_type();

// Adds an active area after the business's others; refuses a blank name, an unknown kind and an
// active area of the same kind and name (ignoring ASCII case).
StoreResult<Json> add_service_area_row(Tx& c, const ChangeContext& ctx, const ServiceAreaInput& input);

// Removes the business's area and its options, the area first and its options with it.
StoreResult<void> delete_service_area_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                          std::string_view area_id);

struct DeliveryOptionInput {
  std::optional<std::string> id;  // none or empty: a new option
  std::string business_id;
  std::string service_area_id;
  std::string name;
  bool is_free = false;
  double fee = 0;
  double fee_per_kg = 0;
  double fee_per_cbm = 0;
  std::optional<std::int64_t> max_delivery_hours;
  std::optional<std::string> estimated_time;
};

// Adds or changes an option of the business's area. A charging option needs the figure that
// `shipping_mode` prices by above zero.
StoreResult<Json> save_delivery_option_row(Tx& c, const ChangeContext& ctx, const DeliveryOptionInput& input,
                                           std::string_view shipping_mode);

StoreResult<void> delete_delivery_option_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                             std::string_view option_id);

// Sets `shipping_mode` ("flat_rate", "weight" or "volume") on the business's row.
StoreResult<Json> save_shipping_mode_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view mode);

// Whether there is any row, and the highest `sort_order` among them (missing or non-numeric: 0;
// fractions cut toward zero).
std::pair<bool, std::int64_t> next_sort_order(const std::vector<Json>& rows);

}  // namespace pos
