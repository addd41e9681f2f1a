#pragma once
// Inverter blocks and tracker layouts of a design. A design can split its array into inverter
// blocks, each with its own inverter material and share of the panels (InverterBlock, the list
// `inverters`), and can override how strings sit on an inverter's trackers (LayoutOverride, the
// design's `layout` and each block's own, one TrackerLayout per tracker). Tolerant: an unreadable
// block or tracker entry is left out of its list, an unreadable layout or plan is none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/plan_snap.hpp"

namespace pos::solar {

struct TrackerLayout {
  std::uint64_t strings = 0;            // lenient integer; the array form is [strings, panelsPerString]
  std::uint64_t panels_per_string = 0;  // "panelsPerString", lenient integer

  bool operator==(const TrackerLayout&) const = default;
  static const RecordReader<TrackerLayout>& json_reader();  // "struct TrackerLayout"
};

struct LayoutOverride {
  std::vector<TrackerLayout> trackers;  // tolerant list

  bool operator==(const LayoutOverride&) const = default;
  static const RecordReader<LayoutOverride>& json_reader();  // "struct LayoutOverride"
};

struct InverterBlock {
  std::string id;                          // required, a JSON text
  std::optional<std::string> material_id;  // "materialId": null or a JSON text
  std::optional<PlanSnap> plan;            // an unreadable plan is none, the block stays
  std::uint64_t panel_count = 0;           // "panelCount", lenient integer
  std::optional<LayoutOverride> layout;    // an unreadable layout is none, the block stays

  bool operator==(const InverterBlock&) const = default;
  static const RecordReader<InverterBlock>& json_reader();  // "struct InverterBlock"
};

// A value that is not an array gives none; an array gives its readable blocks (possibly none
// of them: the empty list, not none).
std::optional<std::vector<InverterBlock>> read_inverter_blocks(const Json& value);
std::expected<InverterBlock, JsonError> read_inverter_block(const Json& value, const ReadContext& ctx = {});
// Null, text, numbers, true/false and arrays of two or more elements give none.
std::optional<LayoutOverride> read_layout_override(const Json& value);
// The tolerant list rule: a value that is not an array gives the empty list.
std::vector<TrackerLayout> read_tracker_layouts(const Json& value);

}  // namespace pos::solar
