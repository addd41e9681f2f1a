#pragma once
// Cable runs of a design, in metres, in two ways: the design's own DC and AC run (Runs, the
// member `runs`, where an unusable length is 0), and the runs measured in a linked Ravelund
// drawing (RavelundLink, the member `ravelund`, whose RavelundRuns keep an unusable length as
// none, with the two conductors of each PV string). Tolerant: an unreadable record is none, an
// unreadable per-string entry is left out.
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace pos::solar {

struct Runs {
  double dc_run_m = 0;  // "dcRunM", lenient number
  double ac_run_m = 0;  // "acRunM", lenient number

  bool operator==(const Runs&) const = default;
  static const RecordReader<Runs>& json_reader();  // "struct Runs"
};

struct RavelundStringRun {
  std::string string_id;  // "stringId", the lenient text rule (7 gives "7")
  double positive_m = 0;  // "positiveM", lenient number
  double negative_m = 0;  // "negativeM", lenient number

  bool operator==(const RavelundStringRun&) const = default;
  static const RecordReader<RavelundStringRun>& json_reader();  // "struct RavelundStringRun"
};

struct RavelundRuns {
  std::optional<double> dc_run_m;     // "dcRunM", lenient optional number
  std::optional<double> ac_run_m;     // "acRunM"
  std::optional<double> earth_run_m;  // "earthRunM"
  std::vector<RavelundStringRun> per_string;  // "perString", tolerant list

  bool operator==(const RavelundRuns&) const = default;
  static const RecordReader<RavelundRuns>& json_reader();  // "struct RavelundRuns"
};

struct RavelundLink {
  std::optional<RavelundRuns> runs;

  bool operator==(const RavelundLink&) const = default;
  static const RecordReader<RavelundLink>& json_reader();  // "struct RavelundLink"
};

// Each: null, text, numbers, true/false and arrays longer than the record give none.
std::optional<Runs> read_runs(const Json& value);
std::optional<RavelundLink> read_ravelund_link(const Json& value);
std::optional<RavelundRuns> read_ravelund_runs(const Json& value);
// The tolerant list rule: a value that is not an array gives the empty list.
std::vector<RavelundStringRun> read_string_runs(const Json& value);
// Unreadable only when neither an object nor an array, or an array of four or more elements.
std::expected<RavelundStringRun, JsonError> read_ravelund_string_run(const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar
