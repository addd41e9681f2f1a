/*
 * Reads a design's inverter blocks and tracker layouts, confining damage to the smallest piece
 * that can be dropped. Control runs from the block list to each block, then to its layout and that
 * layout's trackers.
 */
#include "solar/records/inverter_blocks.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/lenient.hpp"
#include "solar/records/tolerant.hpp"

namespace pos::solar {

// The rows stand in the order of the array form, so [2, 10] means two strings of ten panels.
const RecordReader<TrackerLayout>& TrackerLayout::json_reader() {
  static const auto reader =
      RecordReader<TrackerLayout>("TrackerLayout")
          .with_default("strings", &TrackerLayout::strings, 0, lenient(read_lenient_integer))
          .with_default("panelsPerString", &TrackerLayout::panels_per_string, 0, lenient(read_lenient_integer))
          .keep_last_repeat();
  return reader;
}

const RecordReader<LayoutOverride>& LayoutOverride::json_reader() {
  static const auto reader = RecordReader<LayoutOverride>("LayoutOverride")
                                 .with_default("trackers", &LayoutOverride::trackers, {}, lenient(read_tracker_layouts))
                                 .keep_last_repeat();
  return reader;
}

// Only the rows wrapped in lenient forgive a bad value. The id and materialId rows are strict, so
// a block without an id fails here and read_inverter_blocks leaves it out.
const RecordReader<InverterBlock>& InverterBlock::json_reader() {
  static const auto reader =
      RecordReader<InverterBlock>("InverterBlock")
          .required("id", &InverterBlock::id)
          .optional("materialId", &InverterBlock::material_id)
          .with_default("plan", &InverterBlock::plan, std::nullopt, lenient(read_optional_plan_snap))
          .with_default("panelCount", &InverterBlock::panel_count, 0, lenient(read_lenient_integer))
          .with_default("layout", &InverterBlock::layout, std::nullopt, lenient(read_layout_override))
          .keep_last_repeat();
  return reader;
}

std::optional<std::vector<InverterBlock>> read_inverter_blocks(const Json& value) {
  // Tested first because the tolerant list reader gives an empty list for a non-array, which would
  // make null look the same as [].
  if (!value.is_array()) return std::nullopt;
  // The lambda supplies the default ReadContext, which a plain function pointer would not carry.
  return read_tolerant_list<InverterBlock>(value, [](const Json& v) { return read_inverter_block(v); });
}

std::expected<InverterBlock, JsonError> read_inverter_block(const Json& value, const ReadContext& ctx) {
  return InverterBlock::json_reader().read(value, ctx);
}

std::optional<LayoutOverride> read_layout_override(const Json& value) {
  return read_or_none(LayoutOverride::json_reader(), value);
}

// Entries left out close the gap: [[2, 10], null, [1, 8]] gives two layouts, with [1, 8] at index
// 1.
std::vector<TrackerLayout> read_tracker_layouts(const Json& value) {
  return read_tolerant_list<TrackerLayout>(value, [](const Json& v) { return read_or_none(TrackerLayout::json_reader(), v); });
}

}  // namespace pos::solar
