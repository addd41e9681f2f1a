#pragma once
// The public pay page of a payment link: its address on the business's shop host, its QR code,
// the share handed to the front end, and the view of a link row with its address and figures.
// The shop host comes from the business's local row; no cloud call is made here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/records/small_records.hpp"
#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// Deployment settings: the domain under which each shop has "{store_slug}.{domain}", and the host
// of the businesses that have neither a verified custom domain nor a store slug. Build settings,
// overridden by the environment (RADIDEV_PAY_SHOP_DOMAIN, RADIDEV_PAY_HOST).
std::string pay_shop_domain();
std::string default_pay_host();

// What one link has brought in: payments taken and their sum, and payments waiting for review.
struct LinkFigures {
  std::uint64_t taken = 0;
  double collected = 0;
  std::uint64_t waiting = 0;
};

// The business's local row, an empty object when it is not kept here. Read on a reader.
Gate<Json> business_row(const App& app, std::string_view business_id);

// "https://{host}/pay/{slug}": the verified custom domain, else the store slug under the shop
// domain, else the default pay host. Nothing is trimmed, folded or encoded.
std::string pay_link_url(const Json& business, std::string_view slug);

// The share of a link row; none when the row is not an object or has no text slug.
std::optional<PayLinkShare> pay_link_address(const Json& business, const Json& link);

// The link with "url" (when its slug is a text) and, when given, "taken", "collected" (two
// decimals, null when not finite) and "waiting".
Json payment_link_view(const Json& business, Json link, const std::optional<LinkFigures>& figures);

// A share as the JSON the front end gets.
OrderedJson pay_link_share_json(const PayLinkShare& share);

}  // namespace pos
