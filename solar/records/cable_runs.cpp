/*
 * Builds the field tables that turn JSON into cable run records and wraps them in plain read
 * functions. Nested values are read downwards: the link table calls read_ravelund_runs, its table
 * calls read_string_runs, and that reads the list entry by entry through read_ravelund_string_run.
 * The tables are shared by reference between callers.
 */
#include "solar/records/cable_runs.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/lenient.hpp"
#include "solar/records/tolerant.hpp"

namespace pos::solar {

const RecordReader<Runs>& Runs::json_reader() {
  // A function-local static is initialised once, on the first call and safely across threads, so
  // the returned reference stays good for later calls.
  static const auto reader = RecordReader<Runs>("Runs")
                                 .with_default("dcRunM", &Runs::dc_run_m, 0.0, lenient(read_lenient_number))
                                 .with_default("acRunM", &Runs::ac_run_m, 0.0, lenient(read_lenient_number))
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<RavelundStringRun>& RavelundStringRun::json_reader() {
  static const auto reader =
      RecordReader<RavelundStringRun>("RavelundStringRun")
          .with_default("stringId", &RavelundStringRun::string_id, std::string(), lenient(read_lenient_text))
          .with_default("positiveM", &RavelundStringRun::positive_m, 0.0, lenient(read_lenient_number))
          .with_default("negativeM", &RavelundStringRun::negative_m, 0.0, lenient(read_lenient_number))
          .keep_last_repeat();
  return reader;
}

const RecordReader<RavelundRuns>& RavelundRuns::json_reader() {
  // The lengths default to nullopt, not 0.0 as in Runs, so a missing measurement stays distinct
  // from a measured 0.
  static const auto reader =
      RecordReader<RavelundRuns>("RavelundRuns")
          .with_default("dcRunM", &RavelundRuns::dc_run_m, std::nullopt, lenient(read_lenient_optional_number))
          .with_default("acRunM", &RavelundRuns::ac_run_m, std::nullopt, lenient(read_lenient_optional_number))
          .with_default("earthRunM", &RavelundRuns::earth_run_m, std::nullopt, lenient(read_lenient_optional_number))
          .with_default("perString", &RavelundRuns::per_string, {}, lenient(read_string_runs))
          .keep_last_repeat();
  return reader;
}

const RecordReader<RavelundLink>& RavelundLink::json_reader() {
  // read_ravelund_runs gives none by itself, so {"runs": 7} still yields a link, one whose runs
  // are none.
  static const auto reader = RecordReader<RavelundLink>("RavelundLink")
                                 .with_default("runs", &RavelundLink::runs, std::nullopt, lenient(read_ravelund_runs))
                                 .keep_last_repeat();
  return reader;
}

std::optional<Runs> read_runs(const Json& value) { return read_or_none(Runs::json_reader(), value); }

std::optional<RavelundLink> read_ravelund_link(const Json& value) {
  return read_or_none(RavelundLink::json_reader(), value);
}

std::optional<RavelundRuns> read_ravelund_runs(const Json& value) {
  return read_or_none(RavelundRuns::json_reader(), value);
}

std::vector<RavelundStringRun> read_string_runs(const Json& value) {
  // The lambda supplies the default ReadContext, since default arguments are lost when a function
  // is passed as a pointer.
  return read_tolerant_list<RavelundStringRun>(value, [](const Json& v) { return read_ravelund_string_run(v); });
}

std::expected<RavelundStringRun, JsonError> read_ravelund_string_run(const Json& value, const ReadContext& ctx) {
  return RavelundStringRun::json_reader().read(value, ctx);
}

}  // namespace pos::solar
