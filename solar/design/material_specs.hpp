#pragma once
// The typed datasheet of a catalogue material or a built-in class, made from its free `spec`
// object: numbers may be JSON numbers or texts typed in by hand, a few values come under more than
// one key, and whatever gives no number takes its default. Nothing here fails; the string design
// reports the values that are missing.
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "solar/records/equipment_specs.hpp"

namespace pos::solar {

// The number under `key` of an object: a JSON number, or a text holding a decimal number once
// trimmed ("49,5" is none). Anything else, a missing key and a result that is not finite: none.
std::optional<double> json_get(const Json& spec, std::string_view key);

// Counts are rounded half away from zero and kept to 0–32 trackers and 0–16 strings a tracker;
// a spec without "strings_per_mppt" has 1. A blank or non-text "phase" is "single".
InverterSpec read_inverter_spec(const Json& spec);
// "thickness_mm" falls back on "height_mm"; the series fuse rating is the first of
// "max_series_fuse", "max_series_fuse_a", "max_fuse_a" that gives a number, kept only above 0.
PanelSpec read_panel_spec(const Json& spec);

}  // namespace pos::solar
