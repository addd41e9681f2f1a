#include "core/webshop/shop_account.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "core/webshop/shop_customers.hpp"
#include "core/webshop/shop_media.hpp"
#include "core/webshop/shop_sign_in.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 5> kPrefillCustomerMembers = {"name", "email", "mobile", "address",
                                                                     "tin_number"};
constexpr std::array<std::string_view, 7> kOrderSummaryMembers = {
    "id", "order_number", "total", "currency", "status", "payment_status", "created_at"};
constexpr std::size_t kMostListedOrders = 100;

StoreError nothing_to_save_error() { return store_error("Nothing to save"); }

// A profile text as saved: trimmed and cut to `most` characters; null when blank or not a text.
Json profile_text(const Json& value, std::size_t most) {
  if (!value.is_string()) return nullptr;
  std::string_view text = leading_chars(trim_ws(value.get_ref<const std::string&>()), most);
  if (text.empty()) return nullptr;
  return std::string(text);
}

// The business's newest 5000 orders, the customer's pages' whole view of the order history.
StoreResult<std::vector<Json>> newest_shop_orders(Connection& c, std::string_view business_id) {
  return select_rows(c, "cloud_webshop_orders", "business_id = ?1", {std::string(business_id)},
                     "json_extract(data, '$.created_at') DESC", 5000, 0);
}

}  // namespace

StoreResult<Json> save_shop_profile(Connection& c, const ChangeContext& ctx, std::string_view business_id,
                                    const Json& customer, const Json& payload) {
  (void)business_id;  // the customer row is the session's, already of this business
  if (!payload.is_object() || payload.empty()) return std::unexpected(nothing_to_save_error());
  if (const auto email = payload.find("email"); email != payload.end() && !email->is_null()) {
    const std::string given = ascii_lower(trim_ws(email->is_string() ? email->get_ref<const std::string&>() : ""));
    if (given != ascii_lower(json_str(customer, "email").value_or(""))) {
      return std::unexpected(store_error("Confirm the new email with the code we send to it"));
    }
  }
  Json patch = Json::object();
  if (const auto name = payload.find("name"); name != payload.end()) patch["name"] = profile_text(*name, 120);
  if (const auto mobile = payload.find("mobile"); mobile != payload.end()) patch["mobile"] = profile_text(*mobile, 40);
  if (patch.empty()) return std::unexpected(nothing_to_save_error());

  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto updated = update_row(*tx, ctx, "cloud_customers", json_str(customer, "id").value_or(""), std::move(patch),
                            "Customer updated their details");
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
  Json answer = Json::object();
  answer["customer"] = shop_customer_view(*updated);
  return answer;
}

StoreResult<Json> shop_checkout_prefill(Connection& c, std::string_view business_id, const Json& customer) {
  auto orders = newest_shop_orders(c, business_id);
  if (!orders) return std::unexpected(std::move(orders.error()));
  Json prefill = nullptr;
  for (const Json& order : *orders) {
    if (!order_customer_match(order, customer)) continue;
    const std::string_view members[] = {"customer_name", "customer_email", "customer_phone"};
    prefill = project_shop_fields(&order, members);
    prefill["delivery_address"] = nullptr;
    break;
  }
  Json answer = Json::object();
  answer["prefill"] = std::move(prefill);
  answer["customer"] = project_shop_fields(&customer, kPrefillCustomerMembers);
  return answer;
}

StoreResult<Json> shop_customer_orders(Connection& c, std::string_view business_id, const Json& customer) {
  auto orders = newest_shop_orders(c, business_id);
  if (!orders) return std::unexpected(std::move(orders.error()));
  std::vector<Json> summaries;
  for (const Json& order : *orders) {
    if (!order_customer_match(order, customer)) continue;
    summaries.push_back(project_shop_fields(&order, kOrderSummaryMembers));
    if (summaries.size() == kMostListedOrders) break;
  }
  const auto created = [](const Json& summary) {
    return summary["created_at"].is_string() ? std::string_view(summary["created_at"].get_ref<const std::string&>())
                                             : std::string_view();
  };
  std::stable_sort(summaries.begin(), summaries.end(),
                   [&](const Json& a, const Json& b) { return created(a) > created(b); });
  Json answer = Json::object();
  answer["orders"] = Json(std::move(summaries));
  return answer;
}

}  // namespace pos
