#include "core/sales/sale_voids.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/sales/customer_accounts.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/locations.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"

namespace pos {

namespace {

struct VoidContext {
  const ChangeContext& group;
  std::string business;
  std::string sale_id;
  std::string number;
  std::string now;
  const VoidRequest& request;
};

// One stock-kept product comes back: a batch at the default location (when there is one) and a
// movement that raises the product's stock. The product is read afresh, so two lines of one
// product add up.
StoreResult<void> put_back(Connection& c, const VoidContext& v, std::string_view product_id, double quantity) {
  auto product = business_product(c, v.business, product_id);
  if (!product) return std::unexpected(product.error());
  if (!*product || !json_bool(**product, "track_stock")) return {};
  if (!std::isfinite(quantity) || quantity <= 0) return {};
  const double stock = json_f64(**product, "stock").value_or(0);
  auto location = default_location(c, v.business);
  if (!location) return std::unexpected(location.error());
  if (*location) {
    Json batch = Json::object();
    batch["business_id"] = v.business;
    batch["product_id"] = std::string(product_id);
    batch["location_id"] = **location;
    batch["quantity"] = quantity;
    batch["status"] = "active";
    batch["cost_per_unit"] = (*product)->contains("cost") ? (**product)["cost"] : Json(nullptr);
    batch["received_date"] = v.now;
    batch["notes"] = "Voided sale " + v.number;
    auto added = insert_row(c, v.group, "cloud_product_inventory", std::move(batch));
    if (!added) return std::unexpected(added.error());
  }
  StockMovement m;
  m.business_id = v.business;
  m.product_id = std::string(product_id);
  m.adjustment_type = "order_cancelled";
  m.reason = "Voided sale " + v.number + ": " + v.request.reason;
  m.adjusted_by = v.request.user_name ? *v.request.user_name : default_staff_name();
  m.reference = v.number;
  m.reference_id = v.sale_id;
  m.reference_type = "transaction";
  m.adjusted_by_user_id = v.request.user_id;
  m.quantity_change = quantity;
  m.previous_stock = stock;
  m.new_stock = stock + quantity;
  if (auto r = record_stock_adjustment(c, v.group, m); !r) return std::unexpected(r.error());
  return {};
}

// The line's own quantity in base units, else its quantity.
std::optional<double> line_quantity(const Json& item) {
  if (auto q = json_f64(item, "base_quantity")) return q;
  return json_f64(item, "quantity");
}

// The sale took the stock-kept parts of a bundle or made product as well: each part's stored
// quantity counts per pack when the line was sold in a pack, as the sale counted it.
StoreResult<void> put_back_components(Connection& c, const VoidContext& v, const Json& item) {
  const auto parts = item.find("bundleItems");
  if (parts == item.end() || !parts->is_array()) return {};
  double pack = 1;
  if (const auto unit = item.find("selling_unit"); unit != item.end() && unit->is_object()) {
    if (const auto size = json_f64(*unit, "quantity"); size && *size > 0) pack = *size;
  }
  for (const Json& part : *parts) {
    if (!part.is_object()) continue;
    const auto product_id = json_str(part, "productId");
    const auto quantity = json_f64(part, "quantity");
    if (!product_id || !quantity) continue;
    if (auto r = put_back(c, v, *product_id, *quantity * pack); !r) return r;
  }
  return {};
}

// Credit and wallet money the sale's payments moved, and the loyalty points it redeemed and
// earned, go back to the customer in one update with its ledger rows.
StoreResult<void> give_back_to_customer(Connection& c, const VoidContext& v, const Json& sale) {
  const double credit = payments_total_by_method(sale, "credit");
  const double wallet = payments_total_by_method(sale, "wallet") + payments_total_by_method(sale, "store_credit");
  const double redeemed = json_f64(sale, "loyalty_points_redeemed").value_or(0);
  const double earned = json_f64(sale, "loyalty_points_earned").value_or(0);
  if (!(credit > 0) && !(wallet > 0) && !(redeemed > 0) && !(earned > 0)) return {};
  const auto customer_id = json_string(sale, "customer_id");
  if (!customer_id) return {};
  auto customer = get_row(c, "cloud_customers", *customer_id);
  if (!customer) return std::unexpected(customer.error());
  if (!*customer || json_str(**customer, "business_id") != std::optional<std::string_view>(v.business)) return {};

  Json patch = Json::object();
  if (credit > 0) {
    patch["outstanding_balance"] =
        finite_or_null(std::max(json_f64(**customer, "outstanding_balance").value_or(0) - credit, 0.0));
  }
  if (wallet > 0) {
    patch["wallet_balance"] = finite_or_null(round_money(json_f64(**customer, "wallet_balance").value_or(0) + wallet));
  }
  if (redeemed > 0 || earned > 0) {
    const double held = json_f64(**customer, "loyalty_points").value_or(0);
    patch["loyalty_points"] = saturating_int(std::round(std::max(held + std::max(redeemed, 0.0) - std::max(earned, 0.0), 0.0)));
  }
  auto updated = update_row(c, v.group, "cloud_customers", *customer_id, std::move(patch), "Void " + v.number);
  if (!updated) return std::unexpected(updated.error());

  // The ledger keeps its two kinds: a redemption given back and an earning taken back.
  auto ledger = [&](double points, std::string_view type) -> StoreResult<void> {
    if (!(std::fabs(points) > 0)) return {};
    Json row = Json::object();
    row["business_id"] = v.business;
    row["customer_id"] = *customer_id;
    row["points"] = saturating_int(points);
    row["transaction_type"] = std::string(type);
    row["reference_id"] = v.sale_id;
    row["reference_number"] = v.number;
    row["notes"] = "Void " + v.number;
    auto inserted = insert_row(c, v.group, "cloud_loyalty_transactions", std::move(row));
    if (!inserted) return std::unexpected(inserted.error());
    return {};
  };
  if (redeemed > 0) {
    if (auto r = ledger(redeemed, "redeem"); !r) return r;
  }
  if (earned > 0) return ledger(-earned, "earn");
  return {};
}

}  // namespace

StoreResult<Json> record_void(Connection& c, std::string_view business_id, const VoidRequest& request) {
  // 1-4: the checks, before anything is written.
  auto found = get_row(c, "cloud_transactions", request.sale_id);
  if (!found) return std::unexpected(found.error());
  if (!*found || json_str(**found, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That sale is not here."));
  }
  const Json& sale = **found;
  if (json_str(sale, "status") == std::optional<std::string_view>("cancelled")) {
    return std::unexpected(store_error("That sale is already voided."));
  }
  const std::string business(business_id);
  auto returned = returned_quantities(c, business, request.sale_id);
  if (!returned) return std::unexpected(returned.error());
  if (std::any_of(returned->begin(), returned->end(), [](double q) { return q != 0; })) {
    return std::unexpected(store_error("Part of this sale was returned; it cannot be voided."));
  }

  // 5-6
  const ChangeContext group = make_change_context(request.user_id, business);
  const VoidContext v{group, business, request.sale_id, std::string(json_str(sale, "transaction_number").value_or("")),
                      now_text(), request};

  // 7: stock, line by line.
  if (const auto items = sale.find("items"); items != sale.end() && items->is_array()) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      if (const auto product_id = json_str(item, "productId")) {
        if (const auto q = line_quantity(item)) {
          if (auto r = put_back(c, v, *product_id, *q); !r) return std::unexpected(r.error());
        }
      }
      if (auto r = put_back_components(c, v, item); !r) return std::unexpected(r.error());
    }
  }

  // 8: the customer's money and points.
  if (auto r = give_back_to_customer(c, v, sale); !r) return std::unexpected(r.error());

  // 9: the sale itself.
  Json patch = Json::object();
  patch["status"] = "cancelled";
  patch["notes"] = "Voided: " + request.reason;
  return update_row(c, group, "cloud_transactions", request.sale_id, std::move(patch), "Void " + v.number);
}

}  // namespace pos
