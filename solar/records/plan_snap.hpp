#pragma once
// PlanSnap: what a design keeps of the class chosen in its plan (the panel or inverter of a
// design plan, the planned inverter of a system inverter or an inverter block): its key, its
// label and its datasheet values as they were when chosen.
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace pos::solar {

struct PlanSnap {
  std::string key;    // required, a JSON text
  std::string label;  // required, a JSON text
  Json spec;          // the equipment's datasheet values ("spec"): any value, kept unchanged; null when missing

  bool operator==(const PlanSnap&) const = default;
  // "struct PlanSnap"; the array form is two or three values, key first.
  static const RecordReader<PlanSnap>& json_reader();
};

// The strict reader: fails on null, on any kind but an object or array, when key or label is
// missing or not a text, and on an array of more than three elements.
std::expected<PlanSnap, JsonError> read_plan_snap(const Json& value, const ReadContext& ctx = {});
// Null, and every value read_plan_snap refuses, give none.
std::optional<PlanSnap> read_optional_plan_snap(const Json& value);

}  // namespace pos::solar
