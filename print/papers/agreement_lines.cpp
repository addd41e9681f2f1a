/*
 * Turns loosely typed JSON rows into the goods and warranty lines of agreements. The three
 * builders are independent and keep no state: each walks its rows in order, and missing fields get
 * a fallback. Supply lines also pass their texts through html_to_plain_text, and emptiness is
 * tested after that conversion.
 */
#include "print/papers/agreement_lines.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "print/agreement_rows.hpp"
#include "print/supply/supply_text.hpp"

namespace pos::print {

std::vector<std::vector<TableCell>> plan_item_lines(const Json& items) {
  std::vector<std::vector<TableCell>> rows;
  if (!items.is_array()) return rows;
  for (const auto& item : items) {
    // An entry that is not an object is dropped, while an object with neither text still gives a
    // row, with an empty name.
    if (!item.is_object()) continue;
    std::string name;
    for (const char* key : {"product_name", "description"})
      if (const auto text = owned_text(item, key)) name += (name.empty() ? "" : " - ") + *text;
    rows.push_back({TableCell(std::move(name)), TableCell(json_f64(item, "quantity").value_or(1.0)),
                    TableCell(json_f64(item, "unit_price").value_or(0.0)),
                    TableCell(json_f64(item, "total_price").value_or(0.0))});
  }
  return rows;
}

namespace {
// The first of `keys` whose plain text is not empty.
std::string first_plain_text(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    std::string plain = html_to_plain_text(json_str(obj, key).value_or(""));
    // A text that converts to nothing counts as missing, so the next key gets its turn.
    if (!plain.empty()) return plain;
  }
  return {};
}
}  // namespace

std::vector<Json> supply_agreement_lines(const Json& items, const Json& products) {
  std::vector<Json> out;
  for (const Json* line_ptr : sold_item_lines(items)) {
    const Json& line = *line_ptr;
    std::string name = first_plain_text(line, {"productName", "product_name", "name"});
    const std::string sku = html_to_plain_text(json_str(line, "sku").value_or(""));
    std::string specification = html_to_plain_text(json_str(line, "description").value_or(""));
    // The line's own description wins; the product's is looked up by id only when that one is
    // empty.
    if (specification.empty()) {
      if (const auto id = json_str_any(line, {"productId", "product_id"}))
        specification = html_to_plain_text(json_str(products, *id).value_or(""));
    }
    // A displayQuantity that is not null beats quantity: 2 shown with 24 stored gives 2.
    const auto shown = line.find("displayQuantity");
    const double qty =
        shown != line.end() && !shown->is_null() ? json_number_value(*shown) : json_str_field(line, "quantity");
    std::string unit = first_plain_text(line, {"unitName", "baseUnit"});
    if (unit.empty())
      if (const auto selling = line.find("sellingUnit"); selling != line.end())
        unit = html_to_plain_text(json_str(*selling, "name").value_or(""));
    // A quantity that is not finite becomes null, as JSON has no number for it.
    out.push_back(Json{{"name", name.empty() ? std::string("Item") : std::move(name)},
                       {"description", sku.empty() ? std::string() : "SKU " + sku},
                       {"specification", std::move(specification)},
                       {"qty", std::isfinite(qty) ? Json(qty) : Json(nullptr)},
                       {"unit", std::move(unit)}});
  }
  return out;
}

std::vector<std::string> warranty_rows(const Json& warranties) {
  std::vector<std::string> out;
  for (const Json* w : printable_warranties(warranties)) {
    const double years = json_str_field(*w, "years");
    // Exactly 1 takes "year"; 0.5 and 2 take "years".
    out.push_back(plain_decimal(years) + (years == 1 ? " year" : " years") + " on the " +
                  std::string(trim_ws(json_str(*w, "item").value_or(""))));
  }
  return out;
}

}  // namespace pos::print
