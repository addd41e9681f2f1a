#pragma once
// What the local shop answers: the storefront pages of the shop folder (the start page tagged for
// the shop open here), product pictures, the storefront's calls to the cloud's function paths,
// and a refusal for everything else. Runs on a worker: files and the store are read in place.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/local_shop/shop_http.hpp"

namespace pos {

class AppHandle;
struct App;
struct LocalShop;

// What every request of the shop reaches.
struct ShopContext {
  AppHandle& handle;
  std::shared_ptr<LocalShop> shop;
  std::filesystem::path shop_dir;  // the built storefront pages
};

inline constexpr std::string_view kShopPagesMissing =
    "The shop's pages are missing from this copy of RADIDEV (npm run build:storefront-local).";

// The folder "shop-dist" of the program's resources.
std::filesystem::path shop_dist_dir();

// Writes the one answer to `request` on `stream`.
void route_shop_request(const ShopContext& ctx, ShopHttpRequest request, ShopStream& stream);

// The storefront's JSON interface: `rest` is the path after "/functions/v1/retail-storefront-api".
void handle_shop_api(std::string_view rest, const ShopHttpRequest& request, ShopStream& stream,
                     const ShopContext& ctx);

// Shop customers' sign-in: `name` is the path after "/functions/v1/" ("retail-send-email-otp",
// "retail-verify-email-otp"; any other answers 400). 503 while no business is open here.
void handle_shop_customer_api(std::string_view name, const ShopHttpRequest& request, ShopStream& stream,
                              const ShopContext& ctx);
// The text member "email" of an object body, or none.
std::optional<std::string> body_email(const Json& body);

// The order's "customer_phone" when it is a text.
std::optional<std::string> order_customer_phone(const Json& order);

}  // namespace pos
