#pragma once
// Catalogue materials: one item of a business's solar equipment catalogue (a row of the cloud
// table "cloud_solar_materials", snake_case keys), and ComponentKind, what kind of component a
// material, a parts-list row or one of its parts is.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace pos::solar {

// "panel", "inverter", "battery", "cable", "protection", "mounting", "other", in this order.
enum class ComponentKind { panel, inverter, battery, cable, protection, mounting, other };

const EnumReader<ComponentKind>& component_kinds();
std::expected<ComponentKind, JsonError> read_component_kind(const Json& value, const ReadContext& ctx = {});
Json write_component_kind(ComponentKind kind);
const std::string& spelling(ComponentKind kind);

// The default of a material's `unit`.
std::string default_unit_pcs();

struct SolarMaterial {
  std::string id;                                    // required
  std::string business_id;                           // default ""
  std::optional<std::string> product_id;             // the shop product the material stands for
  ComponentKind kind = ComponentKind::other;         // required
  std::string name;                                  // required
  std::optional<std::string> sku;                    // "" stays "", null is none
  std::optional<std::string> model;
  std::string unit = "pcs";                          // default "pcs"
  double unit_price = 0;                             // any number, no range
  Json spec;                                         // the datasheet figures, held unchanged; null when missing
  std::optional<std::string> brand;
  std::optional<std::string> datasheet_path;
  std::optional<std::string> datasheet_name;
  std::optional<std::uint64_t> datasheet_size;       // "u64"
  std::optional<std::string> datasheet_uploaded_at;
  bool is_active = true;                             // default true; null refused
  std::string created_at;                            // default ""

  bool operator==(const SolarMaterial&) const = default;
  // "struct SolarMaterial"; the array form must reach `name` (the fifth value).
  static const RecordReader<SolarMaterial>& json_reader();
};

// No way of saying "no material": null fails like any other non-record value.
std::expected<SolarMaterial, JsonError> read_solar_material(const Json& value, const ReadContext& ctx = {});
// All seventeen keys, absent ones null, a price that is not finite null.
Json write_solar_material(const SolarMaterial& material);
// The same material appended to `out` as the compact text `write_json_value_text` gives of
// `write_solar_material`, byte for byte, without building the value: a catalogue that is only
// printed skips some 25 tree nodes a row.
void write_solar_material_text(std::string& out, const SolarMaterial& material);
// A list of materials (the `materials` of the suite's requests): "a sequence"; the first bad
// element fails the list with its own message.
std::expected<std::vector<SolarMaterial>, JsonError> read_solar_materials(const Json& value,
                                                                          const ReadContext& ctx = {});
// The same list read from rows the caller gives up: each row's datasheet moves into its record
// instead of being copied, and each row is freed as soon as it is read, while it is still in the
// cache. Reads and refuses exactly as `read_solar_materials`; the rows are spent either way.
std::expected<std::vector<SolarMaterial>, JsonError> take_solar_materials(Json&& rows);

}  // namespace pos::solar
