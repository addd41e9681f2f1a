/*
 * Works in three stages: the arguments and the permission are checked, the local rows are read
 * under the store lock, and one request goes out after that lock is released. The local rows
 * supply the store address, the currency and the customer's e-mail for the request. The reply
 * counts as an acceptance when its flags are present and are true booleans; anything else becomes
 * an error text for the till. The amounts handed back come from the reply, not from sums done
 * here.
 */
#include "app/sales/coupon_check.hpp"

#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/client/cloud_client.hpp"
#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kStorefront = "/functions/v1/retail-storefront-api";
constexpr std::string_view kRefused = "This code can't be used.";

}  // namespace

// The keys are the page's spelling of the cart line. A line without `baseQuantity` still reads and
// leaves the optional empty, while one without `productId`, `quantity` or `price` fails the whole
// list.
const RecordReader<CouponItem>& CouponItem::json_reader() {
  static const auto reader = RecordReader<CouponItem>("CouponItem")
                                 .required("productId", &CouponItem::product_id)
                                 .required("quantity", &CouponItem::quantity)
                                 .required("price", &CouponItem::price)
                                 .optional("baseQuantity", &CouponItem::base_quantity);
  return reader;
}

CommandResult cmd_check_coupon(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The cart is read first, so a malformed list is answered as an argument error before the
  // permission or the store is looked at.
  auto items = JsonRead<std::vector<CouponItem>>::read(args.at(2), {});
  if (!items) return command_error(argument_error("check_coupon", "items", items.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  // Spaces around a typed code are dropped, so " AB12 " is sent as "AB12", and a code of blanks
  // alone ends here without a request.
  const std::string code(trim_ws(args.at(0).get_ref<const std::string&>()));
  if (code.empty()) return command_error("Type the code first.");
  std::optional<std::string> customer_id;
  if (args.has(1)) customer_id = args.at(1).get<std::string>();

  std::string slug;
  std::optional<std::string> currency;
  std::optional<std::string> customer_email;
  {
    // The guard lives for this block alone. What the request needs is moved or copied into the
    // three variables above, so a slow network call doesn't keep other commands waiting for the
    // store.
    auto guard = lock_db(*app->store);
    auto row = get_row(*guard, "businesses", *business);
    if (!row) return command_error(row.error().text);
    // The outer test is a failed read, this one a read that worked but found no row.
    if (!*row) return command_error("This business is not on this computer yet.");
    auto store_slug = json_string(**row, "store_slug");
    // The request names the business by this slug and by nothing else, so a missing and an empty
    // address both stop the check.
    if (!store_slug || store_slug->empty()) {
      return command_error("Coupons need the online store: this business has no store address yet.");
    }
    slug = std::move(*store_slug);
    currency = json_string(**row, "currency");
    if (customer_id) {
      auto customer = get_row(*guard, "cloud_customers", *customer_id);
      if (!customer) return command_error(customer.error().text);
      // Another business's customer gives no e-mail to send.
      if (auto own = own_business_row(std::move(*customer), *business)) customer_email = json_string(*own, "email");
    }
  }

  // Asked after the local checks, so a business without a store address hears about that even when
  // the till is offline.
  auto token = cloud_access_token(*app);
  if (!token || !app->cloud) return command_error("Coupons are checked online, and this till is offline.");

  Json lines = Json::array();
  for (const CouponItem& item : *items) {
    // With no base quantity the sold quantity stands in: 2 boxes of 12 go out as 2 and 24, while 2
    // loose pieces go out as 2 and 2.
    lines.push_back(Json{{"productId", item.product_id},
                         {"quantity", item.quantity},
                         {"price", item.price},
                         {"baseQuantity", item.base_quantity.value_or(item.quantity)}});
  }
  const Json body{{"action", "validate-coupon"},     {"slug", slug},
                  {"code", code},                    {"currency", text_or_null(currency)},
                  {"customer_id", text_or_null(customer_id)}, {"customer_email", text_or_null(customer_email)},
                  {"items", std::move(lines)}};
  // Checking a code changes nothing: a check that gets no answer is a read that failed.
  auto answer = send_cloud_json(cloud_request(*app->cloud, "POST", kStorefront, *token).reading().json(body));
  if (!answer) return command_error(cloud_error_message(answer.error()));

  const Json& a = *answer;
  // The order of the tests matters: `[]` on a const object needs the key to exist, and `get<bool>`
  // throws on another type. The same pattern guards each flag below.
  const bool success = a.is_object() && a.contains("success") && a["success"].is_boolean() && a["success"].get<bool>();
  const Json* data = success && a.contains("data") && a["data"].is_object() ? &a["data"] : nullptr;
  // `success` alone is not enough: a reply with `success` true and `data.valid` false is still a
  // refusal.
  const bool valid = data && data->contains("valid") && (*data)["valid"].is_boolean() && (*data)["valid"].get<bool>();
  if (!valid) {
    // The store's own reason is shown when it is a top-level string; otherwise the general text is
    // used.
    if (a.is_object() && a.contains("error") && a["error"].is_string()) return command_error(a["error"].get<std::string>());
    return command_error(std::string(kRefused));
  }
  // A valid coupon may carry no amount, for example one that gives free shipping, and then 0 is
  // answered.
  const auto amount = json_f64(*data, "discount_amount");
  const bool free_shipping = data->contains("free_shipping") && (*data)["free_shipping"].is_boolean() &&
                             (*data)["free_shipping"].get<bool>();
  // The store's spelling of the code wins over the typed one, which is the fallback.
  return command_ok(RecordWriter()
                        .put("code", json_string(*data, "code").value_or(code))
                        .put("name", json_string(*data, "name"))
                        .put("amount", amount.value_or(0))
                        .put("freeShipping", free_shipping)
                        .take());
}

}  // namespace pos
