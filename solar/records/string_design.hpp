#pragma once
// The string design of panels on one inverter (DesignResult) and its small pieces: a project id
// with its design (IdDesign, the projects of the many-designs request), a finding (DesignIssue),
// a group of equal strings on one tracker (StringGroup), a string as the single-line diagram shows
// it (SldStringNode) and one tracker of the proposal's electrical check (ProposalTrackerCheck).
// Results come back inside later requests as they were sent: the readers check and recompute
// nothing (an ok flag that disagrees with the issues stays as it came).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/project_design.hpp"

namespace pos::solar {

struct IdDesign {
  std::string id;                       // required
  std::optional<ProjectDesign> design;  // null gives none; the array form must give it

  bool operator==(const IdDesign&) const = default;
  static const RecordReader<IdDesign>& json_reader();  // "struct IdDesign", 2 elements
};

struct DesignIssue {
  std::string level;  // "error" or "warning" by use; any text reads
  std::string message;

  bool operator==(const DesignIssue&) const = default;
  static const RecordReader<DesignIssue>& json_reader();
};

struct StringGroup {
  std::uint64_t mppt = 0;  // counted from 1
  std::uint64_t strings = 0;
  std::uint64_t panels_per_string = 0;  // "panelsPerString"

  bool operator==(const StringGroup&) const = default;
  static const RecordReader<StringGroup>& json_reader();
};

struct SldStringNode {
  std::string ref;
  std::uint64_t mppt = 0;
  std::uint64_t panels = 0;
  double kwp = 0;

  bool operator==(const SldStringNode&) const = default;
  static const RecordReader<SldStringNode>& json_reader();
};

// Every field defaulted: never a missing field, any prefix of the array form reads.
struct ProposalTrackerCheck {
  std::uint64_t mppt = 0;
  std::string status;
  std::vector<SldStringNode> strings;
  std::uint64_t ports_used = 0;  // "portsUsed"
  std::uint64_t ports_max = 0;   // "portsMax"
  double vmp_min = 0;            // "vmpMin"
  double voc_max = 0;            // "vocMax"
  double vmp_hot = 0;            // "vmpHot"
  double voc_cold = 0;           // "vocCold"
  double isc = 0;
  double isc_max = 0;            // "iscMax"

  bool operator==(const ProposalTrackerCheck&) const = default;
  static const RecordReader<ProposalTrackerCheck>& json_reader();
};

// Every field defaulted; null is refused like any wrong value. `panelsLeftOver` is also read
// from "leftOver" (both together: "duplicate field `panelsLeftOver`").
struct DesignResult {
  bool ok = false;
  std::uint64_t panels_requested = 0;   // "panelsRequested"
  std::uint64_t panels_used = 0;        // "panelsUsed"
  std::uint64_t panels_left_over = 0;   // "panelsLeftOver"
  std::uint64_t string_count = 0;       // "stringCount"
  std::uint64_t panels_per_string = 0;  // "panelsPerString"
  std::vector<StringGroup> groups;
  double voc_cold = 0;     // "vocCold"
  double vmp_hot = 0;      // "vmpHot"
  double string_vmp = 0;   // "stringVmp"
  double isc_per_mppt = 0; // "iscPerMppt"
  double dc_watts = 0;     // "dcWatts"
  double dc_ac_ratio = 0;  // "dcAcRatio"
  std::uint64_t series_min = 0;  // "seriesMin"
  std::uint64_t series_max = 0;  // "seriesMax"
  std::vector<DesignIssue> issues;

  bool operator==(const DesignResult&) const = default;
  static const RecordReader<DesignResult>& json_reader();
};

std::expected<IdDesign, JsonError> read_id_design(const Json& value, const ReadContext& ctx = {});
std::expected<DesignIssue, JsonError> read_design_issue(const Json& value, const ReadContext& ctx = {});
std::expected<StringGroup, JsonError> read_string_group(const Json& value, const ReadContext& ctx = {});
std::expected<SldStringNode, JsonError> read_sld_string_node(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalTrackerCheck, JsonError> read_proposal_tracker_check(const Json& value,
                                                                           const ReadContext& ctx = {});
std::expected<DesignResult, JsonError> read_design_result(const Json& value, const ReadContext& ctx = {});
// The projects of the many-designs request.
std::expected<std::vector<IdDesign>, JsonError> read_id_design_list(const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar
