// The storefront's JSON interface, answered from the local store for the business open here.
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_router.hpp"
#include "app/shell/shell.hpp"
#include "app/support/command_context.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/shop_account.hpp"
#include "core/webshop/shop_bootstrap.hpp"
#include "core/webshop/shop_checkout.hpp"
#include "core/webshop/shop_order_lookup.hpp"
#include "core/webshop/shop_products.hpp"
#include "core/webshop/shop_sign_in.hpp"

namespace pos {
namespace {

void api_refusal(ShopStream& stream, std::string_view status, std::string_view text) {
  write_http_response(stream, status, Json{{"error", text}});
}

void api_not_found(ShopStream& stream) { api_refusal(stream, "404 Not Found", "Not found"); }

// The catalogue's answer, and whether it was read (only one that was is kept).
std::pair<std::string, bool> catalog_answer(App& app, const std::string& business) {
  StoreResult<Json> catalog = Json(nullptr);
  {
    auto r = read_db(*app.store);
    catalog = shop_catalog(*r, business);
  }
  // Moved in, not listed: a list of members copies each, and the catalogue's values are tens of MB.
  Json answer = Json::object();
  const bool read = catalog.has_value();
  if (catalog) {
    answer["data"] = std::move(*catalog);
    answer["success"] = true;
  } else {
    answer["error"] = catalog.error().text;
  }
  return {dump_json(answer), read};
}

// The rest of the path without its leading "/", cut at every "/" (empty pieces kept).
std::vector<std::string_view> api_segments(std::string_view rest) {
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::vector<std::string_view> out;
  while (true) {
    const auto slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    rest = rest.substr(slash + 1);
  }
}

// A found value, a 404 for nothing found, or the store's refusal.
void write_found(ShopStream& stream, const StoreResult<std::optional<Json>>& found) {
  if (!found) return write_shop_json(stream, std::unexpected(found.error()));
  if (!*found) return api_not_found(stream);
  write_shop_json(stream, **found);
}

void api_get(const ShopContext& ctx, App& app, const std::string& business, const ShopHttpRequest& request,
             std::string_view rest, ShopStream& stream) {
  const auto segments = api_segments(rest);
  const std::string_view route = segments.size() >= 3 ? segments[2] : std::string_view();
  if (segments.size() == 3 && route == "bootstrap") {
    const std::string slug = local_shop_slug(app, business);
    auto r = read_db(*app.store);
    return write_shop_json(stream, shop_bootstrap(*r, business, slug));
  }
  if (segments.size() == 3 && route == "catalog") {
    bool refused = false;  // only a catalogue that was read is kept
    auto shared_app = ctx.handle.app();
    auto bytes = ctx.shop->catalog.get_meanwhile(
        business, app.data_dir, ctx.shop->limits.catalog_meanwhile,
        [&] {
          auto made = catalog_answer(app, business);
          refused = !made.second;
          return made;
        },
        [shared_app, business] { return catalog_answer(*shared_app, business); },
        [&ctx](std::function<void()> job) { ctx.handle.runtime().post(std::move(job)); }, ctx.shop);

    return write_http_shared(stream, refused ? "400 Bad Request" : "200 OK", "application/json",
                             "Cache-Control: no-store\r\n", std::move(bytes));
  }
  if (segments.size() == 4 && route == "product") {
    const std::string slug = percent_decode(segments[3]);
    auto r = read_db(*app.store);
    return write_found(stream, shop_product(*r, business, slug));
  }
  if (segments.size() == 4 && route == "orders") {
    // Anyone on the internet may try numbers and phones here: a client gets so many lookups, and
    // an order so many wrong guesses, in the window.
    const std::string number = percent_decode(segments[3]);
    const TimePoint now = clock().now();
    if (!ctx.shop->lookups.admit(request.client, number, now)) return api_refusal(stream, "429 Too Many Requests", kShopBusy);
    StoreResult<std::optional<Json>> found = std::nullopt;
    {
      auto r = read_db(*app.store);
      found = find_shop_order(*r, business, number, query_param(request.query, "phone"),
                              query_param(request.query, "email"));
    }
    if (found && !*found) ctx.shop->lookups.failed(number, now);
    return write_found(stream, found);
  }
  api_not_found(stream);
}

std::optional<std::string> body_text(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json body_value(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? Json(nullptr) : *it;
}

void create_order(const ShopContext& ctx, App& app, const std::string& business, const ShopHttpRequest& request,
                  const Json& body, ShopStream& stream) {
  const auto token = body_text(body, "sessionToken");
  const Json payload = body_value(body, "payload");
  // The same order asked for again by the same visitor: the one placed is the answer, and the
  // asking again counts for no window.
  const std::string repeat = PlacedOrders::key(request.client, token, payload);
  if (auto placed = ctx.shop->placed.find(repeat, clock().now())) return write_shop_json(stream, *placed);
  // The attempt counts from here for its client, whatever becomes of it; in the shop's window
  // only while the store has not refused it.
  const auto admitted = ctx.shop->orders.admit(request.client, clock().now());
  if (!admitted) return api_refusal(stream, "429 Too Many Requests", kShopBusy);
  const auto user = current_user_id(app);
  StoreResult<Json> placed = Json(nullptr);
  bool again = false;
  {
    auto g = lock_db(*app.store);
    // Orders are placed one at a time under the store's lock: a repeat that came while the first
    // was being placed finds it here.
    if (auto first = ctx.shop->placed.find(repeat, clock().now())) {
      placed = std::move(*first);
      again = true;
    } else {
      std::optional<std::string> customer_id;
      if (token) {
        // A session that is not there, or ended, makes the order a guest's: it is never refused.
        if (auto customer = shop_session_customer(*g, business, *token); customer && *customer) {
          if (auto id = json_str(**customer, "id")) customer_id = std::string(*id);
        }
      }
      placed = place_shop_order(*g, business, user, customer_id, payload);
      if (placed) ctx.shop->placed.keep(repeat, *placed, clock().now());
    }
  }
  if (!placed || again) ctx.shop->orders.refused(*admitted);
  if (placed && !again) {
    Shell& shell = ctx.handle.shell();
    (void)emit_data_changed(shell, DataChange{"cloud_webshop_orders"});
    const auto member = [&](const char* key) { return placed->contains(key) ? placed->at(key) : Json(nullptr); };
    (void)emit_local_shop_order(shell, Json{{"orderNumber", member("order_number")}, {"total", member("total")}});
    app_wake_sync(app);
  }
  write_shop_json(stream, placed);
}

void customer_action(App& app, const std::string& business, const std::string& action, const Json& body,
                     ShopStream& stream) {
  const auto token = body_text(body, "sessionToken");
  const auto user = current_user_id(app);
  // Only saving the profile writes; the other actions read on a reader.
  const bool writes = action == "save-profile";
  std::optional<DbGuard> guard;
  std::optional<ReadGuard> reader;
  if (writes) {
    guard.emplace(*app.store);
  } else {
    reader.emplace(read_db(*app.store));
  }
  Connection& c = writes ? **guard : **reader;
  auto customer = shop_session_customer(c, business, token ? std::optional<std::string_view>(*token) : std::nullopt);
  if (!customer) return api_refusal(stream, "400 Bad Request", customer.error().text);
  if (!*customer) return api_refusal(stream, "401 Unauthorized", "Not signed in");
  const Json& who = **customer;
  StoreResult<Json> result = Json(nullptr);
  if (action == "checkout-prefill") {
    result = shop_checkout_prefill(c, business, who);
  } else if (action == "save-profile") {
    result = save_shop_profile(c, make_change_context(user, business), business, who, body_value(body, "updates"));
  } else if (action == "my-orders") {
    result = shop_customer_orders(c, business, who);
  } else {
    const std::string number = body_text(body, "orderNumber").value_or("");
    auto mine = order_belongs_to_customer(c, business, number, who);
    if (!mine) {
      result = std::unexpected(std::move(mine.error()));
    } else if (!*mine) {
      result = std::unexpected(store_error("Order not found"));
    } else {
      auto rows = select_rows(c, "cloud_webshop_orders", "business_id = ?1 AND json_extract(data, '$.order_number') = ?2",
                              {business, number}, "id", 1, 0);
      if (!rows) {
        result = std::unexpected(std::move(rows.error()));
      } else {
        const std::string phone = rows->empty() ? "" : order_customer_phone(rows->front()).value_or("");
        const std::string email(json_str(who, "email").value_or(""));
        auto view = find_shop_order(c, business, number, phone, email);
        if (!view) {
          result = std::unexpected(std::move(view.error()));
        } else {
          result = Json{{"data", *view ? **view : Json(nullptr)}};
        }
      }
    }
  }
  guard.reset();
  reader.reset();
  if (!result) return api_refusal(stream, "400 Bad Request", result.error().text);
  write_http_response(stream, "200 OK", *result);
}

void api_post(const ShopContext& ctx, App& app, const std::string& business, const ShopHttpRequest& request,
              ShopStream& stream) {
  constexpr std::string_view kJson = "application/json";
  if (!request.content_type.starts_with(kJson)) return api_refusal(stream, "415 Unsupported Media Type", "Send JSON.");
  // A body that is not JSON counts as nothing, and so names no action.
  auto parsed = parse_json(request.body);
  const Json body = parsed ? std::move(*parsed) : Json(nullptr);
  const std::string action = body_text(body, "action").value_or("");
  if (action == "create-order") return create_order(ctx, app, business, request, body, stream);
  if (action == "validate-order-stock") {
    auto r = read_db(*app.store);
    return write_shop_json(stream, check_shop_order_stock(*r, business, body_value(body, "payload")));
  }
  if (action == "delivery-options") {
    // The local shop always offers the flat rate, whatever zones the store holds.
    return write_shop_json(stream, Json{{"deliveryOptions", Json::array()},
                                        {"rateTiers", Json::array()},
                                        {"serviceArea", nullptr},
                                        {"shippingMode", "flat_rate"},
                                        {"shippingProfile", nullptr}});
  }
  if (action == "validate-coupon") return api_refusal(stream, "400 Bad Request", "This shop does not take coupons.");
  if (action == "my-orders" || action == "save-profile" || action == "checkout-prefill" || action == "order-lookup") {
    return customer_action(app, business, action, body, stream);
  }
  api_refusal(stream, "400 Bad Request", "Not available in this shop.");
}

}  // namespace

void handle_shop_api(std::string_view rest, const ShopHttpRequest& request, ShopStream& stream,
                     const ShopContext& ctx) {
  const auto app = ctx.handle.app();
  std::optional<std::string> business;
  if (app) {
    if (auto open = open_business_id(*app)) business = std::move(*open);
  }
  if (!business) return api_refusal(stream, "503 Service Unavailable", "This shop is closed right now.");
  if (request.method == "GET") return api_get(ctx, *app, *business, request, rest, stream);
  if (request.method == "POST") return api_post(ctx, *app, *business, request, stream);
  api_refusal(stream, "405 Method Not Allowed", "Not here.");
}

}  // namespace pos
