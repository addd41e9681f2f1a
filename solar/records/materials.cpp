/*
 * Reads catalogue materials from JSON and writes them back, either as a JSON value or straight to
 * text. The reader table is the one place that says which keys are needed and what a missing one
 * becomes; single rows, lists and the consuming list reader all go by it. The two writers must
 * carry the same keys and values, since their results are meant to match byte for byte. The
 * consuming reader empties its input as it goes, trading the caller's rows for speed.
 */
#include "solar/records/materials.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "solar/records/compact_text.hpp"

namespace pos::solar {

const EnumReader<ComponentKind>& component_kinds() {
  // Reading and writing share this table, so a kind cannot be read under one text and written
  // under another. It is built at the first call and kept.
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

const std::string& spelling(ComponentKind kind) { return component_kinds().spelling(kind); }

std::string default_unit_pcs() { return "pcs"; }

const RecordReader<SolarMaterial>& SolarMaterial::json_reader() {
  // Row order is the array form's order: id, business_id, product_id, kind, name puts name fifth,
  // which is why an array must hold at least five values. A row inserted in the middle would shift
  // every later value of that form.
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

Json write_solar_material(const SolarMaterial& m) {
  // The order here follows the struct and does not decide the printed order, because the value
  // holds its members sorted by key. A field added here also needs its line in
  // write_solar_material_text.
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

// The members in byte order of their keys, as the value holds them.
void write_solar_material_text(std::string& out, const SolarMaterial& m) {
  // The text is appended as the calls come, so nothing sorts the keys afterwards and a new one
  // must go in at its sorted place: "sku" before "spec" because k precedes p, "unit" before
  // "unit_price" because a prefix comes first.
  CompactWriter(out)
      .put("brand", m.brand)
      .put("business_id", m.business_id)
      .put("created_at", m.created_at)
      .put("datasheet_name", m.datasheet_name)
      .put("datasheet_path", m.datasheet_path)
      .put("datasheet_size", m.datasheet_size)
      .put("datasheet_uploaded_at", m.datasheet_uploaded_at)
      .put("id", m.id)
      .put("is_active", m.is_active)
      .put("kind", spelling(m.kind))
      .put("model", m.model)
      .put("name", m.name)
      .put("product_id", m.product_id)
      .put("sku", m.sku)
      .put_json("spec", m.spec)
      .put("unit", m.unit)
      .put("unit_price", m.unit_price)
      .finish();
}

std::expected<std::vector<SolarMaterial>, JsonError> read_solar_materials(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<SolarMaterial>>::read(value, ctx);
}

namespace {

// Frees a value's members bottom up, each container cleared in place: the JSON library's own
// free moves every member through a list of its own first, which costs more than the free.
// Deep values go to the library past a few levels, which frees them without recursion.
void free_material_row(Json& value, int depth = 0) {
  // A scalar skips both branches and is simply set to null at the end.
  if (value.is_object()) {
    auto& members = *value.get_ptr<Json::object_t*>();
    // The row is depth 0 and the recursion stops at depth 8, so at most nine levels are walked
    // here, however deep the input nests. Whatever lies below is freed by the clear that follows.
    if (depth < 8)
      for (auto& [key, member] : members)
        if (member.is_structured()) free_material_row(member, depth + 1);
    // By now the structured members above the depth limit are already null, so the clear finds
    // little left to take apart.
    members.clear();
  } else if (value.is_array()) {
    auto& items = *value.get_ptr<Json::array_t*>();
    if (depth < 8)
      for (Json& item : items)
        if (item.is_structured()) free_material_row(item, depth + 1);
    items.clear();
  }
  // Drops the emptied container itself and leaves a valid null in the caller's array.
  value = nullptr;
}

}  // namespace

std::expected<std::vector<SolarMaterial>, JsonError> take_solar_materials(Json&& rows) {
  if (!rows.is_array()) return read_solar_materials(rows);  // its refusal
  auto& items = *rows.get_ptr<Json::array_t*>();
  std::vector<SolarMaterial> out;
  out.reserve(items.size());
  for (Json& row : items) {
    // The datasheet member takes any value and is never refused, so reading the row without it
    // reads and refuses alike; the datasheet then moves in whole.
    Json spec;
    // Tells "taken out here" from "not found here". A row in array form has its datasheet read by
    // the table, and moving the still null spec over it would lose it.
    bool has_spec = false;
    // Only the object form can give up its datasheet by key; an array row goes to the reader whole
    // and has its datasheet copied.
    if (row.is_object()) {
      auto& members = *row.get_ptr<Json::object_t*>();
      if (const auto at = members.find("spec"); at != members.end()) {
        // The move must come before the erase, which ends the life of the member and makes the
        // iterator invalid.
        spec = std::move(at->second);
        members.erase(at);
        has_spec = true;
      }
    }
    auto material = SolarMaterial::json_reader().read(row);
    // Stops at the first bad row: the records read so far are dropped, and the rows after it have
    // not been touched.
    if (!material) return std::unexpected(std::move(material.error()));
    if (has_spec) material->spec = std::move(spec);
    out.push_back(std::move(*material));
    // Only after the read, since the record is filled from this row. Freeing row by row also keeps
    // the whole input and the whole result from being held in full together.
    free_material_row(row);
  }
  // The elements are nulls by now; this leaves the caller an empty array.
  items.clear();
  return out;
}

}  // namespace pos::solar
