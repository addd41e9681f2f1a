#pragma once
// The small tolerant readers of a project's members that are no records of their own: each takes
// the value found for its member (under its key, or at its position in the array form) and never
// fails; what it cannot use is absent, without a message. The lenient text rule and the other
// lenient readers are in lenient.hpp.
#include <map>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "solar/records/bill_reading.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/project_design.hpp"

namespace pos::solar {

// A project's `design`: the design, or the empty design (every key absent) when the value is not
// one, null included. Nothing of a partly readable design survives.
ProjectDesign read_design_member(const Json& value);
// A design's `systemType`: "net-metering", "grid-backup" or "off-grid" exactly (or the single-key
// object form); anything else absent.
std::optional<SystemType> read_system_type_member(const Json& value);
// A design's `billReading`: the bill, or absent when it does not read.
std::optional<BillReading> read_bill_reading_member(const Json& value);
// true or false; anything else (1, "true") absent.
std::optional<bool> read_flag_member(const Json& value);
// An object whose every value is a text; one value of another kind (null included) makes the
// whole map absent, as does a value that is not an object. An empty object is an empty map.
std::optional<std::map<std::string, std::string>> read_text_map_member(const Json& value);
// An object's members whose values give a finite number by read_lenient_optional_number (a
// number, or numeric text); the others are left out, and the map is present even when empty.
// A value that is not an object is absent.
std::optional<std::map<std::string, double>> read_price_map_member(const Json& value);
// Any value but null, unchanged.
std::optional<Json> read_json_member(const Json& value);

}  // namespace pos::solar
