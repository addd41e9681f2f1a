#include "core/webshop/shop_checkout.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/catalog/variants.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/local_series.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/webshop/shop_bootstrap.hpp"
#include "core/webshop/shop_products.hpp"

namespace pos {
namespace {

constexpr std::size_t kMostBasketLines = 50;

// A whole number of units from 1 to 999.
bool shop_quantity_ok(double quantity) {
  return std::isfinite(quantity) && quantity == std::trunc(quantity) && quantity >= 1 && quantity <= 999;
}

// The product's own selling unit of that name with a usable size (`baseQty`, else the older
// `quantity`), or none. The basket only names the unit: its size and price are the product's, so
// a shopper can never set how much stock a line takes or what it costs.
struct ProductUnit {
  std::string name;
  double size = 1;
  std::optional<double> price;
};

std::optional<ProductUnit> product_unit_named(const Json& product, std::string_view name) {
  const auto units_list = product.find("selling_units");
  if (units_list == product.end() || !units_list->is_array()) return std::nullopt;
  for (const Json& unit : *units_list) {
    if (!unit.is_object() || json_str(unit, "name") != std::optional<std::string_view>(name)) continue;
    // A present `baseQty` wins even when unusable, so a bad size never falls back to a stale one.
    const auto size = unit.contains("baseQty") ? json_f64(unit, "baseQty") : json_f64(unit, "quantity");
    if (!size || !std::isfinite(*size) || !(*size > 0)) return std::nullopt;
    ProductUnit found;
    found.name = std::string(name);
    found.size = *size;
    if (const auto price = json_f64(unit, "price"); price && std::isfinite(*price)) found.price = *price;
    return found;
  }
  return std::nullopt;
}

// The product row behind a basket line when the shop still sells it: of this business, shown (a
// variant: listed, with its parent shown). Gives the row and the document the line is named after.
StoreResult<std::pair<Json, Json>> sold_product(Connection& c, std::string_view business_id, std::string_view id) {
  auto row = get_row(c, "cloud_products", id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(basket_item_gone_error());
  }
  const auto parent_id = json_str(**row, "parent_product_id");
  if (!parent_id) {
    if (!shop_product_visible(**row)) return std::unexpected(basket_item_gone_error());
    Json shown = **row;
    return std::pair<Json, Json>(std::move(**row), std::move(shown));
  }
  if (!shop_variant_listed(**row)) return std::unexpected(basket_item_gone_error());
  auto parent = get_row(c, "cloud_products", *parent_id);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!*parent || !shop_product_visible(**parent)) return std::unexpected(basket_item_gone_error());
  return std::pair<Json, Json>(std::move(**row), std::move(**parent));
}

// The line's picture and variant as the shop shows them, never as the basket names them: the
// staff's order pages and papers show both. The picture is the product's own, else its parent's;
// a variant is named by its options, else by its own name.
Json shop_line_image(const Json& product, const Json& shown) {
  for (const Json* row : {&product, &shown}) {
    if (const auto image = json_str(*row, "image"); image && !image->empty()) return std::string(*image);
  }
  return nullptr;
}

Json shop_line_variant(const Json& product) {
  if (!json_str(product, "parent_product_id")) return nullptr;
  if (auto label = variant_label(product)) return std::move(*label);
  if (const auto name = json_str(product, "name")) return std::string(*name);
  return nullptr;
}

// The refusal naming one product short of stock, its available quantity as a JSON real (3.0).
StoreError out_of_stock_error(const Json& shortfall) {
  const auto name = json_str(shortfall, "productName").value_or("");
  const auto available = shortfall.find("availableQuantity");
  const double quantity = available != shortfall.end() && available->is_number() ? available->get<double>() : 0.0;
  return store_error(std::string(name) + " is out of stock. Available: " + dump_json(Json(quantity)));
}

}  // namespace

std::string clip_text(std::optional<std::string_view> text, std::size_t n) {
  if (!text) return {};
  return std::string(leading_chars(trim_ws(*text), n));
}

