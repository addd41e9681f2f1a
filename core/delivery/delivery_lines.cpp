/*
 * Builds delivery lines from two kinds of source line: order or invoice items, whose keys come in
 * two spellings, and till sale items. The list functions walk an array and pass each element to
 * the matching single-line function, dropping those that give no line. Order lines state a price
 * from which a missing total is worked out, while sale lines state a total from which the price is
 * worked out.
 */
#include "core/delivery/delivery_lines.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"

namespace pos {
namespace {

// The value of the first of `keys` the line has (null counts as had), or null.
Json first_present_value(const Json& line, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto it = line.find(key); it != line.end()) return *it;
  }
  return nullptr;
}

// The first of `unitPrice`, `unit_price`, `price` that is present decides, even when it is not
// a number: a later key never overrides a price the line did state.
double order_unit_price(const Json& line) {
  // With `unitPrice` "5" as text and `price` 5, the result is 0, because the search stops at the
  // first key found.
  for (std::string_view key : {"unitPrice", "unit_price", "price"}) {
    if (auto it = line.find(key); it != line.end()) return it->is_number() ? it->get<double>() : 0.0;
  }
  return 0;
}

}  // namespace

std::optional<Json> delivery_line_from_item(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const double quantity = number_or_zero(item, "quantity");
  const double unit_price = order_unit_price(item);
  const auto stated_total = json_f64(item, "total");
  // A stated total stands even when it differs from the product: 3 at 4.5 gives 13.5 only when no
  // total is read.
  const double total = stated_total ? *stated_total : quantity * unit_price;

  Json unit = nullptr;
  // A `unit` that is present but null still counts, so `selling_unit` is then not consulted.
  if (auto it = item.find("unit"); it != item.end()) {
    unit = *it;
  } else if (auto su = item.find("selling_unit"); su != item.end() && su->is_object()) {
    unit = first_present_value(*su, {"name"});
  }

  Json line = Json::object();
  line["productId"] = first_present_value(item, {"productId", "product_id"});
  const Json name = first_present_value(item, {"productName", "name"});
  // Absent name keys give an empty text, but a name stated as null stays null.
  const bool has_name = item.contains("productName") || item.contains("name");
  line["productName"] = has_name ? name : Json("");
  // Multiplying large figures can overflow to infinity, which JSON cannot represent, so the
  // figures go through `finite_or_null`.
  line["quantity"] = finite_or_null(quantity);
  line["baseQuantity"] = first_present_value(item, {"baseQuantity", "base_quantity"});
  line["sku"] = first_present_value(item, {"sku"});
  line["unitPrice"] = finite_or_null(unit_price);
  line["total"] = finite_or_null(total);
  line["variant"] = first_present_value(item, {"variant"});
  line["image"] = first_present_value(item, {"image"});
  line["unit"] = std::move(unit);
  return line;
}

std::optional<Json> delivery_line_from_sale_item(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const double quantity = number_or_zero(item, "quantity");
  const double total = number_or_zero(item, "total");
  std::string name(json_str(item, "name").value_or(""));
  // "Water" sold in "box" becomes "Water (box)"; the line has no separate `unit` key.
  if (const auto unit = json_str(item, "unit")) {
    name += " (";
    name += *unit;
    name += ")";
  }

  Json line = Json::object();
  line["productId"] = first_present_value(item, {"productId"});
  line["productName"] = std::move(name);
  line["quantity"] = finite_or_null(quantity);
  line["sku"] = first_present_value(item, {"sku"});
  // A total of 30 for 4 gives 7.5. A zero or negative quantity gives a price of 0, which avoids
  // dividing by zero, and the total is kept.
  line["unitPrice"] = finite_or_null(quantity > 0 ? total / quantity : 0.0);
  line["total"] = finite_or_null(total);
  return line;
}

// Skipped elements leave no gap, so a line's index can differ from its item's index.
Json delivery_lines_from_items(const Json& items) {
  Json lines = Json::array();
  if (!items.is_array()) return lines;
  for (const auto& item : items) {
    if (auto line = delivery_line_from_item(item)) lines.push_back(std::move(*line));
  }
  return lines;
}

Json delivery_lines_from_sale_items(const Json& items) {
  Json lines = Json::array();
  if (!items.is_array()) return lines;
  for (const auto& item : items) {
    if (auto line = delivery_line_from_sale_item(item)) lines.push_back(std::move(*line));
  }
  return lines;
}

std::string default_collection_method() { return "cash"; }

StoreError delivery_method_missing_error() { return store_error("That method is not here."); }

}  // namespace pos
