#include "print/label_rows.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"

namespace pos::print {
namespace {

// The values of the first variant option's attributes, joined by " / "; empty when there are none.
std::string variant_label(const Json& product) {
  const auto options = product.find("variant_options");
  if (options == product.end() || !options->is_array() || options->empty()) return {};
  const Json& first = options->front();
  if (!first.is_object()) return {};
  const auto attributes = first.find("attributes");
  if (attributes == first.end() || !attributes->is_array()) return {};
  std::string label;
  for (const Json& attribute : *attributes) {
    if (!attribute.is_object()) continue;
    const auto value = json_str(attribute, "value");
    if (!value) continue;
    if (!label.empty()) label += " / ";
    label += *value;
  }
  return label;
}

// The element of the product's selling units whose `id` is `unit_id`.
const Json* selling_unit(const Json& product, const std::optional<std::string>& unit_id) {
  if (!unit_id) return nullptr;
  const auto units = product.find("selling_units");
  if (units == product.end() || !units->is_array()) return nullptr;
  for (const Json& unit : *units) {
    if (unit.is_object() && json_str(unit, "id") == std::optional<std::string_view>(*unit_id)) return &unit;
  }
  return nullptr;
}

}  // namespace

LabelItem product_label_rows(const Json& business, const Json& product, const std::optional<std::string>& unit_id,
                             std::uint32_t copies) {
  LabelItem label;
  label.name = json_string(product, "name").value_or("");
  if (const std::string variant = variant_label(product);
      !variant.empty() && label.name.find(variant) == std::string::npos) {
    label.name += " \u2014 " + variant;
  }
  if (const Json* unit = selling_unit(product, unit_id)) {
    label.price = json_f64(*unit, "price");
    label.unit = json_string(*unit, "name");
    // A unit's label scans as the unit, which the till finds by the unit's SKU: never the single
    // item's barcode or SKU, and in Code 128 so that a 12-digit SKU cannot read as an EAN-13.
    label.sku = json_string(*unit, "sku");
    label.barcode = label.sku;
    label.code128 = true;
  } else {
    label.price = json_f64(product, "price");
    if (auto base = json_string(product, "base_unit"); base && *base != "pcs") label.unit = "per " + *base;
    label.sku = json_string(product, "sku");
    label.barcode = owned_text(product, "barcode");
    if (!label.barcode) label.barcode = label.sku;
  }
  label.currency = owned_text(business, "currency").value_or("MVR");
  label.business_name = json_string(business, "name");
  label.copies = copies;
  return label;
}

}  // namespace pos::print