StoreResult<std::vector<ShopBasketLine>> resolve_shop_lines(Connection& c, std::string_view business_id,
                                                            const Json& basket) {
  const auto items = basket.is_object() ? basket.find("items") : basket.end();
  if (!basket.is_object() || items == basket.end() || !items->is_array() || items->empty()) {
    return std::unexpected(store_error("The basket is empty."));
  }
  if (items->size() > kMostBasketLines) return std::unexpected(store_error("That is too many lines for one order."));
  std::vector<ShopBasketLine> lines;
  lines.reserve(items->size());
  for (const Json& element : *items) {
    const std::string product_id(json_str(element, "productId").value_or(""));
    const double quantity = json_f64(element, "quantity").value_or(0);
    if (!shop_quantity_ok(quantity)) return std::unexpected(store_error("A quantity is not right."));
    auto product = sold_product(c, business_id, product_id);
    if (!product) return std::unexpected(std::move(product.error()));
    auto& [row, shown] = *product;

    const auto unit_member = element.find("sellingUnit");
    const auto unit_name = unit_member != element.end() && unit_member->is_object()
                               ? json_str(*unit_member, "name")
                               : std::optional<std::string_view>();
    const auto unit = unit_name ? product_unit_named(row, *unit_name) : std::nullopt;
    const double base_price = json_f64(row, "price").value_or(0);

    ShopBasketLine line;
    line.name = std::string(json_str(shown, "name").value_or("Item"));
    line.unit_price = unit ? unit->price.value_or(base_price * unit->size) : base_price;
    line.base_quantity = quantity * (unit ? unit->size : 1.0);
    line.line = element;
    line.line["__count"] = quantity;
    line.line["image"] = shop_line_image(row, shown);
    line.line["variant"] = shop_line_variant(row);
    // The order keeps the unit as the product sizes it; a name the product lacks is no unit.
    line.line["sellingUnit"] = unit ? Json{{"name", unit->name}, {"quantity", unit->size}} : Json(nullptr);
    line.product = std::move(row);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<Json> shop_order_items(const std::vector<ShopBasketLine>& lines, double& subtotal) {
  std::vector<Json> items;
  items.reserve(lines.size());
  for (const auto& line : lines) {
    const auto count = json_f64(line.line, "__count");
    const double quantity = count.value_or(1.0);
    Json item = Json::object();
    item["product_id"] = json_text_or_null(line.product, "id");
    item["name"] = line.name;
    item["unit_price"] = line.unit_price;
    item["quantity"] = quantity;
    item["base_quantity"] = line.base_quantity;
    for (const auto& [from, to] : {std::pair{"variant", "variant"}, {"image", "image"}, {"sellingUnit", "selling_unit"}}) {
      const auto member = line.line.find(from);
      item[to] = member != line.line.end() ? *member : Json(nullptr);
    }
    subtotal += quantity * line.unit_price;
    items.push_back(std::move(item));
  }
  return items;
}

StoreResult<Json> place_shop_order(Connection& c, std::string_view business_id, std::optional<std::string> user_id,
                                   std::optional<std::string> customer_id, const Json& checkout) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  if (!*business) return std::unexpected(shop_not_here_error());
  if (const auto enabled = (*business)->find("store_enabled");
      enabled != (*business)->end() && enabled->is_boolean() && !enabled->get<bool>()) {
    return std::unexpected(store_error("This shop is not taking orders right now."));
  }
  const std::string name = clip_text(json_str(checkout, "customer_name"), 120);
  if (name.empty()) return std::unexpected(store_error("Please give your name."));
  const std::string phone = clip_text(json_str(checkout, "customer_phone"), 40);
  if (digits_only(phone).size() < 6) {
    return std::unexpected(store_error("Please give a phone number the shop can call."));
  }
  auto lines = resolve_shop_lines(c, business_id, checkout);
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (const auto short_of = stock_shortfalls(*lines); !short_of.empty()) {
    return std::unexpected(out_of_stock_error(short_of.front()));
  }
  double subtotal = 0;
  auto items = shop_order_items(*lines, subtotal);
  subtotal = round_money(subtotal);

  // Taken on its own, before the order's transaction: a number is never handed out twice, even
  // when the order it went to could not be written.
  auto number = next_local_number(c, business_id, "W");
  if (!number) return std::unexpected(std::move(number.error()));
  const ChangeContext ctx = make_change_context(std::move(user_id), std::string(business_id));
  const std::string email = clip_text(json_str(checkout, "customer_email"), 200);
  const std::string notes = clip_text(json_str(checkout, "notes"), 2000);

  Json order = Json::object();
  order["business_id"] = std::string(business_id);
  order["order_number"] = *number;
  order["customer_name"] = name;
  order["customer_phone"] = phone;
  order["customer_email"] = email.empty() ? Json(nullptr) : Json(email);
  order["customer_notes"] = notes.empty() ? Json(nullptr) : Json(notes);
  order["items"] = Json(std::move(items));
  order["subtotal"] = subtotal;
  order["tax_amount"] = 0;
  order["delivery_fee"] = 0;
  order["discount"] = 0;
  order["total"] = subtotal;
  order["currency"] = business_currency_code(**business);
  order["status"] = "pending";
  order["payment_status"] = "pending";
  order["payment_method"] = "cash";
  order["delivery_method"] = "pickup";
  order["inventory_status"] = "pending";
  order["exchange_rate"] = 1;
  order["created_at"] = rfc3339_utc(clock().now());
  order["customer_id"] = customer_id ? Json(*customer_id) : Json(nullptr);

  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto written = insert_row(*tx, ctx, "cloud_webshop_orders", std::move(order), "Web order " + *number);
  if (!written) return std::unexpected(std::move(written.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));

  Json answer = Json::object();
  answer["id"] = (*written)["id"];
  answer["order_number"] = *number;
  answer["total"] = subtotal;
  answer["expires_at"] = nullptr;
  answer["payment_url"] = nullptr;
  answer["payment_gateway_data"] = nullptr;
  return answer;
}

StoreResult<Json> check_shop_order_stock(Connection& c, std::string_view business_id, const Json& basket) {
  auto lines = resolve_shop_lines(c, business_id, basket);
  if (!lines) return std::unexpected(std::move(lines.error()));
  const auto shortfalls = stock_shortfalls(*lines);
  Json answer = Json::object();
  answer["ok"] = shortfalls.empty();
  answer["conflicts"] = Json(shortfalls);
  return answer;
}

}  // namespace pos
