/*
 * Reads and writes parts-list rows matched to the catalogue. Two reader tables describe a row and
 * a part of an assembly row; the row's table reaches the part list through
 * read_resolved_component. Writing runs the same way down, from rows to parts, and both levels
 * share one helper for the outcome of the match.
 */
#include "solar/records/resolved_rows.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "solar/records/request_values.hpp"

namespace pos::solar {
namespace {

// Shared by rows and parts, so the three outcome members have the same names and null rules at
// both levels.
void put_resolution(ValueRecordWriter& w, const std::optional<SolarMaterial>& material,
                    const std::optional<std::string>& product_id, const std::optional<std::string>& blocker) {
  write_material_field(w, material);
  w.put("productId", product_id).put("blocker", blocker);
}

Json resolved_component_value(const ResolvedComponent& c) {
  ValueRecordWriter w;
  w.put_json("component", write_bom_component(c.component));
  put_resolution(w, c.material, c.product_id, c.blocker);
  return w.take();
}

}  // namespace

// The table is built on the first call and kept until the program ends, so the returned reference
// can be held. Each required_in_array applies to the member just before it: an object may be only
// {"component": c}, but the array form must spell out the empty values, as in [c, null, null,
// "unmatched"].
const RecordReader<ResolvedComponent>& ResolvedComponent::json_reader() {
  static const auto reader = RecordReader<ResolvedComponent>("ResolvedComponent")
                                 .required("component", &ResolvedComponent::component, &read_bom_component)
                                 .optional("material", &ResolvedComponent::material, &read_solar_material)
                                 .required_in_array()
                                 .optional("productId", &ResolvedComponent::product_id)
                                 .required_in_array()
                                 .optional("blocker", &ResolvedComponent::blocker)
                                 .required_in_array()
                                 .keep_last_repeat();
  return reader;
}

// A missing "components" key falls back to none. When present, the whole list goes to
// read_resolved_component, not one part at a time.
const RecordReader<ResolvedRow>& ResolvedRow::json_reader() {
  static const auto reader = RecordReader<ResolvedRow>("ResolvedRow")
                                 .required("row", &ResolvedRow::row, &read_bom_row)
                                 .optional("material", &ResolvedRow::material, &read_solar_material)
                                 .required_in_array()
                                 .optional("productId", &ResolvedRow::product_id)
                                 .required_in_array()
                                 .optional("blocker", &ResolvedRow::blocker)
                                 .required_in_array()
                                 .with_default("components", &ResolvedRow::components, std::nullopt,
                                               &read_resolved_component)
                                 .required_in_array()
                                 .keep_last_repeat();
  return reader;
}

// Despite the singular name this reads the full list, and the outer optional tells null from an
// empty list.
std::expected<std::optional<std::vector<ResolvedRow>>, JsonError> read_resolved_row(const Json& value,
                                                                                    const ReadContext& ctx) {
  return JsonRead<std::optional<std::vector<ResolvedRow>>>::read(value, ctx);
}

std::expected<std::optional<std::vector<ResolvedComponent>>, JsonError> read_resolved_component(
    const Json& value, const ReadContext& ctx) {
  return JsonRead<std::optional<std::vector<ResolvedComponent>>>::read(value, ctx);
}

// The keys must match the two reader tables above, or rows written here could not be read back.
Json write_resolved_rows(const std::vector<ResolvedRow>& rows) {
  return value_array(rows, [](const ResolvedRow& r) {
    ValueRecordWriter w;
    w.put_json("row", write_bom_row(r.row));
    put_resolution(w, r.material, r.product_id, r.blocker);
    // A row without a part list gives null, one with an empty list gives [].
    put_value_or_null(w, "components", r.components, [](const std::vector<ResolvedComponent>& list) {
      return value_array(list, resolved_component_value);
    });
    return w.take();
  });
}

}  // namespace pos::solar
