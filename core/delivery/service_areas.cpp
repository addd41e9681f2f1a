/*
 * Keeps the places a business delivers to, the priced delivery methods under them, and whether the
 * business prices delivery by fixed fee, weight or volume. The writing functions run in the
 * caller's transaction and check their input and the business's ownership before the first write,
 * so a refusal there leaves nothing changed. Adding an area or a method reads its siblings to
 * place it last. Deleting an area takes its methods along, while a method can also go alone. The
 * pricing mode is stored on the business, and the caller passes it in when a method is saved.
 */
#include "core/delivery/service_areas.hpp"

#include <cmath>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_lines.hpp"
#include "core/store/push_conditions.hpp"
#include "core/json/row_read.hpp"
#include "core/store/named_rows.hpp"
#include "core/store/page_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kAreas = "cloud_service_areas";
constexpr std::string_view kOptions = "cloud_delivery_options";
// Callers bind the business id first and the area id second. The area id is matched inside the
// stored JSON, not in a column of its own.
constexpr std::string_view kOptionsOfArea = "business_id = ?1 AND json_extract(data, '$.service_area_id') = ?2";

// The match is exact and case-sensitive, so "Atoll" is refused.
bool is_area_kind(std::string_view type) {
  return type == "atoll" || type == "city_island" || type == "boat_vessel";
}

