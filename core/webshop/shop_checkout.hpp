#pragma once
// Checkout of the locally served shop: a basket priced again from the local catalogue, its stock
// checked, and the pickup order written as a pending web-shop order of the local series "W".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"
#include "core/webshop/storefront.hpp"

namespace pos {

// The text trimmed of white space at both ends and cut to its first `n` characters (not bytes);
// none gives "".
std::string clip_text(std::optional<std::string_view> text, std::size_t n);

// The basket's lines (its `items`, 1 to 50) matched to the business's shown products. A line's
// `sellingUnit` only names a unit: its size and price come from the product's own unit of that
// name, and no unit, or a name the product lacks, is one base unit at the product's price; the
// line keeps the unit as {`name`, `quantity`: the product's size}, or null. The line's `image` and
// `variant` are the shop's own, whatever the basket sends: the product's picture (else its
// parent's) and, for a variant, its options' label (else its name); null where there is none.
// Refuses "The basket is empty.", "That is too many lines for one order.", "A quantity is not
// right." (not a whole number from 1 to 999) and "Something in the basket is no longer sold.
// Please take it out and try again.".
StoreResult<std::vector<ShopBasketLine>> resolve_shop_lines(Connection& c, std::string_view business_id,
                                                            const Json& basket);

// The order's items, one per line in order; adds each line's quantity × unit price to `subtotal`
// (unrounded).
std::vector<Json> shop_order_items(const std::vector<ShopBasketLine>& lines, double& subtotal);

// Places the checkout as a pending pickup order paid in cash, numbered from the local series "W",
// with its outbox entry, and answers {`expires_at`, `id`, `order_number`, `payment_gateway_data`,
// `payment_url`, `total`}. Refuses "This shop is not on this computer.", "This shop is not taking
// orders right now." (`store_enabled` false), "Please give your name.", "Please give a phone
// number the shop can call." (fewer than 6 digits), the basket's refusals and "{name} is out of
// stock. Available: {n}". Holds no stock. The series moves before the order's own transaction, so
// an order that fails to be written leaves a gap, and nothing else.
// Requires: the locked store, outside any transaction.
StoreResult<Json> place_shop_order(Connection& c, std::string_view business_id, std::optional<std::string> user_id,
                                   std::optional<std::string> customer_id, const Json& checkout);

// {`conflicts`: the shortfalls, `ok`: whether there are none} for the basket's `items`, with the
// basket's refusals; the shop's open flag and the customer's details are not looked at.
// Requires: a connection of the store; it writes nothing.
StoreResult<Json> check_shop_order_stock(Connection& c, std::string_view business_id, const Json& basket);

}  // namespace pos
