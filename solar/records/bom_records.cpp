/*
 * Reads the parts of a bill of materials from JSON and writes its rows back as JSON values. Each
 * record has one static field table, and the tables call the free read functions for nested
 * values: a block reads its panels, inverter, design and balance-of-system lines, and a row reads
 * its components. Single records go to their table directly, while lists and optional values go
 * through JsonRead. Writing covers only rows and their components, and puts the keys in the order
 * in which the tables read them.
 */
#include "solar/records/bom_records.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "solar/records/paper_values.hpp"
#include "solar/records/record_lists.hpp"
#include "solar/records/request_values.hpp"

namespace pos::solar {
namespace {

// The component, row and balance-of-system tables share this reader, so they accept the same
// spellings of a kind. It is called while each static table is being built, not for each record
// read.
ValueReader<ComponentKind> bom_kind() { return component_kinds().as_value_reader(); }

}  // namespace

const RecordReader<BomComponent>& BomComponent::json_reader() {
  // required_in_array applies to supersedes alone. An object may leave the key out, but an array
  // has to give a seventh element, null when nothing is superseded.
  static const auto reader = RecordReader<BomComponent>("BomComponent")
                                 .required("id", &BomComponent::id)
                                 .required("kind", &BomComponent::kind, bom_kind())
                                 .required("item", &BomComponent::item)
                                 .required("spec", &BomComponent::spec)
                                 .required("qty", &BomComponent::qty, &read_usize)
                                 .required("unit", &BomComponent::unit)
                                 .optional("supersedes", &BomComponent::supersedes)
                                 .required_in_array()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BomRow>& BomRow::json_reader() {
  // Each of the last four fields carries its own required_in_array, so dropping one call would
  // loosen only the field before it. components uses with_default because its reader returns the
  // whole optional, while needs uses optional with a reader of the bare map. A null components
  // reads as none and [] as a list with no parts, and the two stay apart.
  static const auto reader =
      RecordReader<BomRow>("BomRow")
          .required("id", &BomRow::id)
          .required("kind", &BomRow::kind, bom_kind())
          .required("item", &BomRow::item)
          .required("spec", &BomRow::spec)
          .required("qty", &BomRow::qty, &read_usize)
          .required("unit", &BomRow::unit)
          .required("basis", &BomRow::basis)
          .optional("suggestedMaterialId", &BomRow::suggested_material_id)
          .required_in_array()
          .optional("supersedes", &BomRow::supersedes)
          .required_in_array()
          .with_default("components", &BomRow::components, std::nullopt, &read_optional_bom_component_list)
          .required_in_array()
          .optional("needs", &BomRow::needs, &read_json_value_map)
          .required_in_array()
          .keep_last_repeat();
  return reader;
}

const RecordReader<BomBattery>& BomBattery::json_reader() {
  // count goes through read_usize because the field is an unsigned whole number, while kwh is a
  // plain double.
  static const auto reader = RecordReader<BomBattery>("BomBattery")
                                 .required("name", &BomBattery::name)
                                 .required("kwh", &BomBattery::kwh)
                                 .required("count", &BomBattery::count, &read_usize)
                                 .optional("materialId", &BomBattery::material_id)
                                 .required_in_array()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BomPanel>& BomPanel::json_reader() {
  // materialId stands before strings, so in the array form its place must be held by null when
  // there is no material. ["P", 550, null, [10, 12]] reads as a panel without a material in two
  // strings, of 10 and 12 panels.
  static const auto reader = RecordReader<BomPanel>("BomPanel")
                                 .required("name", &BomPanel::name)
                                 .required("wp", &BomPanel::wp)
                                 .optional("materialId", &BomPanel::material_id)
                                 .required_in_array()
                                 .required("strings", &BomPanel::strings, &read_count_list)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BomBlockInverter>& BomBlockInverter::json_reader() {
  // phase is kept as free text here. Unlike a component's kind it passes through no table of
  // spellings, so code that uses it has to expect other words.
  static const auto reader = RecordReader<BomBlockInverter>("BomBlockInverter")
                                 .required("name", &BomBlockInverter::name)
                                 .required("kw", &BomBlockInverter::kw)
                                 .required("phase", &BomBlockInverter::phase)
                                 .optional("materialId", &BomBlockInverter::material_id)
                                 .required_in_array()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BosLine>& BosLine::json_reader() {
  // needs is required here and optional in BomRow. A line without requirements must still send an
  // empty object, which reads as an empty map.
  static const auto reader = RecordReader<BosLine>("BosLine")
                                 .required("id", &BosLine::id)
                                 .required("kind", &BosLine::kind, bom_kind())
                                 .required("title", &BosLine::title)
                                 .required("requirement", &BosLine::requirement)
                                 .required("needs", &BosLine::needs, &read_json_value_map)
                                 .required("quantity", &BosLine::quantity, &read_usize)
                                 .required("unit", &BosLine::unit)
                                 .required("basis", &BosLine::basis)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BomBlock>& BomBlock::json_reader() {
  // The four values are read by functions of their own. The result is a whole block or an error,
  // so a fault deep inside, such as a panel without its name, leaves no block behind.
  static const auto reader = RecordReader<BomBlock>("BomBlock")
                                 .required("panels", &BomBlock::panels, &read_bom_panel_list)
                                 .required("inverter", &BomBlock::inverter, &read_bom_block_inverter)
                                 .required("design", &BomBlock::design, &read_design_result)
                                 .required("bos", &BomBlock::bos, &read_bos_line_list)
                                 .keep_last_repeat();
  return reader;
}

std::expected<BomComponent, JsonError> read_bom_component(const Json& value, const ReadContext& ctx) {
  return BomComponent::json_reader().read(value, ctx);
}

std::expected<BomRow, JsonError> read_bom_row(const Json& value, const ReadContext& ctx) {
  return BomRow::json_reader().read(value, ctx);
}

std::expected<std::optional<std::vector<BomComponent>>, JsonError> read_optional_bom_component_list(
    const Json& value, const ReadContext& ctx) {
  // Returns the optional itself, not the bare list, and this is what lets BomRow name it as the
  // reader of a field with a std::nullopt default.
  return JsonRead<std::optional<std::vector<BomComponent>>>::read(value, ctx);
}

std::expected<std::optional<BomBattery>, JsonError> read_bom_battery(const Json& value, const ReadContext& ctx) {
  // BomBattery::json_reader() yields a bare battery, so the optional type is given to JsonRead to
  // let null stand for no battery.
  return JsonRead<std::optional<BomBattery>>::read(value, ctx);
}

std::expected<BomPanel, JsonError> read_bom_panel(const Json& value, const ReadContext& ctx) {
  return BomPanel::json_reader().read(value, ctx);
}

std::expected<std::vector<BomPanel>, JsonError> read_bom_panel_list(const Json& value, const ReadContext& ctx) {
  // The caller gets the full list or one error. The return type has no room for a list with some
  // entries missing.
  return JsonRead<std::vector<BomPanel>>::read(value, ctx);
}

std::expected<BomBlockInverter, JsonError> read_bom_block_inverter(const Json& value, const ReadContext& ctx) {
  return BomBlockInverter::json_reader().read(value, ctx);
}

std::expected<BosLine, JsonError> read_bos_line(const Json& value, const ReadContext& ctx) {
  return BosLine::json_reader().read(value, ctx);
}

std::expected<std::vector<BosLine>, JsonError> read_bos_line_list(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<BosLine>>::read(value, ctx);
}

std::expected<BomBlock, JsonError> read_bom_block(const Json& value, const ReadContext& ctx) {
  return BomBlock::json_reader().read(value, ctx);
}

// The outermost reader here: one call goes through the tables of the blocks, their panels,
// inverters and lines.
std::expected<std::vector<BomBlock>, JsonError> read_bom_block_list(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<BomBlock>>::read(value, ctx);
}

Json write_bom_component(const BomComponent& c) {
  ValueRecordWriter w;
  w.put("id", c.id);
  // The kind is an enum and is written by a helper that takes the writer. The call stays between
  // id and item so that the keys keep their order.
  write_component_kind_field(w, c.kind);
  // take ends the chain and hands over the finished value, so the writer is not used after it.
  return w.put("item", c.item)
      .put("spec", c.spec)
      .put("qty", c.qty)
      .put("unit", c.unit)
      .put("supersedes", c.supersedes)
      .take();
}

Json write_bom_row(const BomRow& r) {
  ValueRecordWriter w;
  w.put("id", r.id);
  write_component_kind_field(w, r.kind);
  w.put("item", r.item)
      .put("spec", r.spec)
      .put("qty", r.qty)
      .put("unit", r.unit)
      .put("basis", r.basis)
      .put("suggestedMaterialId", r.suggested_material_id)
      .put("supersedes", r.supersedes);
  // components and needs are optional containers and have helpers of their own. They come last, as
  // in the record and in its table, so a written row lists its eleven keys in the order of the
  // array form.
  write_bom_components(w, r.components);
  write_bom_needs(w, r.needs);
  return w.take();
}

// The list form reuses write_bom_row for its elements, so a key added there appears in single rows
// and in lists alike.
Json write_bom_rows(const std::vector<BomRow>& rows) { return value_array(rows, write_bom_row); }

}  // namespace pos::solar
