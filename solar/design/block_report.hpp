#pragma once
// The checks of one inverter of a drawn system: every string, every tracker and the inverter as a
// whole against the datasheets at the site's temperature extremes, with the combiner boxes its
// trackers need and plain-language issues at each level. Strings get their short references of
// the electrical papers: tracker, point, running number on it ("1.2"), or a range for a string of
// several parallel runs ("1.2-1.3").
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "solar/records/designed_system.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

struct StringReport {
  SystemString string;  // wiring normalised: "series" has 1 run, "parallel" 1 panel in series
  std::string ref;
  std::vector<DesignIssue> issues;
  std::uint64_t panels = 0;
  double voc_cold = 0;  // one series chain on the coldest morning
  double voc_stc = 0;   // one series chain at 25 °C
  double vmp_hot = 0;   // one series chain on the hottest cell
  double isc = 0;       // the whole circuit, all runs
  double imp = 0;
  double dc_watts = 0;

  bool operator==(const StringReport&) const = default;
};

struct TrackerReport {
  std::uint64_t mppt = 0;
  std::vector<StringReport> strings;
  std::vector<DesignIssue> issues;
  std::uint64_t runs = 0;
  double isc = 0;
  double imp = 0;
  double vmp_hot_min = 0;   // of the strings with panels; 0 when none
  double voc_cold_max = 0;  // of the strings with panels; 0 when none

  bool operator==(const TrackerReport&) const = default;
};

struct CombinerBox {
  std::string id;  // the drawn box's, or "comb-auto"
  std::string label;
  std::vector<std::uint64_t> mppts;
  std::string protection;
  std::string ip;
  std::string note;
  std::vector<DesignIssue> issues;
  std::uint64_t ways = 0;
  std::uint64_t runs = 0;
  double isc = 0;
  bool spd = true;
  bool overloaded = false;

  bool operator==(const CombinerBox&) const = default;
};

struct BlockReport {
  SystemInverter inverter;
  std::vector<TrackerReport> trackers;  // 1 to N
  std::vector<StringReport> strings;    // in the order given
  std::vector<CombinerBox> combiners;
  std::vector<DesignIssue> issues;      // of the inverter as a whole
  std::uint64_t panels = 0;
  double dc_watts = 0;
  double kwp = 0;
  double dc_ac_ratio = 0;

  bool operator==(const BlockReport&) const = default;
};

// Reference of each string id; a later string with the same id replaces the earlier entry.
std::map<std::string, std::string> string_references(const std::vector<SystemString>& strings);

// The boxes drawn for this inverter, resolved to its trackers and checked for enough ways, then
// at most one automatic box for the overloaded trackers no drawn box covers.
std::vector<CombinerBox> arrange_combiners(const std::vector<TrackerReport>& trackers, std::uint64_t inputs_per_tracker,
                                           const std::vector<SystemCombiner>& combiners);

// How messages name a string: its label trimmed, when not blank, else "String {ref}" with the
// reference of the first of `strings` with its id ("?" when none has).
std::string string_name_in_block(const std::vector<StringReport>& strings, const StringReport& string);

// `strings` and `combiners` are this inverter's own.
BlockReport inverter_block_report(const SystemInverter& inverter, const std::vector<SystemString>& strings,
                                  const std::vector<SystemCombiner>& combiners, double min_ambient_c,
                                  double max_cell_c);

}  // namespace pos::solar
