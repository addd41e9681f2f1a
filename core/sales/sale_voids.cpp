#include "core/sales/sale_voids.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/customers/customer_figures.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/customer_accounts.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/sales/stock_put_back.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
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

// The words of every movement and batch the void writes.
PutBack void_put_back(const VoidContext& v) {
  PutBack how;
  how.business_id = v.business;
  how.batch_notes = "Voided sale " + v.number;
  how.now = v.now;
  how.movement.adjustment_type = "order_cancelled";
  how.movement.reason = "Voided sale " + v.number + ": " + v.request.reason;
  how.movement.adjusted_by = v.request.user_name ? *v.request.user_name : default_staff_name();
  how.movement.reference = v.number;
  how.movement.reference_id = v.sale_id;
  how.movement.reference_type = "transaction";
  how.movement.adjusted_by_user_id = v.request.user_id;
  return how;
}

// The line's own quantity in base units, else its quantity.
std::optional<double> voided_line_quantity(const Json& item) {
  if (auto q = json_f64(item, "base_quantity")) return q;
  return json_f64(item, "quantity");
}

// Credit and wallet money the sale's payments moved, and the loyalty points it redeemed and
// earned, go back to the customer in one update with its ledger rows.
StoreResult<void> give_back_to_customer(Tx& c, const VoidContext& v, const Json& sale) {
  // Later payments and payments on account have already taken their share off the customer's
  // balance, so only what of the sale is still on account comes off.
  const double credit = sale_credit_due(sale);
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
  auto updated = update_customer_figures(c, v.group, *customer_id, **customer, std::move(patch), "Void " + v.number);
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

StoreResult<Json> record_void(Tx& c, std::string_view business_id, const VoidRequest& request) {
  // 1-4: the checks, before anything is written.
  auto found = get_row(c, "cloud_transactions", request.sale_id);
  if (!found) return std::unexpected(found.error());
  if (!*found || json_str(**found, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That sale is not here."));
  }
  const Json& sale = **found;
  // A return's lines carry the sale's positive quantities and its refunds were paid out: voiding
  // it would put the goods back twice and let them be returned and refunded again.
  if (const auto type = json_str(sale, "transaction_type"); type != std::optional<std::string_view>("sale")) {
    return std::unexpected(store_error(type == std::optional<std::string_view>("return")
                                           ? "Only a sale can be voided; this is a return."
                                           : "Only a sale can be voided."));
  }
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

  // 9: the sale itself. The session open at the void is where its money went back out of the
  // drawer; nothing of it stays on the customer's account.
  auto open_session = current_register_session(c, business);
  if (!open_session) return std::unexpected(open_session.error());
  Json patch = Json::object();
  patch["status"] = "cancelled";
  patch["notes"] = "Voided: " + request.reason;
  const std::optional<std::string> void_session = *open_session ? take_id(**open_session) : std::nullopt;
  patch["void_register_session_id"] = void_session ? Json(*void_session) : Json(nullptr);
  patch["credit_due"] = 0.0;
  auto voided = update_row(c, group, "cloud_transactions", request.sale_id, std::move(patch), "Void " + v.number);
  if (!voided) return voided;
  // The sale is written first, on the version it was voided from: a sale voided (or paid) on the
  // other till first refuses it, and the stock and money it gives back below are undone with it,
  // so a sale is never given back twice.
  if (auto r = push_if_unchanged(c, "cloud_transactions", request.sale_id, sale.value("updated_at", Json(nullptr)),
                                 kSaleChangedElsewhere);
      !r) {
    return std::unexpected(r.error());
  }

  // 7: stock, line by line.
  if (const auto items = sale.find("items"); items != sale.end() && items->is_array()) {
    const PutBack how = void_put_back(v);
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      if (const auto product_id = json_str(item, "productId")) {
        if (const auto q = voided_line_quantity(item)) {
          if (auto r = put_back_stock(c, group, how, *product_id, *q); !r) return std::unexpected(r.error());
        }
      }
      if (auto r = put_back_bundle_parts(c, group, how, item, 1.0); !r) return std::unexpected(r.error());
    }
    if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  }

  // 8: the customer's money and points.
  if (auto r = give_back_to_customer(c, v, sale); !r) return std::unexpected(r.error());

  return voided;
}

}  // namespace pos
