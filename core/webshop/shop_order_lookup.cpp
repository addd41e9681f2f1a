/*
 * Finds one order by its number and tells whether the asker may see it. The public path wants a
 * matching phone or e-mail before it builds a page from a fixed list of members, then overwrites
 * the payment and delivery ones; the signed-in path compares the order with the customer row. Both
 * start from the same first-by-id query, so they agree on which order a repeated number means.
 */
#include "core/webshop/shop_order_lookup.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "core/webshop/shop_bootstrap.hpp"
#include "core/webshop/shop_customers.hpp"
#include "core/webshop/shop_media.hpp"

namespace pos {
namespace {

// What the public order page shows; staff notes, the customer's row id and payment references
// stay out.
constexpr std::array<std::string_view, 21> kOrderViewMembers = {
    "id", "order_number", "status", "payment_status", "customer_name", "customer_email", "customer_phone",
    "customer_address", "delivery_address", "items", "subtotal", "tax_amount", "delivery_fee", "discount",
    "total", "currency", "payment_method", "delivery_method", "customer_notes", "created_at", "updated_at"};

// Fewer digits than this prove nothing about who asks: any number ending in them would do.
constexpr std::size_t kFewestPhoneDigits = 6;

StoreResult<std::optional<Json>> first_order_numbered(Connection& c, std::string_view business_id,
                                                      std::string_view order_number) {
  auto rows = select_rows(c, "cloud_webshop_orders", "business_id = ?1 AND json_extract(data, '$.order_number') = ?2",
                          {std::string(business_id), std::string(order_number)}, "id", 1, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(rows->front()));
}

// Comparing endings in both directions lets either side carry a country code: a stored "+1 555 010
// 0123" becomes 15550100123, which ends with the 5550100123 typed as "555-010-0123". A missing
// stored phone becomes "" and fails the length test, without which the empty text would end every
// number.
bool lookup_phone_matches(std::string_view given, const Json& order) {
  const std::string g = digits_only(given);
  const std::string o = digits_only(json_str(order, "customer_phone").value_or(""));
  if (g.size() < kFewestPhoneDigits || o.size() < kFewestPhoneDigits) return false;
  return o.ends_with(g) || g.ends_with(o);
}

bool lookup_email_matches(std::string_view given, const Json& order) {
  const std::string_view typed = trim_ws(given);
  const auto stored = json_str(order, "customer_email");
  // What the visitor typed is trimmed, the stored address is not. Blank input is refused first,
  // since it would otherwise equal an order's empty e-mail.
  return !typed.empty() && stored && ascii_iequal(typed, *stored);
}

// "Collect from " and the business's name and address, those that are not blank, joined by ", ".
std::string collection_text(const Json& business) {
  std::string place;
  for (const char* key : {"name", "address"}) {
    const auto text = json_str(business, key);
    if (!text || is_blank(*text)) continue;
    // The separator goes in only once something is there, so "Corner Shop" with a blank address
    // gives "Collect from Corner Shop", and a blank name leaves no leading comma.
    if (!place.empty()) place += ", ";
    place += *text;
  }
  return "Collect from " + place;
}

}  // namespace

StoreResult<std::optional<Json>> find_shop_order(Connection& c, std::string_view business_id,
                                                 std::string_view order_number, std::string_view phone,
                                                 std::string_view email) {
  auto order = first_order_numbered(c, business_id, order_number);
  if (!order) return std::unexpected(std::move(order.error()));
  // This test comes before the business is read, so the refusal for a missing business row reaches
  // only an asker whose details matched.
  if (!*order || !(lookup_phone_matches(phone, **order) || lookup_email_matches(email, **order))) {
    return std::optional<Json>();
  }
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  if (!*business) return std::unexpected(shop_not_here_error());

  // The locally served shop takes orders for collection only.
  Json view = project_shop_fields(&**order, kOrderViewMembers);
  // These assignments must follow the projection: they replace whatever the order row holds for
  // payment and delivery, and add members that are not in kOrderViewMembers.
  view["payment_method"] = "cash_on_delivery";
  view["delivery_method"] = "Collect from the shop";
  view["delivery_address"] = nullptr;
  view["customer_address"] = collection_text(**business);
  view["expires_at"] = nullptr;
  view["payment_gateway_data"] = nullptr;
  view["fulfillment_type"] = "pickup";

  Json page = Json::object();
  page["order"] = std::move(view);
  page["deliveryOrder"] = nullptr;
  page["deliveryUpdates"] = Json::array();
  page["fulfillmentRuns"] = Json::array();
  return std::optional<Json>(std::move(page));
}

StoreResult<bool> order_belongs_to_customer(Connection& c, std::string_view business_id,
                                            std::string_view order_number, const Json& customer) {
  auto order = first_order_numbered(c, business_id, order_number);
  if (!order) return std::unexpected(std::move(order.error()));
  // An order that was not found is an empty optional, so it is tested before being dereferenced.
  return *order && order_customer_match(**order, customer);
}

}  // namespace pos
