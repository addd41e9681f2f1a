/*
 * Reads and writes material records as JSON, with one table of kind spellings serving both
 * directions. The record's reader takes its kind rule from that table and the writer asks the same
 * table for the word, so a kind that is written can be read back. Both tables are built on first
 * use and then shared by later calls.
 */
#include "print/solar/records/materials.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"

namespace pos::solar {

// A new ComponentKind needs a row here, since reading and spelling both go by this table.
const EnumReader<ComponentKind>& component_kinds() {
  static const EnumReader<ComponentKind> r({{"panel", ComponentKind::panel},
                                            {"inverter", ComponentKind::inverter},
                                            {"battery", ComponentKind::battery},
                                            {"cable", ComponentKind::cable},
                                            {"protection", ComponentKind::protection},
                                            {"mounting", ComponentKind::mounting},
                                            {"other", ComponentKind::other}});
  return r;
}

std::expected<ComponentKind, JsonError> read_component_kind(const Json& value, const ReadContext& ctx) {
  return component_kinds().read(value, ctx);
}

Json write_component_kind(ComponentKind kind) { return Json(spelling(kind)); }

// The reference points into the static table, so it stays valid after the call.
const std::string& spelling(ComponentKind kind) { return component_kinds().spelling(kind); }

std::string default_unit_pcs() { return "pcs"; }

const RecordReader<SolarMaterial>& SolarMaterial::json_reader() {
  // Only id, kind and name must be present. A record with just those three, of kind "cable", gets
  // unit "pcs", price 0, a null spec and an empty business_id and created_at, and counts as
  // active. When a key is repeated, its last value is kept.
  static const auto reader =
      RecordReader<SolarMaterial>("SolarMaterial")
          .required("id", &SolarMaterial::id)
          .with_default("business_id", &SolarMaterial::business_id, std::string())
          .optional("product_id", &SolarMaterial::product_id)
          .required("kind", &SolarMaterial::kind, component_kinds().as_value_reader())
          .required("name", &SolarMaterial::name)
          .optional("sku", &SolarMaterial::sku)
          .optional("model", &SolarMaterial::model)
          .with_default("unit", &SolarMaterial::unit, default_unit_pcs())
          .with_default("unit_price", &SolarMaterial::unit_price, 0.0)
          .with_default("spec", &SolarMaterial::spec, Json())
          .optional("brand", &SolarMaterial::brand)
          .optional("datasheet_path", &SolarMaterial::datasheet_path)
          .optional("datasheet_name", &SolarMaterial::datasheet_name)
          .optional("datasheet_size", &SolarMaterial::datasheet_size)
          .optional("datasheet_uploaded_at", &SolarMaterial::datasheet_uploaded_at)
          .with_default("is_active", &SolarMaterial::is_active, true)
          .with_default("created_at", &SolarMaterial::created_at, std::string())
          .keep_last_repeat();
  return reader;
}

std::expected<SolarMaterial, JsonError> read_solar_material(const Json& value, const ReadContext& ctx) {
  return SolarMaterial::json_reader().read(value, ctx);
}

// The keys have to match those in json_reader: a renamed key with a default would not fail on
// reading but quietly come back as that default.
Json write_solar_material(const SolarMaterial& m) {
  return ValueRecordWriter()
      .put("id", m.id)
      .put("business_id", m.business_id)
      .put("product_id", m.product_id)
      .put("kind", spelling(m.kind))
      .put("name", m.name)
      .put("sku", m.sku)
      .put("model", m.model)
      .put("unit", m.unit)
      .put("unit_price", m.unit_price)
      .put_json("spec", m.spec)
      .put("brand", m.brand)
      .put("datasheet_path", m.datasheet_path)
      .put("datasheet_name", m.datasheet_name)
      .put("datasheet_size", m.datasheet_size)
      .put("datasheet_uploaded_at", m.datasheet_uploaded_at)
      .put("is_active", m.is_active)
      .put("created_at", m.created_at)
      .take();
}

// The result is either the whole list or an error, never a part of the list.
std::expected<std::vector<SolarMaterial>, JsonError> read_solar_materials(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<SolarMaterial>>::read(value, ctx);
}

}  // namespace pos::solar
