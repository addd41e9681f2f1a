/*
 * Compares the patch with the customer row as read, writes the patch, then records the differences
 * as a movement row. Both writes go through the caller's transaction.
 */
#include "core/customers/customer_figures.hpp"

#include <array>
#include <cmath>
#include <string>

#include "core/json/row_read.hpp"

namespace pos {

StoreResult<Json> update_customer_figures(Tx& c, const ChangeContext& ctx, std::string_view customer_id,
                                          const Json& before, Json patch, std::optional<std::string_view> label) {
  static constexpr std::array<std::string_view, 3> kFigures = {"outstanding_balance", "wallet_balance",
                                                               "loyalty_points"};
  Json movement = Json::object();
  for (const auto figure : kFigures) {
    const std::string key(figure);
    const auto after = json_f64(patch, key);
    // A figure that the patch leaves out, or gives as something other than a finite number, makes
    // no movement.
    if (!after || !std::isfinite(*after)) continue;
    // A balance going from 120 to 150 is recorded as 30, not as the new figure.
    const double change = *after - json_f64(before, key).value_or(0);
    if (change == 0 || !std::isfinite(change)) continue;
    if (figure == "loyalty_points") {
      // Points move in whole numbers: a change of 10.4 is stored as 10.
      movement[key + "_change"] = static_cast<std::int64_t>(std::llround(change));
    } else {
      movement[key + "_change"] = change;
    }
  }
  auto updated = update_row(c, ctx, "cloud_customers", customer_id, std::move(patch), label);
  if (!updated || movement.empty()) return updated;
  const auto business = json_string(before, "business_id");
  // The customer's own business comes first, then the context's; with neither, null is stored.
  movement["business_id"] = business ? Json(*business) : ctx.business_id ? Json(*ctx.business_id) : Json();
  movement["customer_id"] = std::string(customer_id);
  if (auto r = insert_row(c, ctx, "cloud_customer_balance_changes", std::move(movement), label); !r) {
    return std::unexpected(r.error());
  }
  return updated;
}

}  // namespace pos