// A missing or NaN place counts as 0, and a fraction is cut toward zero, so 2.9 becomes 2. The
// range is checked before the cast because converting a double that does not fit is undefined
// behaviour.
std::int64_t sort_order_of(const Json& row) {
  const auto v = json_f64(row, "sort_order");
  if (!v || std::isnan(*v)) return 0;
  // As a double this literal is 2^63, one past the largest integer, so the comparison has to
  // include equality.
  if (*v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (*v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*v);
}

// A positive finite price rounded to cents; anything else prices nothing.
double money_figure(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  // 2.504 becomes 250.4, then 250, then 2.5. A price under half a cent, such as 0.004, becomes 0,
  // which save_delivery_option_row refuses for a method that charges.
  return std::round(value * 100) / 100;
}

// A failed read, a missing area and another business's area each give their own error. A row
// without a business_id matches no business and is refused too.
StoreResult<Json> business_area(Connection& c, std::string_view business_id, std::string_view area_id) {
  auto area = get_row(c, kAreas, area_id);
  if (!area) return std::unexpected(area.error());
  if (!*area) return std::unexpected(store_error("That area is not here."));
  if (json_str(**area, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That area is not this business's."));
  }
  return std::move(**area);
}

StoreResult<Json> business_option(Connection& c, std::string_view business_id, std::string_view option_id) {
  auto option = get_row(c, kOptions, option_id);
  if (!option) return std::unexpected(option.error());
  if (!*option) return std::unexpected(delivery_method_missing_error());
  if (json_str(**option, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That method is not this business's."));
  }
  return std::move(**option);
}

}  // namespace

std::string default_area_type() { return "city_island"; }

// The flag tells an empty list from one whose highest place is 0. Starting at the smallest integer
// lets negative places count: -5 and -2 give -2.
std::pair<bool, std::int64_t> next_sort_order(const std::vector<Json>& rows) {
  if (rows.empty()) return {false, 0};
  std::int64_t highest = std::numeric_limits<std::int64_t>::min();
  for (const auto& row : rows) highest = std::max(highest, sort_order_of(row));
  return {true, highest};
}

namespace {

// The place after every row: 0 for the first, one past the highest, and the highest itself once
// that is the largest integer, so a row brought from the cloud at the top never makes the next
// one wrap round to the front.
std::int64_t following_sort_order(const std::vector<Json>& rows) {
  // Gaps are not filled: places 0, 1 and 4 give 5. Rows without a place count as 0, so the next
  // one gets 1.
  const auto [any, highest] = next_sort_order(rows);
  if (!any) return 0;
  return highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
}

}  // namespace

// The name is stored trimmed with its case kept, but compared in ASCII lower case: " North "
// clashes with "north" of the same kind, while another kind may use that name.
StoreResult<Json> add_service_area_row(Tx& c, const ChangeContext& ctx, const ServiceAreaInput& input) {
  const std::string name(trim_ws(input.name));
  if (name.empty()) return std::unexpected(store_error("The area needs a name."));
  if (!is_area_kind(input.type)) {
    return std::unexpected(store_error(fmt::format("{} is not a kind of delivery area.", input.type)));
  }
  // Switched-off areas are read too: the duplicate check skips them, but they still count when the
  // new area's place is worked out.
  auto areas = select_rows(c, kAreas, "business_id = ?1", {input.business_id}, "id", kEveryRow, 0);
  if (!areas) return std::unexpected(areas.error());
  const std::string wanted = ascii_lower(name);
  for (const auto& area : *areas) {
    auto active = area.find("is_active");
    // Only an explicit false frees the name. An area whose flag is missing or not a boolean still
    // blocks a duplicate.
    if (active != area.end() && active->is_boolean() && !active->get<bool>()) continue;
    const std::string kind(json_str(area, "type").value_or("city_island"));
    const auto other = json_str(area, "name");
    if (kind == input.type && other && ascii_lower(trim_ws(*other)) == wanted) {
      return std::unexpected(store_error(fmt::format("{} is already an area you deliver to.", name)));
    }
  }
  // One living area per kind and name, also when two tills add it offline; a name freed by an
  // area switched off or deleted is a new area, not the old one with its methods brought back.
  const std::string key = fmt::format("cloud_service_areas:{}:{}:{}", input.business_id, input.type, wanted);
  // The key holds the lower-cased name, so "North" and "north" lead to the same key.
  auto id = unused_named_id(c, kAreas, key);
  if (!id) return std::unexpected(id.error());
  Json doc = Json::object();
  doc["id"] = std::move(*id);
  doc["business_id"] = input.business_id;
  doc["name"] = name;
  doc["type"] = input.type;
  doc["atoll"] = trimmed_or_null(input.atoll);
  doc["district"] = trimmed_or_null(input.district);
  doc["delivery_fee"] = 0;
  doc["is_active"] = true;
  doc["sort_order"] = following_sort_order(*areas);
  // Copied out before the document is moved into the insert, because push_as_new needs the id
  // afterwards.
  const std::string made = doc["id"].get<std::string>();
  auto added = insert_row(c, ctx, kAreas, std::move(doc), "Delivery area added");
  if (!added) return added;
  // A till that never pulled the key's freed area reaches its id too: sent as a new area only.
  if (auto r = push_as_new(c, kAreas, made, "is_active", key); !r) return std::unexpected(r.error());
  return added;
}

StoreResult<void> delete_service_area_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                          std::string_view area_id) {
  if (auto area = business_area(c, business_id, area_id); !area) return std::unexpected(area.error());
  // Read before the first delete, so a failed read stops the removal with nothing written.
  auto options =
      select_rows(c, kOptions, kOptionsOfArea, {std::string(business_id), std::string(area_id)}, "id", kEveryRow, 0);
  if (!options) return std::unexpected(options.error());
  // The area goes first, on the version read: a method added under it on another till first moves
  // that version and refuses the delete, and its methods' removals after it are undone with it, so
  // the area never comes back without them. They hang on it, so none goes while it waits.
  if (auto gone = delete_row(c, ctx, kAreas, area_id, DeleteWay::on_version(kServiceAreaDeletedElsewhere),
                             "Delivery area removed");
      !gone) {
    return gone;
  }
  for (const auto& option : *options) {
    const auto id = json_str(option, "id");
    if (!id) continue;
    if (auto gone = delete_row(c, ctx, kOptions, *id, DeleteWay::with_its_document(), "Delivery method removed"); !gone) {
      return gone;
    }
  }
  // Comes after the loop, once the removals that must wait on the area have been written.
  return hang_later_entries_on(c, kAreas, area_id);
}

// An id means a change, none or an empty one means a new method. The area must belong to the
// business either way, but a change's patch carries no area, place or active flag.
StoreResult<Json> save_delivery_option_row(Tx& c, const ChangeContext& ctx, const DeliveryOptionInput& input,
                                           std::string_view shipping_mode) {
  const std::string name(trim_ws(input.name));
  if (name.empty()) return std::unexpected(store_error("Give the method a name."));
  if (auto area = business_area(c, input.business_id, input.service_area_id); !area) {
    return std::unexpected(area.error());
  }
  const double fee = input.is_free ? 0 : money_figure(input.fee);
  const double per_kg = input.is_free ? 0 : money_figure(input.fee_per_kg);
  const double per_cbm = input.is_free ? 0 : money_figure(input.fee_per_cbm);
  // Only the figure for the current mode must be above zero, though all three are stored. In
  // "weight" mode a fee of 20 with 0 per kg is refused. A mode other than "weight" or "volume" is
  // judged by the flat fee.
  const double priced_by = shipping_mode == "weight" ? per_kg : shipping_mode == "volume" ? per_cbm : fee;
  if (!input.is_free && !(priced_by > 0)) {
    return std::unexpected(
        store_error("A method that charges needs a figure above zero. Pick Free if it costs nothing."));
  }

  Json doc = Json::object();
  doc["name"] = name;
  doc["estimated_time"] = trimmed_or_null(input.estimated_time);
  doc["max_delivery_hours"] =
      input.max_delivery_hours && *input.max_delivery_hours > 0 ? Json(*input.max_delivery_hours) : Json(nullptr);
  doc["is_free"] = input.is_free;
  doc["fee"] = fee;
  doc["fee_per_kg"] = per_kg;
  doc["fee_per_cbm"] = per_cbm;
  // A free method drops its price modifier; for a charging one the patch leaves those fields out.
  if (input.is_free) {
    doc["modifier_type"] = nullptr;
    doc["modifier_value"] = nullptr;
  }

  if (!input.id || input.id->empty()) {
    auto options = select_rows(c, kOptions, kOptionsOfArea, {input.business_id, input.service_area_id}, "id", kEveryRow, 0);
    if (!options) return std::unexpected(options.error());
    doc["sort_order"] = following_sort_order(*options);
    doc["business_id"] = input.business_id;
    doc["service_area_id"] = input.service_area_id;
    doc["is_active"] = true;
    return insert_row(c, ctx, kOptions, std::move(doc), "Delivery method added");
  }
  auto option = business_option(c, input.business_id, *input.id);
  if (!option) return std::unexpected(option.error());
  return update_page_row(c, ctx, kOptions, std::move(*option), std::move(doc), "Delivery method changed");
}

StoreResult<void> delete_delivery_option_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                             std::string_view option_id) {
  if (auto option = business_option(c, business_id, option_id); !option) return std::unexpected(option.error());
  // A method removed alone goes on its version, unlike one removed along with its area.
  return delete_row(c, ctx, kOptions, option_id, DeleteWay::on_version(kDeliveryOptionDeletedElsewhere),
                    "Delivery method removed");
}

StoreResult<Json> save_shipping_mode_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view mode) {
  // Each accepted mode sets its own change label, and an unknown mode is refused before the
  // business is read. Stored methods are not touched by a switch: their figures stay as last
  // saved.
  std::string_view label;
  if (mode == "flat_rate") {
    label = "Delivery at a fixed fee";
  } else if (mode == "weight") {
    label = "Delivery priced by weight";
  } else if (mode == "volume") {
    label = "Delivery priced by volume";
  } else {
    return std::unexpected(store_error(fmt::format("{} is not a way to price delivery.", mode)));
  }
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());
  if (!*business) return std::unexpected(store_error("The business is not here."));
  Json patch = Json::object();
  patch["shipping_mode"] = std::string(mode);
  return update_row(c, ctx, "businesses", business_id, std::move(patch), label);
}

}  // namespace pos
