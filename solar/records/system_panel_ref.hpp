#pragma once
// SystemPanelRef: the panel of one string of a designed system: its catalogue material, the
// label shown and its datasheet values exactly as sent (wp, voc, vmp, isc, ... read later by the
// design engine, not here). Every field may be left out, so it never reports a missing field.
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace pos::solar {

struct SystemPanelRef {
  std::optional<std::string> material_id;  // "materialId": null or missing gives none
  std::string label;                       // defaulted to the empty text; null is refused
  Json spec;                               // the panel's datasheet values ("spec"): any value, null when missing

  bool operator==(const SystemPanelRef&) const = default;
  // "struct SystemPanelRef"; the array form is up to three values: materialId, label, the datasheet values.
  static const RecordReader<SystemPanelRef>& json_reader();
};

std::expected<SystemPanelRef, JsonError> read_system_panel_ref(const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar
