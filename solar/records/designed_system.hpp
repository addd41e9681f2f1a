#pragma once
// SolarSystem: a design's system as laid out in detail: its inverters, the PV strings that feed
// their tracker (MPPT) inputs, and the DC combiner boxes between them. Tolerant: an element that
// cannot be read is left out of its list, and a `system` that cannot be read is none.
// Identifiers are free text: nothing checks that a string's or combiner's `inverterId` names an
// inverter of the system.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/plan_snap.hpp"
#include "solar/records/system_panel_ref.hpp"

namespace pos::solar {

struct SystemInverter {
  std::string id;                          // what strings and combiners name in `inverterId`
  std::string label;
  std::optional<std::string> material_id;  // "materialId"
  Json spec;                               // datasheet values, any value, kept unchanged
  std::optional<PlanSnap> plan;            // null gives none; a bad plan drops the inverter

  bool operator==(const SystemInverter&) const = default;
  static const RecordReader<SystemInverter>& json_reader();  // "struct SystemInverter"
};

struct SystemString {
  std::string id;
  std::string inverter_id;               // "inverterId"
  std::uint64_t mppt = 1;                // the tracker input, lenient, 1 when unusable
  SystemPanelRef panel;                  // must read (null drops the string); empty when missing
  std::string wiring = "series";         // "series", "series-parallel", "parallel", or any text
  std::uint64_t panels_in_series = 0;    // "panelsInSeries", also given as "panels"
  std::uint64_t parallel_runs = 1;       // "parallelRuns", lenient, 1 when unusable
  std::optional<std::string> label;

  bool operator==(const SystemString&) const = default;
  static const RecordReader<SystemString>& json_reader();  // "struct SystemString"
};

struct SystemCombiner {
  std::string id;
  std::string inverter_id;            // "inverterId"
  std::string label;                  // also given as "name"
  std::vector<std::uint64_t> mppts;   // strict JSON whole numbers of 0 or more
  std::uint64_t ways = 0;             // strict: 4.0, -1 or "4" drop the combiner
  std::string protection = "fuse";
  bool spd = true;                    // strict true/false
  std::string ip = "IP65";

  bool operator==(const SystemCombiner&) const = default;
  static const RecordReader<SystemCombiner>& json_reader();  // "struct SystemCombiner"
};

struct SolarSystem {
  std::vector<SystemInverter> inverters;
  std::vector<SystemString> strings;
  std::vector<SystemCombiner> combiners;

  bool operator==(const SolarSystem&) const = default;
  static const RecordReader<SolarSystem>& json_reader();  // "struct SolarSystem"
};

// Null, text, numbers, true/false and arrays of more than three elements give none; an object
// or a short array gives the system, its lists read by the tolerant list rule.
std::optional<SolarSystem> read_solar_system(const Json& value);
// The tolerant list rule: a value that is not an array gives the empty list.
std::vector<SystemInverter> read_system_inverters(const Json& value);
std::vector<SystemString> read_system_strings(const Json& value);
std::vector<SystemCombiner> read_system_combiners(const Json& value);
// One element, or the reason it is unreadable.
std::expected<SystemInverter, JsonError> read_system_inverter(const Json& value, const ReadContext& ctx = {});
std::expected<SystemString, JsonError> read_system_string(const Json& value, const ReadContext& ctx = {});
std::expected<SystemCombiner, JsonError> read_system_combiner(const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar
