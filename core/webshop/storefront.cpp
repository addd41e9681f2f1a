#include "core/webshop/storefront.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/webshop/shop_products.hpp"

namespace pos {

std::optional<Json> shortfall_of_product(const ShopBasketLine& first, double requested) {
  const Json& product = first.product;
  if (product.is_object()) {
    if (auto t = product.find("track_stock"); t != product.end() && t->is_boolean() && !t->get<bool>()) {
      return std::nullopt;
    }
  }
  double available = json_f64(product, "stock").value_or(0);
  // Oversold stock (a negative figure) still leaves nothing to sell.
  if (!(available >= 0)) available = 0;
  if (!(requested > available)) return std::nullopt;
  Json shortfall = Json::object();
  shortfall["productId"] = std::string(json_str(product, "id").value_or(""));
  shortfall["productName"] = first.name;
  shortfall["requestedQuantity"] = finite_or_null(requested);
  shortfall["availableQuantity"] = finite_or_null(available);
  return shortfall;
}

std::vector<Json> stock_shortfalls(std::span<const ShopBasketLine> lines) {
  struct Group {
    const ShopBasketLine* first;
    double requested;
  };
  std::vector<std::pair<std::string, Group>> groups;  // in first-seen order
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& line : lines) {
    std::string id(json_str(line.product, "id").value_or(""));
    if (auto it = index.find(id); it != index.end()) {
      groups[it->second].second.requested += line.base_quantity;
    } else {
      index.emplace(id, groups.size());
      groups.emplace_back(std::move(id), Group{&line, line.base_quantity});
    }
  }
  std::vector<Json> out;
  for (const auto& [id, group] : groups) {
    if (auto s = shortfall_of_product(*group.first, group.requested)) out.push_back(std::move(*s));
  }
  return out;
}

std::optional<Json> next_storefront_product(Connection& c, std::string_view business_id,
                                            std::span<const Json>& remaining, std::optional<StoreError>& error) {
  if (error || remaining.empty()) return std::nullopt;
  const Json& row = remaining.front();
  remaining = remaining.subspan(1);
  auto view = shop_product_variants(c, business_id, row);
  if (!view) {
    error = std::move(view.error());
    return std::nullopt;
  }
  return std::move(*view);
}

StoreResult<std::vector<Json>> storefront_products(Connection& c, std::string_view business_id,
                                                   std::span<const Json> products) {
  std::vector<Json> out;
  std::optional<StoreError> error;
  while (auto product = next_storefront_product(c, business_id, products, error)) out.push_back(std::move(*product));
  if (error) return std::unexpected(std::move(*error));
  return out;
}

std::vector<std::pair<std::string, double>> positive_sold_quantities(
    const std::unordered_map<std::string, double>& sold) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [id, quantity] : sold) {
    if (quantity > 0) out.emplace_back(id, quantity);
  }
  return out;
}

Json json_string_array(std::span<const std::string> texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

std::vector<std::string> keys_of_pairs(std::span<const std::pair<std::string, double>> pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& pair : pairs) out.push_back(pair.first);
  return out;
}

StoreError basket_item_gone_error() {
  return store_error("Something in the basket is no longer sold. Please take it out and try again.");
}

}  // namespace pos
