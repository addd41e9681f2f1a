#pragma once
// A drawn system evaluated and summarised inverter by inverter: each inverter's block checked by
// its array sizing report, every issue gathered into one list that says where it is (inverter,
// tracker, combiner box or string), strings pointing at an inverter no longer in the system, and
// the totals; and the flat rows the electrical papers list strings by (the string schedule, and
// the string summaries of the cable and panel layouts, one row per parallel run).
#include <cstdint>
#include <string>
#include <vector>

#include "solar/design/block_report.hpp"
#include "solar/records/designed_system.hpp"
#include "solar/records/site_inputs.hpp"

namespace pos::solar {

struct SystemBlocks {
  std::vector<BlockReport> blocks;  // one per inverter, in the system's order
  std::vector<DesignIssue> issues;  // located; the orphan strings' error last
  std::vector<DesignIssue> errors;
  std::vector<DesignIssue> warnings;
  std::uint64_t panels = 0;
  std::uint64_t string_count = 0;  // string circuits, orphans included
  double kwp = 0;
  double inverter_kw = 0;

  bool operator==(const SystemBlocks&) const = default;
};

struct StringScheduleRow {
  std::string ref;
  std::uint64_t mppt = 0;
  std::string inverter;  // its label
  std::uint64_t panels = 0;
  double kwp = 0;
  double voc_cold = 0;
  double vmp_hot = 0;
  double vmp_stc = 0;

  bool operator==(const StringScheduleRow&) const = default;
};

struct StringSummaryPanel {
  std::string label;
  double wp = 0;
  double length_mm = 0;
  double width_mm = 0;
  double thickness_mm = 0;

  bool operator==(const StringSummaryPanel&) const = default;
};

struct StringSummaryRow {
  std::string id;  // "{string}#{run}" for the runs of a series-parallel string
  std::string ref;
  std::string string_id;
  std::uint64_t run = 1;
  std::string inverter;  // empty when the string's inverter is not in the system
  std::uint64_t panels = 0;
  StringSummaryPanel panel;
  double amps = 0;
  double volts = 0;
  double isc = 0;
  double voc = 0;
  bool assumed_size = false;  // the panel gave no plausible size: a standard one is shown

  bool operator==(const StringSummaryRow&) const = default;
};

SystemBlocks system_blocks(const SolarSystem& system, const SiteConditions& site);
// One row per string of an inverter in the system, block by block.
std::vector<StringScheduleRow> string_schedule_rows(const SolarSystem& system, const SiteConditions& site);
// One row per string, or per run of a series-parallel string, at standard test conditions.
std::vector<StringSummaryRow> string_summaries(const SolarSystem& system);

}  // namespace pos::solar
