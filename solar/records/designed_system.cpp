/*
 * Reads a designed system out of JSON, forgiving at the list level and stricter inside each
 * element. Each record has one table of members, built on first use and then shared by all calls.
 * read_solar_system uses the SolarSystem table, whose three members call the list readers, and
 * these call the single-element readers, which go back to the element's own table. An error found
 * in an element ends at its list, where the element is left out, so a caller of read_solar_system
 * gets a system or none and no reason.
 */
#include "solar/records/designed_system.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/lenient.hpp"
#include "solar/records/tolerant.hpp"

namespace pos::solar {

// The function-local static is initialised once, even with several threads calling, and lives
// until the program ends, so the returned reference stays valid. The same holds for the other
// tables here.
const RecordReader<SystemInverter>& SystemInverter::json_reader() {
  static const auto reader = RecordReader<SystemInverter>("SystemInverter")
                                 .with_default("id", &SystemInverter::id, std::string())
                                 .with_default("label", &SystemInverter::label, std::string())
                                 .optional("materialId", &SystemInverter::material_id)
                                 .with_default("spec", &SystemInverter::spec, Json())
                                 .optional("plan", &SystemInverter::plan, read_plan_snap)
                                 .keep_last_repeat();
  return reader;
}

// The three numbers go through lenient readers, so an unusable one falls back and the string is
// kept. The tracker and the parallel runs fall back to 1, and a missing "panelsInSeries" counts as
// 0. The panel has no such fallback: missing gives an empty one, unreadable fails the string.
const RecordReader<SystemString>& SystemString::json_reader() {
  static const auto reader =
      RecordReader<SystemString>("SystemString")
          .with_default("id", &SystemString::id, std::string())
          .with_default("inverterId", &SystemString::inverter_id, std::string())
          .with_default("mppt", &SystemString::mppt, 1, lenient(read_lenient_integer_or_one))
          .with_default("panel", &SystemString::panel, SystemPanelRef{}, read_system_panel_ref)
          .with_default("wiring", &SystemString::wiring, std::string("series"))
          .with_default("panelsInSeries", &SystemString::panels_in_series, 0, lenient(read_lenient_integer))
          .alias("panels")
          .with_default("parallelRuns", &SystemString::parallel_runs, 1, lenient(read_lenient_integer_or_one))
          .optional("label", &SystemString::label)
          .keep_last_repeat();
  return reader;
}

// An alias belongs to the member named just before it, so "name" must stay directly after "label".
// The defaults cover missing members only: without "ways" the count is 0, but "ways": "4" fails
// the combiner.
const RecordReader<SystemCombiner>& SystemCombiner::json_reader() {
  static const auto reader = RecordReader<SystemCombiner>("SystemCombiner")
                                 .with_default("id", &SystemCombiner::id, std::string())
                                 .with_default("inverterId", &SystemCombiner::inverter_id, std::string())
                                 .with_default("label", &SystemCombiner::label, std::string())
                                 .alias("name")
                                 .with_default("mppts", &SystemCombiner::mppts, {})
                                 .with_default("ways", &SystemCombiner::ways, 0)
                                 .with_default("protection", &SystemCombiner::protection, std::string("fuse"))
                                 .with_default("spd", &SystemCombiner::spd, true)
                                 .with_default("ip", &SystemCombiner::ip, std::string("IP65"))
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<SolarSystem>& SolarSystem::json_reader() {
  static const auto reader =
      RecordReader<SolarSystem>("SolarSystem")
          .with_default("inverters", &SolarSystem::inverters, {}, lenient(read_system_inverters))
          .with_default("strings", &SolarSystem::strings, {}, lenient(read_system_strings))
          .with_default("combiners", &SolarSystem::combiners, {}, lenient(read_system_combiners))
          .keep_last_repeat();
  return reader;
}

std::optional<SolarSystem> read_solar_system(const Json& value) { return read_or_none(SolarSystem::json_reader(), value); }

// The lambda leaves the context argument at its default. A function's default arguments are lost
// when it is passed by name, so read_system_inverter could not be called with the element alone.
// The two lists below do the same.
std::vector<SystemInverter> read_system_inverters(const Json& value) {
  return read_tolerant_list<SystemInverter>(value, [](const Json& v) { return read_system_inverter(v); });
}

std::vector<SystemString> read_system_strings(const Json& value) {
  return read_tolerant_list<SystemString>(value, [](const Json& v) { return read_system_string(v); });
}

std::vector<SystemCombiner> read_system_combiners(const Json& value) {
  return read_tolerant_list<SystemCombiner>(value, [](const Json& v) { return read_system_combiner(v); });
}

// Unlike the list readers, this returns the error, for a caller that needs to know why one element
// was refused.
std::expected<SystemInverter, JsonError> read_system_inverter(const Json& value, const ReadContext& ctx) {
  return SystemInverter::json_reader().read(value, ctx);
}

std::expected<SystemString, JsonError> read_system_string(const Json& value, const ReadContext& ctx) {
  return SystemString::json_reader().read(value, ctx);
}

std::expected<SystemCombiner, JsonError> read_system_combiner(const Json& value, const ReadContext& ctx) {
  return SystemCombiner::json_reader().read(value, ctx);
}

}  // namespace pos::solar
