/*
 * Brings a product's selling units to a known shape. base_quantity edits the array it is given and
 * only fills in sizes, while selling_units_of builds a new array, passing each element through
 * normalise_selling_unit and leaving out those it refuses. Input of the wrong shape gives false,
 * none or an empty array rather than an error.
 */
#include "core/store/selling_units.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/ids.hpp"

namespace pos {

bool base_quantity(nlohmann::json& selling_units) {
  if (!selling_units.is_array()) return false;
  bool changed = false;
  for (auto& unit : selling_units) {
    if (!unit.is_object()) continue;
    // A numeric size stays even at 0 or below; a missing one, or one held as text such as "12", is
    // replaced.
    if (auto it = unit.find("baseQty"); it != unit.end() && it->is_number()) continue;
    nlohmann::json qty = 1;
    if (auto q = unit.find("quantity"); q != unit.end() && q->is_number()) {
      const double v = q->get<double>();
      // The JSON number itself is copied, so an integer quantity of 12 stays an integer.
      if (std::isfinite(v) && v > 0) qty = *q;
    }
    unit["baseQty"] = std::move(qty);
    changed = true;
  }
  return changed;
}

namespace {

bool finite_number(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

}  // namespace

std::optional<Json> normalise_selling_unit(const Json& element) {
  if (!element.is_object()) return std::nullopt;

  const auto name = json_str(element, "name");
  if (!name) return std::nullopt;
  const std::string_view trimmed = trim_ws(*name);
  if (trimmed.empty()) return std::nullopt;

  // Older units call the size `quantity`; a present `baseQty` wins even when it is unusable,
  // so a bad size is never silently replaced by a stale one.
  auto size = element.find("baseQty");
  if (size == element.end()) size = element.find("quantity");
  // finite_number has to come first, since get<double> throws on a value that is not a number.
  if (size == element.end() || !finite_number(*size) || !(size->get<double>() > 0)) return std::nullopt;

  const auto price = element.find("price");
  // A price of 0 is kept; a missing, textual or negative one drops the whole unit.
  if (price == element.end() || !finite_number(*price) || price->get<double>() < 0) return std::nullopt;

  Json unit = Json::object();
  const auto id = json_str(element, "id");
  unit["id"] = (id && !id->empty()) ? std::string(*id) : new_id();
  unit["name"] = std::string(trimmed);
  unit["baseQty"] = *size;
  unit["price"] = *price;
  const auto sku = json_str(element, "sku");
  unit["sku"] = (sku && !sku->empty()) ? Json(std::string(*sku)) : Json(nullptr);
  const auto is_default = element.find("isDefault");
  unit["isDefault"] = is_default != element.end() && is_default->is_boolean() && is_default->get<bool>();
  return unit;
}

Json selling_units_of(const Json& selling_units) {
  Json kept = Json::array();
  if (!selling_units.is_array()) return kept;
  for (const auto& element : selling_units) {
    if (auto unit = normalise_selling_unit(element)) kept.push_back(std::move(*unit));
  }
  return kept;
}

}  // namespace pos
