#pragma once
// Storefront checks and walks: the stock a basket asks for, the products turned into their
// storefront form one by one, and the products that sold.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// One basket line after the storefront has matched it to its product and selling unit.
struct ShopBasketLine {
  std::string name;             // the line's display name
  Json product;                 // the product's row (a variant's own row)
  double base_quantity = 0;     // the quantity asked for, in the product's base unit
  Json line = Json::object();   // the basket's element, with `__count` set to the quantity ordered and
                                // `image` and `variant` the product's own
  double unit_price = 0;        // the price of one unit as ordered (one selling unit when it names one)
};

// The shortfall object (`productId`, `productName`, `requestedQuantity`, `availableQuantity`)
// of one product whose lines ask for `requested` in total, or none when its stock covers that
// or it does not track stock. `first` is the product's first basket line.
std::optional<Json> shortfall_of_product(const ShopBasketLine& first, double requested);

// The products of the basket whose stock is short, one object each; empty when all are covered.
// The order of the list carries no meaning.
std::vector<Json> stock_shortfalls(std::span<const ShopBasketLine> lines);

// The storefront form of the next of `remaining`, advancing past it. After a store error the
// error is kept in `error` and nothing more is handed out.
// Requires: the locked store.
std::optional<Json> next_storefront_product(Connection& c, std::string_view business_id,
                                            std::span<const Json>& remaining, std::optional<StoreError>& error);

// Every product's storefront form, in order; the first store error instead of a partial list.
StoreResult<std::vector<Json>> storefront_products(Connection& c, std::string_view business_id,
                                                   std::span<const Json> products);

// The (product id, quantity) pairs that sold more than nothing, in no particular order.
std::vector<std::pair<std::string, double>> positive_sold_quantities(
    const std::unordered_map<std::string, double>& sold);

// The texts as a JSON array, in their order.
Json json_string_array(std::span<const std::string> texts);

// The texts of the pairs, in their order.
std::vector<std::string> keys_of_pairs(std::span<const std::pair<std::string, double>> pairs);

// "Something in the basket is no longer sold. Please take it out and try again."
StoreError basket_item_gone_error();

}  // namespace pos
